// How many descriptors this process may hold at once.
#ifndef BALER_DOSFS_POSIX_OPEN_FILE_LIMIT_H
#define BALER_DOSFS_POSIX_OPEN_FILE_LIMIT_H

#include <cstddef>

namespace baler {

// Raises the soft limit on open descriptors toward the hard one (to at most
// `wanted`), and returns the soft limit then in force: the old one when it
// could not be raised, `wanted` when it is unlimited. Never fails.
std::size_t RaiseOpenFileLimit(std::size_t wanted);

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_OPEN_FILE_LIMIT_H
