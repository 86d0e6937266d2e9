#include "dosfs/posix/open_file_limit.h"

#include <sys/resource.h>

#include <algorithm>

namespace baler {

std::size_t RaiseOpenFileLimit(std::size_t wanted) {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  const rlim_t target = limit.rlim_max == RLIM_INFINITY ? static_cast<rlim_t>(wanted)
                                                        : std::min(limit.rlim_max, static_cast<rlim_t>(wanted));
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
    const rlimit raised{target, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) limit.rlim_cur = target;
  }
  if (limit.rlim_cur == RLIM_INFINITY) return wanted;
  return static_cast<std::size_t>(limit.rlim_cur);
}

}  // namespace baler
