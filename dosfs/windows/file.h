// Win32 files behind the disk interface, and what the Windows disk's files
// share.
#ifndef BALER_DOSFS_WINDOWS_FILE_H
#define BALER_DOSFS_WINDOWS_FILE_H

#include <windows.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/disk_interface.h"
#include "dosfs/windows/handle.h"
#include "dosfs/windows/wide_names.h"

namespace baler {

// Sharing that lets every other open read, write, rename or remove the file.
inline constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The identity of the open file that `info` describes: its volume serial
// and file index. Never fails.
inline FileIdentity IdentityOf(const BY_HANDLE_FILE_INFORMATION& info) {
  return {info.dwVolumeSerialNumber, (uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow, true};
}

// When the bytes of the open file that `info` describes last changed, in
// nanoseconds since 1601. Never fails.
inline FileTime ModifiedOf(const BY_HANDLE_FILE_INFORMATION& info) {
  const uint64_t ticks = (uint64_t{info.ftLastWriteTime.dwHighDateTime} << 32) | info.ftLastWriteTime.dwLowDateTime;
  return {static_cast<int64_t>(ticks) * 100, true};
}

// Whether `attributes` are those of a real folder (not a link to one).
inline bool IsFolder(DWORD attributes) {
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
         (attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
}

// Whether the Win32 error `error` says that no file has the name.
inline bool Missing(DWORD error) { return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND; }

// A file read through a synchronous handle (opened without
// FILE_FLAG_OVERLAPPED). A file on disk is read at positions, each read
// giving its offset in an OVERLAPPED, so that reads from several threads at
// once (ReadAt) never meet at the handle's one file pointer, and Read keeps
// a position of its own; a device or a pipe is read as it comes.
class WindowsInputFile final : public InputFile {
 public:
  // Reads the bytes as they stand (text mode is InMode's). `size` is the
  // file's length where the opener knows it (a file on disk), or -1 (a
  // device or a pipe); `identity` its volume serial and file index and
  // `modified` the time of its last change, where known; `caseMatches` and
  // `passedOver` as CaseMatches and CasesPassedOver tell them.
  WindowsInputFile(WindowsHandle handle, long long size, FileIdentity identity = {}, FileTime modified = {},
                   std::vector<std::string> caseMatches = {}, std::size_t passedOver = 0)
      : handle_(std::move(handle)),
        size_(size),
        identity_(identity),
        modified_(modified),
        caseMatches_(std::move(caseMatches)),
        passedOver_(passedOver) {}

  ReadResult Read(void* buffer, std::size_t size) override;
  // Safe from several threads at once, and beside Read.
  ReadResult ReadAt(void* buffer, std::size_t size, long long offset) override;
  SeekResult SeekEnd() override;
  FileIdentity Identity() const override { return identity_; }
  FileTime Modified() const override { return modified_; }
  // Asked of the handle only when wanted: relative to the current folder
  // where the file lies under it, with '/' between components; empty when
  // the host cannot tell.
  std::string HostPath() const override;
  // As the name walk found them, in a folder that holds entries that
  // differ only in case (a folder made case-sensitive, or a Linux folder
  // seen through wine).
  std::vector<std::string> CaseMatches() const override { return caseMatches_; }
  std::size_t CasesPassedOver() const override { return passedOver_; }
  // Frees the case matches; the identity and the time are a few words
  // beside the handle and the host path is asked of the handle when wanted,
  // so they still tell after it.
  void ForgetOrigin() override {
    caseMatches_ = {};
    passedOver_ = 0;
  }

 private:
  WindowsHandle handle_;
  long long size_;
  FileIdentity identity_;
  FileTime modified_;
  std::vector<std::string> caseMatches_;
  std::size_t passedOver_;
  long long position_ = 0;  // Read's, on a file on disk
};

// A file written directly: a device.
class WindowsOutputFile final : public OutputFile {
 public:
  explicit WindowsOutputFile(WindowsHandle handle) : handle_(std::move(handle)) {}

  Outcome Write(const void* data, std::size_t size) override {
    if (WriteAllTo(handle_.Get(), data, size)) return {true};
    return {false, errno};
  }
  // A device: nothing to set aside.
  void Reserve(int64_t /*size*/) override {}
  // Not Ok when the close fails, its error mapped as ErrnoOf maps it.
  Outcome Commit() override {
    if (handle_.Close()) return {true};
    return {false, ErrnoOf(GetLastError())};
  }
  // A device: no existing file written in place.
  bool InPlace() const override { return false; }

 private:
  WindowsHandle handle_;
};

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_FILE_H
