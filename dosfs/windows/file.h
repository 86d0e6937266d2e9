// Win32 file handles behind the disk interface, and the name conversions of
// the Windows build: every name is UTF-8 inside the programs and UTF-16 at
// the Win32 API.
#ifndef BALER_DOSFS_WINDOWS_FILE_H
#define BALER_DOSFS_WINDOWS_FILE_H

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "dosfs/disk_interface.h"

namespace baler {

// The one owner of a Win32 file handle; closes it when it goes away.
class WindowsHandle {
 public:
  WindowsHandle() = default;
  // Takes `handle` (may be INVALID_HANDLE_VALUE: holds nothing).
  explicit WindowsHandle(HANDLE handle) : handle_(handle) {}
  ~WindowsHandle();
  WindowsHandle(WindowsHandle&& other) noexcept : handle_(other.handle_) { other.handle_ = INVALID_HANDLE_VALUE; }
  WindowsHandle& operator=(WindowsHandle&& other) noexcept;
  WindowsHandle(const WindowsHandle&) = delete;
  WindowsHandle& operator=(const WindowsHandle&) = delete;

  HANDLE Get() const { return handle_; }
  bool Valid() const { return handle_ != INVALID_HANDLE_VALUE; }
  // Closes the handle; false (GetLastError set) when the close fails.
  // Holds nothing afterwards.
  bool Close();

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
};

// Writes all `size` bytes to `handle` in pieces a DWORD can count. False
// (errno set as ErrnoOf says) when a write fails or moves nothing.
bool WriteAllTo(HANDLE handle, const void* data, std::size_t size);

class WindowsInputFile final : public InputFile {
 public:
  // `size` is the file's length where the opener knows it, or -1;
  // `identity` its volume serial and file index where known.
  WindowsInputFile(WindowsHandle handle, OpenMode mode, long long size, FileIdentity identity = {})
      : handle_(std::move(handle)), mode_(mode), size_(size), identity_(identity) {}

  long Read(void* buffer, std::size_t size) override;
  long ReadAt(void* buffer, std::size_t size, long long offset) override;
  long long SeekEnd() override;
  FileIdentity Identity() const override { return identity_; }

 private:
  WindowsHandle handle_;
  OpenMode mode_;
  long long size_;
  FileIdentity identity_;
  bool ended_ = false;  // text mode: a Ctrl-Z byte was met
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

// `text` (UTF-8) in UTF-16; empty when `text` is empty or not valid UTF-8.
// Throws std::bad_alloc only.
std::wstring Utf16(std::string_view text);

// `name` as Utf16 gives it, with every "/" turned into "\" as the disk reads
// names. Throws std::bad_alloc only.
std::wstring WideName(std::string_view name);

// `wide` (UTF-16) in UTF-8; an unpaired surrogate becomes U+FFFD. Throws
// std::bad_alloc only.
std::string Utf8(std::wstring_view wide);

// The errno value that stands for the Win32 error `error` in messages
// (ENOENT, EEXIST, EACCES, ENOSPC, EISDIR, ENOMEM; EIO for the rest).
int ErrnoOf(DWORD error);

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_FILE_H
