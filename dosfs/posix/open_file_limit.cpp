#include "dosfs/posix/open_file_limit.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <optional>

namespace baler {

std::size_t RaiseOpenFileLimit(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  // With a hard limit of 4096, wanting 10000 gives 4096 and wanting 1024 gives 1024; a soft limit
  // already above the target is not lowered.
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                        : std::min(limit.rlim_max, static_cast<rlim_t>(wanted));
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    const rlimit raised{target, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = target;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  return static_cast<std::size_t>(limit.rlim_cur);
}

void GrowDescriptorTable(std::size_t count) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return;
  if (limit.rlim_cur != RLIM_INFINITY) count = std::min(count, static_cast<std::size_t>(limit.rlim_cur));
  count = std::min(count, static_cast<std::size_t>(INT_MAX));
  if (count == 0) return;
  // The lowest free descriptor at or above the top: one in use up there
  // stays as it is (dup2 would close it).
  for (int fd = 0; fd <= 2; ++fd) {
    // Starting the search at count - 1 makes the table reach that index: for 256, descriptor 255
    // or higher.
    const int top = fcntl(fd, F_DUPFD_CLOEXEC, static_cast<int>(count - 1));
    if (top >= 0) {
      close(top);
      return;
    }
    // EBADF means this standard descriptor is closed, so the next one is tried as the source to
    // duplicate.
    if (errno != EBADF) return;
  }
}

namespace {

#if defined(__linux__)
// The descriptors open now, as /proc lists them (a few system calls, where
// a look at every number up to a limit of thousands takes a call per
// 1,024); nothing where it cannot be listed.
std::optional<std::size_t> OpenDescriptorsListed() {
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) return std::nullopt;
  std::size_t open = 0;
  errno = 0;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] != '.') ++open;
  }
  const bool complete = errno == 0;
  closedir(dir);
  if (!complete || open == 0) return std::nullopt;
  return open - 1;  // the listing's own
}
#endif

}  // namespace

std::size_t FreeDescriptors() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur == RLIM_INFINITY) return SIZE_MAX;
  const auto end = static_cast<std::size_t>(limit.rlim_cur);
#if defined(__linux__)
  if (const std::optional<std::size_t> listed = OpenDescriptorsListed()) return *listed < end ? end - *listed : 0;
#endif
  // poll() marks every number that is no open descriptor POLLNVAL: one
  // call looks at a whole range of numbers.
  constexpr std::size_t kRange = 1024;
  std::array<pollfd, kRange> range{};
  std::size_t open = 0;
  for (std::size_t first = 0; first < end; first += kRange) {
    const std::size_t count = std::min(kRange, end - first);
    for (std::size_t i = 0; i < count; ++i) range[i] = {static_cast<int>(first + i), 0, 0};
    int ready;
    do {
      ready = poll(range.data(), static_cast<nfds_t>(count), 0);
    } while (ready < 0 && errno == EINTR);
    if (ready < 0) return 0;
    for (std::size_t i = 0; i < count; ++i) {
      if ((range[i].revents & POLLNVAL) == 0) ++open;
    }
  }
  return open < end ? end - open : 0;
}

}  // namespace baler
