// How many descriptors this process may hold at once.
#ifndef BALER_DOSFS_POSIX_OPEN_FILE_LIMIT_H
#define BALER_DOSFS_POSIX_OPEN_FILE_LIMIT_H

#include <cstddef>

namespace baler {

// Raises the soft limit on open descriptors toward the hard one (to at most
// `wanted`), and returns the soft limit then in force: the old one when it
// could not be raised, `wanted` when it is unlimited. Never fails.
std::size_t RaiseOpenFileLimit(std::size_t wanted);

// Makes the process's descriptor table hold `count` descriptors (at most the
// soft limit) by taking one at the top of that range and giving it back, so
// that threads opening files later never wait for the table to grow (which,
// once threads share it, waits for the kernel to let every thread see the
// old one go). Call it before threads start. Never fails; where it cannot,
// the table grows as files are opened.
void GrowDescriptorTable(std::size_t count);

// The soft limit on open descriptors less the descriptors open now (each
// counted once, whatever its number); SIZE_MAX when the limit is
// unlimited, 0 when it cannot be read. Never fails.
std::size_t FreeDescriptors();

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_OPEN_FILE_LIMIT_H
