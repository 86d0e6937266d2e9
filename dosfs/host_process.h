// The arguments both programs start from, as the same bytes on every host.
#ifndef BALER_DOSFS_HOST_PROCESS_H
#define BALER_DOSFS_HOST_PROCESS_H

#include <string>
#include <vector>

namespace baler {

// Returns the program's arguments, `argv[0]` first, as the bytes the disk
// takes for names: on POSIX as they came, on Windows the UTF-16 command line
// in UTF-8 (whatever code page the system runs with). Throws std::bad_alloc
// only.
std::vector<std::string> ProgramArguments(int argc, char** argv);

}  // namespace baler

#endif  // BALER_DOSFS_HOST_PROCESS_H
