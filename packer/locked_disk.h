// The disk as several threads share it. A disk serves one thread at a time
// (its listing cache and its record of the run's inputs are not guarded),
// so threads reach it only through this wrapper, which holds its lock for
// the length of every call.
#ifndef BALER_PACKER_LOCKED_DISK_H
#define BALER_PACKER_LOCKED_DISK_H

#include <cstddef>
#include <memory>
#include <mutex>
#include <string_view>

#include "dosfs/disk_interface.h"

namespace baler {

class LockedDisk {
 public:
  explicit LockedDisk(DiskInterface& disk) : disk_(disk) {}
  LockedDisk(const LockedDisk&) = delete;
  LockedDisk& operator=(const LockedDisk&) = delete;

  // DiskInterface::OpenForReading, one thread at a time.
  OpenedInput OpenForReading(std::string_view name, OpenMode mode) {
    const std::lock_guard<std::mutex> lock(mutex_);
    return disk_.OpenForReading(name, mode);
  }
  // DiskInterface::Limits(0), one thread at a time.
  HostLimits Limits() {
    const std::lock_guard<std::mutex> lock(mutex_);
    return disk_.Limits(0);
  }

 private:
  DiskInterface& disk_;
  std::mutex mutex_;
};

}  // namespace baler

#endif  // BALER_PACKER_LOCKED_DISK_H
