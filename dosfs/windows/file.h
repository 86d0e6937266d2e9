// Win32 files behind the disk interface, and what the Windows disk's files
// share.
#ifndef BALER_DOSFS_WINDOWS_FILE_H
#define BALER_DOSFS_WINDOWS_FILE_H

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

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

class WindowsInputFile final : public InputFile {
 public:
  // `size` is the file's length where the opener knows it, or -1;
  // `identity` its volume serial and file index and `modified` the time of
  // its last change, where known.
  WindowsInputFile(WindowsHandle handle, long long size, FileIdentity identity = {}, FileTime modified = {})
      : handle_(std::move(handle)), size_(size), identity_(identity), modified_(modified) {}

  long Read(void* buffer, std::size_t size) override;
  long ReadAt(void* buffer, std::size_t size, long long offset) override;
  long long SeekEnd() override;
  FileIdentity Identity() const override { return identity_; }
  FileTime Modified() const override { return modified_; }
  // Asked of the handle only when wanted: relative to the current folder
  // where the file lies under it, with '/' between components; empty when
  // the host cannot tell.
  std::string HostPath() const override;

 private:
  WindowsHandle handle_;
  long long size_;
  FileIdentity identity_;
  FileTime modified_;
};

// A file written directly: a device, or a file that is new in the folder.
class WindowsOutputFile final : public OutputFile {
 public:
  explicit WindowsOutputFile(WindowsHandle handle) : handle_(std::move(handle)) {}

  bool Write(const void* data, std::size_t size) override { return WriteAllTo(handle_.Get(), data, size); }
  bool Commit() override { return handle_.Close(); }

 private:
  WindowsHandle handle_;
};

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_FILE_H
