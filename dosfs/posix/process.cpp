// The process on a POSIX host (see dosfs/process.h).
#include "dosfs/process.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

namespace baler {

void MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free descriptor is this one, the ones below being open.
    const int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (null >= 0 && null != fd) close(null);
  }
}

void IgnoreFileSizeSignal() { signal(SIGXFSZ, SIG_IGN); }

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

unsigned long ProcessId() { return static_cast<unsigned long>(getpid()); }

std::string AbsoluteHostPath(std::string_view name) {
  std::string host(name);
  std::replace(host.begin(), host.end(), '\\', '/');
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(host), error);
  return error ? host : absolute.lexically_normal().string();
}

}  // namespace baler
