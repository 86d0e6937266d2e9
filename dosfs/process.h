// The process both programs start as: its standard descriptors, its
// arguments and its ID, the same on every host. Each host gives both in its process.cpp.
#ifndef BALER_DOSFS_PROCESS_H
#define BALER_DOSFS_PROCESS_H

#include <string>
#include <vector>

namespace baler {

// Opens /dev/null (NUL on Windows) on each of descriptors 0, 1 and 2 that
// is closed, so that no file the program opens later takes the place of
// standard output and receives its messages. On Windows it also puts 1 and
// 2 in binary mode, so that a line ends in 0A alone there too and the
// listing's bytes are the same as on POSIX. Never fails: a descriptor that
// cannot be opened stays closed.
void MakeStandardDescriptorsValid();

// On POSIX, ignores SIGXFSZ for the run, so that a write past the file size
// limit (ulimit -f) fails with EFBIG and is reported, and the temporary file
// removed, instead of the signal ending the process; nothing on Windows.
// Never fails.
void IgnoreFileSizeSignal();

// Returns the program's arguments, `argv[0]` first, as the bytes the disk
// takes for names: on POSIX as they came, on Windows the UTF-16 command line
// in UTF-8 (whatever code page the system runs with). Throws std::bad_alloc
// only.
std::vector<std::string> ProgramArguments(int argc, char** argv);

// The process's ID, as the host numbers processes. Never fails.
unsigned long ProcessId();

}  // namespace baler

#endif  // BALER_DOSFS_PROCESS_H
