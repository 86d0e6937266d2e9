// The process both programs start as: its standard descriptors, its
// arguments, its ID and its current folder, the same on every host. Each host gives both in its process.cpp.
#ifndef BALER_DOSFS_PROCESS_H
#define BALER_DOSFS_PROCESS_H

#include <string>
#include <string_view>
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

// `name` (a host path or a DOS-style name, relative to the process's
// current folder) as an absolute host path, normalised, so that it reads
// the same from any folder: on POSIX a backslash is a separator here, as in
// every DOS-style name. Never fails but for exhausted memory (the name
// stays as given when the current folder cannot be had).
std::string AbsoluteHostPath(std::string_view name);

}  // namespace baler

#endif  // BALER_DOSFS_PROCESS_H
