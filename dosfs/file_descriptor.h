// The one owner of a host file descriptor, and the one loop that writes a
// whole block to one.
#ifndef BALER_DOSFS_FILE_DESCRIPTOR_H
#define BALER_DOSFS_FILE_DESCRIPTOR_H

#include <cstddef>

namespace baler {

class FileDescriptor {
 public:
  FileDescriptor() = default;
  // Takes `fd` (may be -1: holds nothing).
  explicit FileDescriptor(int fd) : fd_(fd) {}
  // Closes the descriptor it holds, if any; a failure of that close is lost,
  // so a file whose close matters is closed with Close().
  ~FileDescriptor();
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.Release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;

  int Get() const { return fd_; }
  bool Valid() const { return fd_ >= 0; }
  // Gives the descriptor up without closing it; -1 when none was held.
  int Release();
  // Closes the descriptor; false (errno set) when the close reports a
  // failure. Holds nothing afterwards.
  bool Close();

 private:
  int fd_ = -1;
};

// Writes all `size` bytes of `data` to `fd`, retrying interrupted and
// partial writes. False (errno set) when a write fails.
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace baler

#endif  // BALER_DOSFS_FILE_DESCRIPTOR_H
