/*
 * Turns the zero that close() returns on success into true.
 */
#include "dosfs/posix/handle.h"

#include <unistd.h>

namespace baler {

bool DescriptorTraits::Close(int fd) { return close(fd) == 0; }

}  // namespace baler
