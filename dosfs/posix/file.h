// Host file handles behind the disk interface. Each owns one descriptor and
// closes it when it goes away.
#ifndef BALER_DOSFS_POSIX_FILE_H
#define BALER_DOSFS_POSIX_FILE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "dosfs/disk_interface.h"
#include "dosfs/posix/handle.h"

namespace baler {

// The identity of the file that `info` describes. Never fails.
inline FileIdentity IdentityOf(const struct stat& info) {
  return {static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), true};
}

// Whether the user may open the file `name` in the folder `at` (or
// AT_FDCWD) for writing, as the system decides it: mode, owner, access list,
// a read-only file system. An existing file that the user may not write is
// never replaced, although its folder would take a new one. False (errno
// set) where not. Never fails otherwise.
inline bool MayBeWritten(int at, const char* name) { return faccessat(at, name, W_OK, AT_EACCESS) == 0; }

// When the bytes of the file that `info` describes last changed. Never
// fails.
inline FileTime ModifiedOf(const struct stat& info) {
  return {static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec, true};
}

// What the opener learned about the file it opened.
struct FileOrigin {
  FileIdentity Identity;
  std::vector<std::string> CaseMatches;  // as InputFile::CaseMatches
  std::size_t CasesPassedOver = 0;       // as InputFile::CasesPassedOver
  std::string Path;                      // as InputFile::HostPath
  FileTime Modified;                     // as InputFile::Modified
  // As InputFile::ZeroSizeHoldsData, for a file of size 0 measured and
  // closed again by the opener, which looked then.
  bool ZeroSizeHoldsData = false;
};

class PosixInputFile final : public InputFile {
 public:
  // Reads the bytes as they stand (text mode is InMode's). `size` is the
  // file's length where the opener already knows it (from the fstat of a
  // regular file), or -1.
  PosixInputFile(FileDescriptor fd, long long size = -1, FileOrigin origin = {})
      : fd_(std::move(fd)), size_(size), origin_(std::make_unique<FileOrigin>(std::move(origin))) {}

  ReadResult Read(void* buffer, std::size_t size) override;
  ReadResult ReadAt(void* buffer, std::size_t size, long long offset) override;
  SeekResult SeekEnd() override;
  // A read of the first byte; for a file measured and closed again, what
  // the opener saw.
  bool ZeroSizeHoldsData() override;
  void HintInOrder() override;
  FileIdentity Identity() const override { return origin_ ? origin_->Identity : FileIdentity{}; }
  FileTime Modified() const override { return origin_ ? origin_->Modified : FileTime{}; }
  std::vector<std::string> CaseMatches() const override {
    return origin_ ? origin_->CaseMatches : std::vector<std::string>{};
  }
  std::size_t CasesPassedOver() const override { return origin_ ? origin_->CasesPassedOver : 0; }
  std::string HostPath() const override { return origin_ ? origin_->Path : std::string{}; }
  // Frees the whole origin: the case matches and the host path are
  // strings; Identity and the rest tell nothing after it.
  void ForgetOrigin() override { origin_.reset(); }

 private:
  FileDescriptor fd_;
  long long size_;
  // Apart from the file itself, so that a file kept open for its copy
  // alone costs a few words (see ForgetOrigin).
  std::unique_ptr<FileOrigin> origin_;
};

class PosixOutputFile final : public OutputFile {
 public:
  explicit PosixOutputFile(FileDescriptor fd) : fd_(std::move(fd)) {}

  Outcome Write(const void* data, std::size_t size) override;
  // A device or a pipe: nothing to set aside.
  void Reserve(int64_t /*size*/) override {}
  Outcome Commit() override;
  // A device or a pipe, written directly: no file written in place.
  bool InPlace() const override { return false; }

 private:
  FileDescriptor fd_;
};

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_FILE_H
