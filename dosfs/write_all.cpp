#include "dosfs/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace baler {

bool WriteAll(int fd, const void* data, std::size_t size) {
  return WriteAllWith(data, size, [fd](const char* bytes, std::size_t count) -> std::size_t {
    for (;;) {
      const auto put = write(fd, bytes, count);
      if (put > 0) return static_cast<std::size_t>(put);
      if (put < 0 && errno != EINTR) return 0;
    }
  });
}

std::size_t WriteAllAt(int fd, const void* data, std::size_t size, long long offset) {
  std::size_t written = 0;
  WriteAllWith(data, size, [&](const char* bytes, std::size_t count) -> std::size_t {
    for (;;) {
      const auto put = pwrite(fd, bytes, count, static_cast<off_t>(offset + static_cast<long long>(written)));
      if (put > 0) {
        written += static_cast<std::size_t>(put);
        return static_cast<std::size_t>(put);
      }
      if (put < 0 && errno != EINTR) return 0;
    }
  });
  return written;
}

}  // namespace baler
