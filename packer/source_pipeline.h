// The copy of every source into the bale file's data area, in data order.
// Where the sources are large (Tuning::OffsetCopyFromBytes), every one
// stayed open from its measuring and the bale file writes at offsets
// (OutputFile::WritesAtOffsets: a temporary file whose room is set aside),
// the copy is CopyAtOffsets: a few workers each take
// the next run of consecutive sources in data order, read each source once
// and write the run's bytes where they go in the file, with no window
// between them; the calling thread, one of the workers, prints the rows in
// data order as the sources before them are written, and the outcome (rows,
// the file's bytes as the failure leaves them, the failure) is the one of
// the copy in order below. Otherwise the copy is Copy:
// Sources that measuring did not keep open are opened again by name, in
// data order, and must be the files measured, unchanged (the same device
// and inode, size and time of the last change, where the disk tells); each
// open keeps within a budget of descriptors: an open waits for a
// descriptor to come free rather than fail for want of one, and where the
// budget cannot give the writer and every reader one at once, the copy is
// the reference's, one thread.
// The writer (the calling thread) prints each entry's row and writes the
// window of the file's bytes out a whole block at a time, in order; the
// tasks of the plan that no reader took yet it reads itself. With no reader
// threads that is the whole copy, one source after the other: the
// reference. A few reader threads only read batches ahead of the writer
// into the window; whatever happens, the outcome is the reference's: the
// same reads, bytes and rows, and the failure of the first source that
// fails, after every byte before it was written.
#ifndef BALER_PACKER_SOURCE_PIPELINE_H
#define BALER_PACKER_SOURCE_PIPELINE_H

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

#include "dosfs/parallel.h"
#include "packer/copy_plan.h"
#include "packer/locked_disk.h"
#include "packer/measured_sources.h"
#include "packer/output_window.h"
#include "packer/tuning.h"

namespace baler {

struct RunContext;
class DataClass;

class SourcePipeline {
 public:
  // Plans the copy of the registry's entries (laid out by LayOutEntries)
  // behind the file's first `prefixSize` bytes (at most
  // OutputWindow::kSmallestSize), taking over the files the run's MeasuredSources
  // kept open. Copy will use at most `readers` threads besides the
  // writer; 0 is the reference. Starts no thread yet. Throws
  // std::bad_alloc.
  SourcePipeline(RunContext& run, std::size_t prefixSize, std::size_t readers);
  // Stops the readers and waits for them.
  ~SourcePipeline();
  SourcePipeline(const SourcePipeline&) = delete;
  SourcePipeline& operator=(const SourcePipeline&) = delete;

  // Whether the copy opens any source again (one the measuring did not keep
  // open). Never fails.
  bool OpensSourcesAgain() const {
    return std::find(plan_.Reopened.begin(), plan_.Reopened.end(), true) != plan_.Reopened.end();
  }

  // Room for the file's first `prefixSize` bytes, to be filled before Copy.
  unsigned char* Prefix() const { return window_.At(0); }

  using EntryStart = std::function<void(const DataClass& entry)>;
  using BlockWrite = std::function<void(const unsigned char* data, std::size_t size)>;
  // Calls `start` for every entry in data order before its bytes go out,
  // and `write` for the file's bytes from its first on, in order, a whole
  // kOutputBlockSize block at a time but for the last. Each source is read
  // at most kCopyBufferSize bytes per call, each read starting at a multiple
  // of it, and closed once its bytes are read; one that was not kept open
  // is opened again by name (see above). Throws MessageText "Could not
  // reopen source file '<name>'" (with the note "'<name>' changed after it
  // was measured" where it opened as another file or a changed one, else
  // "'<name>': <why the open failed>"), "Could not read source file
  // '<name>'" (the note "'<name>': <why the read failed>") or "Source file
  // '<name>' is shorter than when it was measured" for the first source in
  // data order that fails, once every byte before the failure was written;
  // and whatever `start` and `write` throw. Call it once.
  void Copy(const EntryStart& start, const BlockWrite& write);

  // Whether CopyAtOffsets is the copy for `out`, the bale file that Copy
  // would write, its room set aside (Reserve) for the whole file: with
  // readers wanted, sources averaging Tuning::OffsetCopyFromBytes or more,
  // every one kept open from its measuring, and an output that writes at
  // offsets. Never fails.
  bool CopiesAtOffsets(const OutputFile& out) const {
    return readersWanted_ > 0 && averageBytes_ >= tune_.OffsetCopyFromBytes && !OpensSourcesAgain() &&
           out.WritesAtOffsets();
  }
  // Has Copy read every source on the calling thread, one after the other
  // (the reference): for a bale file written in place, whose bytes a
  // failure leaves. Before Copy; never fails.
  void CopyAlone() { readersWanted_ = 0; }
  // Throws the failure of a write of the bale file, given the host's error
  // (a disk call's Error).
  using WriteFailure = std::function<void(int error)>;
  // The copy where CopiesAtOffsets(out): the Prefix and every source's
  // bytes written to `out` at their offsets by up to `readers` + 1 workers
  // (the caller one of them; fewer for large sources), `start` called for
  // every entry in data order, by the caller, once the bytes before it are
  // written. Reads each source as Copy does (at most kCopyBufferSize bytes
  // per read, each at a multiple of it) and closes it once read. Ends as
  // Copy would with `write` writing `out` in order: the rows of Copy, the
  // same first failure (a source's, or `failed` with the error of the write
  // that would fail first in order), and the file cut back (Truncate) to
  // the bytes that copy would have written. Call it once, instead of Copy.
  void CopyAtOffsets(const EntryStart& start, OutputFile& out, const WriteFailure& failed);

  // The number of reader threads the copy started (0 before Copy).
  std::size_t ReadersStarted() const { return readers_.size(); }
  // The number of workers that ran CopyAtOffsets (0 before it).
  std::size_t WorkersRan() const { return workersRan_; }

 private:
  // What became of a task, set by the thread that ran it and published by
  // Done (set under mutex_, for the writer's wait): the writer reads a task
  // done without taking the lock.
  struct Progress {
    std::atomic<bool> Done{false};
    std::size_t Delivered = 0;
    std::exception_ptr Failure;
  };

  struct OffsetCopy;
  // A worker's copy of run `index` for CopyAtOffsets, through `buffer` (its
  // share of the window). Never throws: what a call
  // throws is the source's outcome.
  void RunAtOffsets(OffsetCopy& copy, std::size_t index, std::span<unsigned char> buffer, OutputFile& out);

  void StartReaders();
  void StopReaders();
  // A reader's loop: claims the batches in order, each once the window has
  // room for it, and runs them.
  void Read();
  // Under mutex_ (held by `lock`, which an open that must wait for a
  // descriptor releases meanwhile): the next batch, claimed, its source
  // opened again where it needs (or its Failure set); null once every
  // batch is claimed or the readers stop, and for a `reader` whose open ran
  // out of memory (the batch left to the writer).
  const CopyBatch* Claim(std::unique_lock<std::mutex>& lock, bool reader);
  // Under mutex_: whether the window has room for all of the batch's bytes
  // and `more` bytes besides.
  bool HasRoom(const CopyBatch& batch, int64_t more = 0) const;
  // Whether a batch is left to claim and the window has room for the next
  // one and `more` bytes besides. Under mutex_, or by the writer without it:
  // the batches claimed meanwhile end earlier than the next, so the answer
  // is yes wherever it is under the lock (and at worst wakes a reader too
  // soon).
  bool NextHasRoom(int64_t more = 0) const;
  // Whether the batch starts with a source to be opened again.
  bool OpensAgain(const CopyBatch& batch) const;
  // Under mutex_: whether the batch may be claimed now as far as
  // descriptors go: no open waits for one, and one is there for its own.
  bool HasDescriptor(const CopyBatch& batch) const;
  // Under mutex_, with a descriptor taken for it: opens the source of the
  // batch's first task again, or sets that task's Failure; false (the
  // descriptor given back, nothing set) where a `reader`'s open ran out of
  // memory.
  bool Reopen(const CopyBatch& batch, std::unique_lock<std::mutex>& lock, bool reader);
  // Sets the budget of descriptors for the sources opened again, and the
  // readers it allows.
  void BudgetDescriptors();
  // Fills the batch's tasks in order, up to the first that fails, then
  // marks them done and closes the sources they finished.
  void Run(const CopyBatch& batch);
  void Fill(const CopyTask& task, Progress& progress) const;
  void Finish(const CopyBatch& batch);
  // Returns once the task is done; reads it when no reader took it yet.
  void AwaitDone(std::size_t task);
  // Writes the file's bytes from written_ to `end`: whole blocks only, or
  // the rest too.
  void WriteUpTo(const BlockWrite& write, int64_t end, bool wholeBlocksOnly);
  // Wakes the readers that wait for room. Never fails.
  void WakeForRoom();

  // Per source, while it is read; first, as the plan is made from what it
  // takes over.
  std::vector<std::unique_ptr<InputFile>> open_;
  const CopyPlan plan_;
  std::size_t readersWanted_;
  const Tuning tune_;
  int64_t averageBytes_;  // of the sources
  LockedDisk disk_;
  const MeasuredSources& measured_;
  OutputWindow window_;
  std::vector<Progress> progress_;  // per task
  std::vector<int32_t> tasksLeft_;  // per source: not yet done
  std::vector<HelperThread> readers_;

  std::mutex mutex_;
  std::condition_variable done_;  // a batch is done
  std::condition_variable
      room_;  // the next batch has room now, a batch was claimed, a descriptor came free, or the readers stop
  std::condition_variable freed_;  // a descriptor came free, or the readers stop
  // The first batch not yet claimed: changed under mutex_, read by the
  // writer without it.
  std::atomic<std::size_t> nextBatch_{0};
  // Bytes of the file written so far: stored by the writer alone, without
  // the lock; the readers that wait for room are counted in waitingForRoom_
  // before they read it (both sequentially consistent), so that the writer,
  // once it stored a new count, sees every reader that may have missed it.
  std::atomic<int64_t> written_{0};
  std::atomic<std::size_t> waitingForRoom_{0};
  bool stopping_ = false;
  // Descriptors for sources opened again: how many in all, and how many are
  // free (each source opened again holds one until it is closed).
  std::size_t descriptors_ = SIZE_MAX;
  std::size_t freeDescriptors_ = SIZE_MAX;
  bool reopenWaits_ = false;  // an open waits for a descriptor to come free
  std::atomic<std::size_t> workersRan_{0};
};

}  // namespace baler

#endif  // BALER_PACKER_SOURCE_PIPELINE_H
