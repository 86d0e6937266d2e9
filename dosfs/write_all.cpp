/*
 * Writes a whole block to a descriptor by giving WriteAllWith a callback that makes one successful
 * write at a time.
 */
#include "dosfs/write_all.h"

#include <unistd.h>

#include <cerrno>

namespace baler {

std::size_t NothingMoved() {
  errno = EIO;
  return 0;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  return WriteAllWith(data, size, [fd](const char* bytes, std::size_t count) -> std::size_t {
    for (;;) {
      const auto put = write(fd, bytes, count);
      if (put > 0) return static_cast<std::size_t>(put);
      if (put == 0) return NothingMoved();
      // An interrupted write moved nothing, so the same bytes go again.
      if (errno != EINTR) return 0;
    }
  });
}

}  // namespace baler
