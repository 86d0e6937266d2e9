// A disk that passes every call to another disk, records the size of every
// binary read and write, and can be told to misbehave: run code before an
// open (remove the file, throw), end a file's reads early, or fail them.
#ifndef BALER_TESTS_SUPPORT_FAULTY_DISK_H
#define BALER_TESTS_SUPPORT_FAULTY_DISK_H

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dosfs/disk_interface.h"

namespace baler::testing {

struct IoEvent {
  char Kind;  // 'R' for a read, 'W' for a write, 'P' for a write at an offset
  std::string Name;
  std::size_t Size;
  bool operator==(const IoEvent&) const = default;
};

struct ReadFault {
  long long Deliver = 0;  // bytes delivered before the fault
  bool Fail = false;      // then -1 (EIO) for every read; else the input just ends
};

class FaultyDisk final : public DiskInterface {
 public:
  explicit FaultyDisk(DiskInterface& inner) : inner_(inner) {}

  OpenedInput OpenForReading(std::string_view name, OpenMode mode) override;
  OpenedOutput OpenForWriting(std::string_view name, OutputKind kind = OutputKind::AnyFile) override;
  OpenedFolder OpenOutputFolder(std::string_view name) override { return inner_.OpenOutputFolder(name); }
  OpenedInput OpenStandardInput(OpenMode mode) override { return inner_.OpenStandardInput(mode); }
  bool NameBefore(std::string_view a, std::string_view b) const override { return inner_.NameBefore(a, b); }
  void DropListingsAndInputs() override { inner_.DropListingsAndInputs(); }

  // Called before every open for reading with the name and how many times
  // that name was opened before (not for an open refused for OpenAtOnce).
  std::function<void(const std::string& name, int earlierOpens)> BeforeOpen;
  // Called before every ReadAt with the name and the offset, on the thread
  // that reads (several threads may call it at once).
  std::function<void(const std::string& name, long long offset)> BeforeReadAt;
  // Faults by name, applied from the given open of that name on (0: the first).
  struct Scheduled {
    int FromOpen = 0;
    ReadFault Fault;
  };
  std::map<std::string, Scheduled> ReadFaults;
  // Binary reads and all writes, in order (reads of different files may
  // interleave when they run in parallel).
  std::vector<IoEvent> Events;
  // Every byte written to any output, in order; a write at an offset puts
  // its bytes at that offset of it (writes may come from several threads),
  // and a Truncate cuts it back.
  std::string Written;
  // Whether outputs write at offsets where the inner disk's do; false has
  // the copy write them in order.
  bool OffsetWrites = true;
  // What the inner disk's output last said when asked WritesAtOffsets
  // (false before it was asked).
  bool OffsetsOffered = false;
  // Every room set aside for an output, in order.
  struct Reservation {
    std::string Name;
    int64_t Size;
    std::size_t WrittenBefore;  // Written's size then
    bool operator==(const Reservation&) const = default;
  };
  std::vector<Reservation> Reserved;
  // How many sources a run may keep open from measuring to copying: the
  // limits a run asks for at its start (Limits with a raise, `wanted` > 0)
  // free that many beyond its reserve (kReservedHandles). 0 by default:
  // every source is opened again for its copy, so that a fault scheduled
  // from the second open strikes the copy.
  std::size_t KeepOpen = 0;
  // The descriptors free later (Limits(0), as the copy asks): the inner
  // disk's unless set.
  std::optional<std::size_t> MayOpenNow;
  HostLimits Limits(std::size_t wanted) override;
  // When set: an open for reading fails with EMFILE while this many files
  // opened here are open, as under a limit on descriptors.
  std::optional<std::size_t> OpenAtOnce;
  // The most files opened here that were open at once.
  std::size_t MostOpen() const { return mostOpen_.load(); }
  // How many opens failed with EMFILE for OpenAtOnce; safe from any thread.
  std::size_t OpensRefused() const { return refused_; }

  // Whether the packer's workers look names up and open them ahead here
  // (the host calls below, passed on), so that the faults meet them: an
  // open ahead (OpenFound) counts as an open for reading in binary mode,
  // with its BeforeOpen, OpenAtOnce and ReadFaults, on the worker's thread.
  // Off by default: every open goes through OpenForReading, one at a time
  // (the workers' opens would count in MostOpen).
  bool OpensAhead = false;
  // When set, every open ahead fails for want of a descriptor (counted in
  // OpensRefused), as where the workers find none free.
  bool RefuseOpensAhead = false;
  WalkResult LookUpListed(std::string_view name) override {
    return OpensAhead ? inner_.LookUpListed(name) : WalkResult{};
  }
  bool Listed(const std::string& folder) const override { return inner_.Listed(folder); }
  // A folder read whole for the workers; refused (null) where
  // RefuseWholeListings is set, as where no descriptor was free: the lookup
  // that needs the folder lists it then.
  bool RefuseWholeListings = false;
  std::unique_ptr<ReadListing> ReadFolder(const std::string& folder) override {
    ++wholeListings_;
    return RefuseWholeListings ? nullptr : inner_.ReadFolder(folder);
  }
  // A large folder read in parts, passed on with its faults: the part
  // RefusedPart fails as where no descriptor was free for it (EMFILE), and
  // memory runs out for the split or the join where set (std::bad_alloc).
  std::optional<std::size_t> RefusedPart;
  bool SplitOutOfMemory = false;
  bool JoinOutOfMemory = false;
  std::unique_ptr<FolderParts> SplitFolder(const std::string& folder, long long fromBytes, std::size_t parts) override;
  bool ReadFolderPart(FolderParts& split, std::size_t part) override;
  std::unique_ptr<ReadListing> JoinFolderParts(std::unique_ptr<FolderParts> split) override;
  // How many folders were cut into parts, parts read (or refused) and
  // folders read whole for the workers; safe from any thread.
  std::size_t FoldersSplit() const { return split_; }
  std::size_t PartsRead() const { return partsRead_; }
  std::size_t WholeListings() const { return wholeListings_; }
  void KeepListing(const std::string& folder, std::unique_ptr<ReadListing> listing) override {
    inner_.KeepListing(folder, std::move(listing));
  }
  FoundFile OpenFound(std::string_view name, const Walked& found) override;
  void HintFound(const FoundFile& file, long long offset, long long size) override {
    inner_.HintFound(file, offset, size);
  }
  void CloseFound(FoundFile& file) override;
  std::unique_ptr<InputFile> TakeFound(std::string_view name, FoundFile file, Walked&& found) override;
  bool StatFound(const Walked& found) override { return inner_.StatFound(found); }
  void ExpectInputs(std::size_t inputs, std::size_t heldAtOnce) override { inner_.ExpectInputs(inputs, heldAtOnce); }

  // Adds one event; safe from any thread.
  void Record(IoEvent event);
  // Puts `size` bytes at `offset` of Written; safe from any thread.
  void RecordAt(const void* data, std::size_t size, int64_t offset);
  void TruncateWritten(int64_t size);

 private:
  DiskInterface& inner_;
  // Counts an open of `name` (before it is made) and returns how many came
  // before. Safe from any thread.
  int CountOpen(const std::string& name);
  // Wraps `file`, the `earlier`-th open of `name` in `mode`, with its
  // fault; `holds`: it holds a descriptor.
  std::unique_ptr<InputFile> Opened(const std::string& name, OpenMode mode, int earlier,
                                    std::unique_ptr<InputFile> file, bool holds = true);

  std::map<std::string, int> opens_;    // guarded by opensMutex_
  std::map<std::string, int> foundAs_;  // per name found ahead: its open's count; guarded by opensMutex_
  std::mutex opensMutex_;
  std::mutex eventsMutex_;  // also for Written
  std::atomic<std::size_t> open_{0};
  std::atomic<std::size_t> refused_{0};
  std::atomic<std::size_t> mostOpen_{0};
  std::atomic<std::size_t> split_{0};
  std::atomic<std::size_t> partsRead_{0};
  std::atomic<std::size_t> wholeListings_{0};
  friend class FaultyInput;
};

}  // namespace baler::testing

#endif  // BALER_TESTS_SUPPORT_FAULTY_DISK_H
