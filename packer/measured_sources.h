// What measuring a source leaves for its copy besides the entry itself:
// which file it was and when it last changed, to check a file opened again
// for the copy against, and the file as opened to measure it, kept open
// while the run may hold that many descriptors. One row per entry of the registry, in the order the entries
// were made (the reverse of data order); the entry's fields stay those of
// the data model.
#ifndef BALER_PACKER_MEASURED_SOURCES_H
#define BALER_PACKER_MEASURED_SOURCES_H

#include <cstddef>
#include <memory>
#include <vector>

#include "balefile/format.h"
#include "dosfs/disk_interface.h"

namespace baler {

class DataClass;

// Descriptors a run keeps free, of those free when it starts, for everything
// but the sources that stay open from their measuring to their copy: the
// control file, the bale file and its dependency file, what the disk's own
// calls hold (HostLimits::HostHandles), the sources opened ahead on threads
// but not kept (one per thread), the parts of a large folder listed at
// once, sources opened again for their copy (a few at a time). What the
// one-at-a-time run needs is among them, so that the files kept open never
// take a descriptor it would need.
inline constexpr std::size_t kReservedHandles = 64;
// The descriptors a run asks the host to allow (DiskInterface::Limits):
// enough for the most entries a bale file holds, and the reserve.
inline constexpr std::size_t kWantedHandles = static_cast<std::size_t>(kMaxEntries) + kReservedHandles;

// How many sources may stay open from their measuring to their copy, of
// what `limits` leaves free (the reserve kept back). Never fails.
constexpr std::size_t SourcesThatMayStayOpen(const HostLimits& limits) {
  return limits.FreeHandles > kReservedHandles ? limits.FreeHandles - kReservedHandles : 0;
}

class MeasuredSources {
 public:
  // At most `mayKeepOpen` files stay open from their measuring to their
  // copy; the others are opened again for it.
  explicit MeasuredSources(std::size_t mayKeepOpen) : mayKeepOpen_(mayKeepOpen) {}

  // Adds the row of `entry`, the registry's new Head, measured through
  // `file`: the file stays open while the budget allows (forgetting its
  // origin, see InputFile::ForgetOrigin), else it is closed here. Throws std::bad_alloc (the table unchanged, the file
  // closed).
  void Add(const DataClass& entry, std::unique_ptr<InputFile> file);
  // Makes room for `count` rows in all. Throws std::bad_alloc.
  void Reserve(std::size_t count) { rows_.reserve(count); }
  // Takes away the row of `entry`, as the entry leaves the registry. Never
  // fails.
  void Remove(const DataClass& entry);

  // How many more files may stay open now. Never fails.
  std::size_t MayKeepOpen() const { return mayKeepOpen_; }

  // The rows, one per entry of the registry: row i is the entry the
  // registry holds at data order Count - 1 - i.
  std::size_t Count() const { return rows_.size(); }
  // What measuring learned of the file of the entry at `dataIndex` in data
  // order (its Index once the writer laid the entries out). Never fails.
  struct Measured {
    FileIdentity Identity;
    FileTime Modified;
  };
  const Measured& At(std::size_t dataIndex) const { return rows_[rows_.size() - 1 - dataIndex].What; }
  // The file kept open for the entry at `dataIndex` in data order (its
  // Index once the writer laid the entries out), handed over to the
  // caller; null when it was not kept, or was taken before. Never fails.
  std::unique_ptr<InputFile> TakeKept(std::size_t dataIndex) {
    return std::move(rows_[rows_.size() - 1 - dataIndex].Kept);
  }

 private:
  struct Row {
    const DataClass* Entry;
    Measured What;
    std::unique_ptr<InputFile> Kept;
  };
  std::size_t mayKeepOpen_;
  std::vector<Row> rows_;
};

}  // namespace baler

#endif  // BALER_PACKER_MEASURED_SOURCES_H
