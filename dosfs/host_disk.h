// The disk of the host the programs run on, chosen when they are built.
#ifndef BALER_DOSFS_HOST_DISK_H
#define BALER_DOSFS_HOST_DISK_H

#ifdef _WIN32
#include "dosfs/windows/disk.h"
#else
#include "dosfs/posix/disk.h"
#endif

namespace baler {

#ifdef _WIN32
using HostDisk = WindowsDisk;
#else
using HostDisk = PosixDisk;
#endif

}  // namespace baler

#endif  // BALER_DOSFS_HOST_DISK_H
