// Every number the packer's parallel work is tuned by, in one value: the
// threads it starts, the sizes its workers claim, read and write, and the
// bounds of its choices by the sources' sizes. The defaults here are the
// only ones; the figures they were chosen by are in docs/performance.md,
// under each member's name. A run holds its own (RunContext::Tune), so that
// a test or a benchmark sets another without touching the code. No value
// changes what a run prints, writes or exits with: 0 readers and 0
// measuring threads are the one-at-a-time reference the others are held
// to.
#ifndef BALER_PACKER_TUNING_H
#define BALER_PACKER_TUNING_H

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace baler {

struct Tuning {
  // Threads that read sources for the copy besides the calling thread (the
  // writer in order; the copy at offsets has this many workers and the
  // caller). 0: the caller copies every source itself, one after the other.
  std::size_t Readers = 6;
  // Threads that open and measure the sources ahead of the entries made
  // from them (0: one source after the other).
  std::size_t MeasuringThreads = 8;
  // Sources averaging this many bytes or more are large: read by at most
  // LargeSourceReaders readers (in order) or LargeSourceWorkers workers (at
  // offsets).
  int64_t LargeSourceBytes = int64_t{8} << 20;
  std::size_t LargeSourceReaders = 2;
  std::size_t LargeSourceWorkers = 2;
  // Sources averaging less than this go through the smallest window (in
  // order).
  int64_t SmallSourceBytes = int64_t{1} << 20;
  // Readers that wait for room in the window are woken once it has room
  // for the next batch and this share of the window besides.
  std::size_t WakeForRoomShare = 4;
  // The copy at offsets is chosen (where it may be: see
  // SourcePipeline::CopiesAtOffsets) for sources averaging this many bytes
  // or more; smaller ones are copied in order, as fast or faster.
  int64_t OffsetCopyFromBytes = int64_t{8} << 20;
  // A worker of the copy at offsets claims at most this many consecutive
  // sources at once, and fewer where their bytes reach OffsetRunBytes.
  std::size_t OffsetRunSources = 64;
  int64_t OffsetRunBytes = int64_t{256} << 10;
  // A worker gathers the bytes of this many reads (of kCopyBufferSize
  // bytes) before it writes them at their offset; of large sources, of
  // LargeOffsetWriteReads. The workers' buffers share the window, so that
  // fewer start where they would not fit.
  std::size_t OffsetWriteReads = 8;
  std::size_t LargeOffsetWriteReads = 16;

  // The measuring (packer/sources_ahead.cpp). Each source's first bytes
  // are hinted as wanted soon, up to HintedPerSource, while the bytes
  // hinted in all stay within HintedInAll. A large source (SequentialFrom
  // bytes or more) is hinted as read from start to end once measured, and
  // again where it is opened again for its copy (InputFile::HintInOrder).
  long long HintedPerSource = 2LL << 20;
  std::size_t HintedInAll = std::size_t{128} << 20;
  long long SequentialFrom = 4LL << 20;
  // The folders of a level are listed on ListingThreads workers, the first
  // alone first: where it took less than OneListingFromDisk (it came from
  // memory), the others on ListingThreadsFromMemory.
  std::size_t ListingThreads = 32;
  std::size_t ListingThreadsFromMemory = 8;
  std::chrono::microseconds OneListingFromDisk{150};
  // The signs the open order is chosen from (ChooseOpenOrder): a listing
  // of ManyFolders folders or more that took ListingFromDisk a folder or
  // longer waited for the disk; a look at the inodes of Probes names that
  // took InodeFromDisk each or longer waited for the disk, and then every
  // SpreadEvery-th name is opened first (lists of SpreadFrom names or
  // more).
  std::chrono::microseconds ListingFromDisk{10};
  std::size_t ManyFolders = 64;
  std::chrono::microseconds InodeFromDisk{15};
  std::size_t Probes = 4;
  std::size_t SpreadEvery = 128;
  std::size_t SpreadFrom = 512;
  // The lookups of a level: a worker per NamesPerWorker names, each
  // claiming LookupClaim names at a time.
  std::size_t LookupClaim = 32;
  std::size_t NamesPerWorker = 256;
  // A folder of ListedInPartsFrom bytes or more (some 4,000 entries) is
  // listed in ListingParts parts at once where the disk can cut it (see
  // DiskInterface::SplitFolder), a part on each of as many workers.
  long long ListedInPartsFrom = 128LL << 10;
  std::size_t ListingParts = 8;
  // The table of the sources opened ahead holds them in blocks of this
  // many names, each freed once the caller took all of its names.
  std::size_t SourcesPerRoomBlock = 512;
};

}  // namespace baler

#endif  // BALER_PACKER_TUNING_H
