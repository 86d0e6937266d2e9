/*
 * Keeps one owner per POSIX descriptor, with -1 for holding nothing, and writes whole blocks
 * through one.
 */
#include "dosfs/file_descriptor.h"

#include <unistd.h>

#include <cerrno>

namespace baler {

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close(fd_);
}

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.Release();
  }
  return *this;
}

int FileDescriptor::Release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

bool FileDescriptor::Close() {
  // Given up before the close, so that the destructor can't close the same number a second time,
  // even after a failure.
  const int fd = Release();
  return fd < 0 || close(fd) == 0;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t put = write(fd, bytes, size);
    if (put < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // If 3 of 10 bytes were taken, the next round writes the other 7.
    bytes += put;
    size -= static_cast<std::size_t>(put);
  }
  return true;
}

}  // namespace baler
