// The disk of the host the programs run on, chosen when they are built.
#ifndef BALER_DOSFS_HOST_DISK_H
#define BALER_DOSFS_HOST_DISK_H

#include "dosfs/posix_disk.h"

namespace baler {

using HostDisk = PosixDisk;

}  // namespace baler

#endif  // BALER_DOSFS_HOST_DISK_H
