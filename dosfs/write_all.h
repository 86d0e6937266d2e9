// The one loop that writes a whole block, for every kind of handle, and its
// use on a C runtime descriptor (a POSIX descriptor, or one of the Windows C
// runtime's such as standard output).
#ifndef BALER_DOSFS_WRITE_ALL_H
#define BALER_DOSFS_WRITE_ALL_H

#include <cstddef>

namespace baler {

// Writes all `size` bytes of `data` through `writeSome(bytes, count)`, which
// writes up to `count` of them and returns how many it wrote (more than 0),
// or 0 when the write failed (the host's error then set as errno). Returns
// false when a write failed. Whatever `writeSome` throws passes on.
template <class WriteSome>
bool WriteAllWith(const void* data, std::size_t size, WriteSome&& writeSome) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    const std::size_t put = writeSome(bytes, size);
    if (put == 0) return false;
    bytes += put;
    size -= put;
  }
  return true;
}

// A write of some bytes that moved none (0 back, as some devices and file
// systems give when they take no more): the write failed, with errno EIO,
// never tried again (it would move nothing again). Returns 0, a failed
// `writeSome`'s result. Every write loop on a host ends so.
std::size_t NothingMoved();

// Writes all `size` bytes of `data` to the descriptor `fd`, retrying
// interrupted and partial writes. False (errno set) when a write fails,
// EIO for one that moved nothing (NothingMoved).
bool WriteAll(int fd, const void* data, std::size_t size);

}  // namespace baler

#endif  // BALER_DOSFS_WRITE_ALL_H
