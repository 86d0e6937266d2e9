/*
 * Wraps another disk so that tests can cut reads short, limit how many files are open at once and
 * see which reads and writes were made. FaultyDisk passes calls on to inner_ and wraps the files
 * it gets back in FaultyInput or RecordingOutput, which report to the disk. An input comes
 * straight from OpenForReading, or from OpenFound and then TakeFound; both ways count opens by
 * name, so a fault can wait for a later open. OpenAtOnce is judged against open_, the running
 * count of held descriptors. The wrappers keep a reference to the disk, so it must outlive them.
 */
#include "tests/support/faulty_disk.h"

#include <algorithm>
#include <cerrno>
#include <new>

#include "packer/measured_sources.h"

namespace baler::testing {

// An input that delivers the inner file's bytes up to the fault's Deliver mark, then fails or ends
// there. Without a fault it only records. While it lives it counts in disk_.open_ if it holds a
// descriptor.
class FaultyInput final : public InputFile {
 public:
  FaultyInput(std::unique_ptr<InputFile> inner, std::string name, OpenMode mode, const ReadFault* fault,
              FaultyDisk& disk, bool holds)
      : inner_(std::move(inner)), name_(std::move(name)), mode_(mode), fault_(fault), disk_(disk), holds_(holds) {
    if (holds_) ++disk_.open_;
  }
  ~FaultyInput() override {
    if (holds_) --disk_.open_;
  }
  FaultyInput(const FaultyInput&) = delete;
  FaultyInput& operator=(const FaultyInput&) = delete;

  ReadResult Read(void* buffer, std::size_t size) override {
    if (fault_ != nullptr) {
      // Sequential reads are measured by the bytes delivered so far. With Deliver at 100 and reads
      // of 64, the first gets 64, the second is cut to 36 and the third meets the fault.
      const long long left = fault_->Deliver - delivered_;
      if (left <= 0) return Fault();
      size = std::min<std::size_t>(size, static_cast<std::size_t>(left));
    }
    const ReadResult got = inner_->Read(buffer, size);
    if (got.Bytes > 0) delivered_ += got.Bytes;
    // The size recorded is the one asked for after the cut, not the bytes that came. Text reads
    // are left out, and a read that meets the fault returns before this.
    if (mode_ == OpenMode::Binary) disk_.Record({'R', name_, size});
    return got;
  }
  ReadResult ReadAt(void* buffer, std::size_t size, long long offset) override {
    if (disk_.BeforeReadAt) disk_.BeforeReadAt(name_, offset);
    // Here the offset decides, not delivered_, so reads may come in any order. With Deliver at
    // 100, 50 bytes at offset 80 are cut to 20, and a read from 100 on meets the fault.
    if (fault_ != nullptr && offset + static_cast<long long>(size) > fault_->Deliver) {
      if (offset >= fault_->Deliver) return Fault();
      size = static_cast<std::size_t>(fault_->Deliver - offset);
    }
    disk_.Record({'R', name_, size});
    return inner_->ReadAt(buffer, size, offset);
  }
  SeekResult SeekEnd() override { return inner_->SeekEnd(); }
  // The inner file's look, no read of the copy.
  bool ZeroSizeHoldsData() override { return inner_->ZeroSizeHoldsData(); }
  void HintInOrder() override { inner_->HintInOrder(); }
  FileIdentity Identity() const override { return inner_->Identity(); }
  FileTime Modified() const override { return inner_->Modified(); }
  std::string HostPath() const override { return inner_->HostPath(); }
  std::vector<std::string> CaseMatches() const override { return inner_->CaseMatches(); }
  std::size_t CasesPassedOver() const override { return inner_->CasesPassedOver(); }
  void ForgetOrigin() override { inner_->ForgetOrigin(); }

 private:
  // The read at the fault: -1 with EIO, as a disk that fails, or the end.
  ReadResult Fault() const {
    if (!fault_->Fail) return {0};
    return {-1, EIO};
  }

  std::unique_ptr<InputFile> inner_;
  std::string name_;
  OpenMode mode_;
  // Points into the disk's ReadFaults, or is null for no fault; the entry must stay in place while
  // this file is open.
  const ReadFault* fault_;
  FaultyDisk& disk_;
  long long delivered_ = 0;
  bool holds_;  // a descriptor
};

namespace {

class RecordingOutput final : public OutputFile {
 public:
  RecordingOutput(std::unique_ptr<OutputFile> inner, std::string name, FaultyDisk& disk)
      : inner_(std::move(inner)), name_(std::move(name)), disk_(disk) {}
  Outcome Write(const void* data, std::size_t size) override {
    disk_.Record({'W', name_, size});
    // Kept before the inner write runs, so Written holds what the packer handed over even if that
    // write fails.
    disk_.Written.append(static_cast<const char*>(data), size);
    return inner_->Write(data, size);
  }
  void Reserve(int64_t size) override {
    // The length of Written goes in too, which shows how much had been written when the
    // reservation was made.
    disk_.Reserved.push_back({name_, size, disk_.Written.size()});
    inner_->Reserve(size);
  }
  Outcome Commit() override { return inner_->Commit(); }
  bool InPlace() const override { return inner_->InPlace(); }
  bool SameFileAs(const OutputFile& other) const override {
    // The inner file knows only its own kind, so the other wrapper is taken off before the two are
    // compared.
    const auto* that = dynamic_cast<const RecordingOutput*>(&other);
    return inner_->SameFileAs(that != nullptr ? *that->inner_ : other);
  }
  bool WritesAtOffsets() const override {
    // Notes what the inner file offers even when OffsetWrites turns it down, so a test can tell
    // the two cases apart.
    disk_.OffsetsOffered = inner_->WritesAtOffsets();
    return disk_.OffsetWrites && disk_.OffsetsOffered;
  }
  WrittenAt WriteAt(const void* data, std::size_t size, int64_t offset) override {
    disk_.Record({'P', name_, size});
    disk_.RecordAt(data, size, offset);
    return inner_->WriteAt(data, size, offset);
  }
  Outcome Truncate(int64_t size) override {
    disk_.TruncateWritten(size);
    return inner_->Truncate(size);
  }

 private:
  std::unique_ptr<OutputFile> inner_;
  std::string name_;
  FaultyDisk& disk_;
};

}  // namespace

void FaultyDisk::Record(IoEvent event) {
  const std::lock_guard<std::mutex> lock(eventsMutex_);
  Events.push_back(std::move(event));
}

// Returns how many opens of the name came before this one: 0 for the first, 1 for the second.
int FaultyDisk::CountOpen(const std::string& name) {
  const std::lock_guard<std::mutex> lock(opensMutex_);
  return opens_[name]++;
}

void FaultyDisk::RecordAt(const void* data, std::size_t size, int64_t offset) {
  const std::lock_guard<std::mutex> lock(eventsMutex_);
  const auto at = static_cast<std::size_t>(offset);
  // Writes may arrive out of order, so a gap is filled with zeros until its own bytes come: 10
  // bytes at offset 20 of an empty Written make it 30 long.
  if (Written.size() < at + size) Written.resize(at + size);
  std::copy_n(static_cast<const char*>(data), size, Written.begin() + static_cast<std::ptrdiff_t>(at));
}

void FaultyDisk::TruncateWritten(int64_t size) {
  const std::lock_guard<std::mutex> lock(eventsMutex_);
  Written.resize(static_cast<std::size_t>(size));
}

OpenedInput FaultyDisk::OpenForReading(std::string_view name, OpenMode mode) {
  if (OpenAtOnce && open_ >= *OpenAtOnce) {  // as the host would, before anything else
    ++refused_;
    return {nullptr, EMFILE};
  }
  const std::string key(name);
  const int earlier = CountOpen(key);
  // Runs before the inner open, so a test can replace or remove the file just in time for a chosen
  // open.
  if (BeforeOpen) BeforeOpen(key, earlier);
  OpenedInput opened = inner_.OpenForReading(name, mode);
  opened.File = Opened(key, mode, earlier, std::move(opened.File));
  return opened;
}

FoundFile FaultyDisk::OpenFound(std::string_view name, const Walked& found) {
  if (RefuseOpensAhead || (OpenAtOnce && open_ >= *OpenAtOnce)) {
    ++refused_;
    return {};
  }
  const std::string key(name);
  const int earlier = CountOpen(key);
  if (BeforeOpen) BeforeOpen(key, earlier);
  FoundFile file = inner_.OpenFound(name, found);
  // A negative size means nothing was opened, so no descriptor is counted, though the attempt
  // still counts as an open of the name.
  if (file.Size < 0) return file;
  {
    const std::lock_guard<std::mutex> lock(opensMutex_);
    // TakeFound reads this back, as it carries on this open and must not count a new one.
    foundAs_[key] = earlier;
  }
  const std::size_t now = ++open_;
  // Raises the peak without a lock: a failed exchange reloads most, and the loop ends once another
  // thread has stored a peak at least as high.
  for (std::size_t most = mostOpen_.load(); most < now && !mostOpen_.compare_exchange_weak(most, now);) {
  }
  return file;
}

void FaultyDisk::CloseFound(FoundFile& file) {
  // Looks at the handle before the inner disk gets the file by reference and may change it.
  if (file.Handle != FoundFile::kNone) --open_;
  inner_.CloseFound(file);
}

std::unique_ptr<InputFile> FaultyDisk::TakeFound(std::string_view name, FoundFile file, Walked&& found) {
  const std::string key(name);
  int earlier = 0;
  {
    const std::lock_guard<std::mutex> lock(opensMutex_);
    earlier = foundAs_[key];
  }
  const bool holds = file.Handle != FoundFile::kNone;
  if (holds) --open_;  // counted again by the file
  return Opened(key, OpenMode::Binary, earlier, inner_.TakeFound(name, file, std::move(found)), holds);
}

std::unique_ptr<InputFile> FaultyDisk::Opened(const std::string& name, OpenMode mode, int earlier,
                                              std::unique_ptr<InputFile> file, bool holds) {
  if (!file) return nullptr;
  if (holds) {
    // The wrapper made below adds itself to open_ only in its constructor, hence the 1 added here
    // for the peak.
    const std::size_t now = open_.load() + 1;
    for (std::size_t most = mostOpen_.load(); most < now && !mostOpen_.compare_exchange_weak(most, now);) {
    }
  }
  const ReadFault* fault = nullptr;
  auto scheduled = ReadFaults.find(name);
  // FromOpen counts from 0: with 1, the first open reads normally and the second and later ones
  // carry the fault.
  if (scheduled != ReadFaults.end() && earlier >= scheduled->second.FromOpen) fault = &scheduled->second.Fault;
  return std::make_unique<FaultyInput>(std::move(file), name, mode, fault, *this, holds);
}

std::unique_ptr<FolderParts> FaultyDisk::SplitFolder(const std::string& folder, long long fromBytes,
                                                     std::size_t parts) {
  if (SplitOutOfMemory) throw std::bad_alloc();
  std::unique_ptr<FolderParts> split = inner_.SplitFolder(folder, fromBytes, parts);
  // Counts only the splits the inner disk really made; a null result is passed on uncounted.
  if (split) ++split_;
  return split;
}

bool FaultyDisk::ReadFolderPart(FolderParts& split, std::size_t part) {
  // Counted before the refusal, so a refused part is included.
  ++partsRead_;
  if (RefusedPart && *RefusedPart == part) return false;
  return inner_.ReadFolderPart(split, part);
}

std::unique_ptr<ReadListing> FaultyDisk::JoinFolderParts(std::unique_ptr<FolderParts> split) {
  if (JoinOutOfMemory) throw std::bad_alloc();
  return inner_.JoinFolderParts(std::move(split));
}

HostLimits FaultyDisk::Limits(std::size_t wanted) {
  // The inner disk's limit is never raised here: a test's own stays.
  HostLimits limits = inner_.Limits(0);
  // Any wanted above zero gets the same answer, KeepOpen with the reserved handles on top; zero
  // gets MayOpenNow if set, else the inner disk's own figure.
  if (wanted > 0) {
    limits.FreeHandles = KeepOpen + kReservedHandles;
  } else if (MayOpenNow) {
    limits.FreeHandles = *MayOpenNow;
  }
  return limits;
}

OpenedOutput FaultyDisk::OpenForWriting(std::string_view name, OutputKind kind) {
  OpenedOutput opened = inner_.OpenForWriting(name, kind);
  if (opened.File) opened.File = std::make_unique<RecordingOutput>(std::move(opened.File), std::string(name), *this);
  return opened;
}

}  // namespace baler::testing
