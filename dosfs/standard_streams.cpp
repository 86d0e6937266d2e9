/*
 * Fills closed standard descriptors with the null device, in one version for Windows and one for
 * POSIX; it must run before other files are opened.
 */
#include "dosfs/standard_streams.h"

#include <fcntl.h>

#ifdef _WIN32
#include <io.h>

#include <cstdio>
#else
#include <unistd.h>

#include <cerrno>
#endif

namespace baler {

#ifdef _WIN32

void MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    // The open may return another number, so the handle is copied onto `fd` and the spare closed.
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

#else

void MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    // Only EBADF means the descriptor is closed.
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, the ones below being open.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) close(null);
  }
}

#endif

}  // namespace baler
