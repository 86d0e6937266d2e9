// A POSIX descriptor as the one host handle owner holds it (see
// dosfs/host_handle.h).
#ifndef BALER_DOSFS_POSIX_HANDLE_H
#define BALER_DOSFS_POSIX_HANDLE_H

#include "dosfs/host_handle.h"

namespace baler {

struct DescriptorTraits {
  using Type = int;
  static constexpr int Invalid() { return -1; }
  // Closes `fd`; false (errno set) when the close reports a failure.
  static bool Close(int fd);
};

// Owns one descriptor and closes it when it goes away.
using FileDescriptor = HostHandle<DescriptorTraits>;

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_HANDLE_H
