// The three standard descriptors, made safe to use before anything else is
// opened.
#ifndef BALER_DOSFS_STANDARD_STREAMS_H
#define BALER_DOSFS_STANDARD_STREAMS_H

namespace baler {

// Opens /dev/null (NUL on Windows) on each of descriptors 0, 1 and 2 that
// is closed, so that no file the program opens later takes the place of
// standard output and receives its messages. On Windows it also puts 1 and
// 2 in binary mode, so that a line ends in 0A alone there too and the
// listing's bytes are the same as on POSIX. Never fails: a descriptor that
// cannot be opened stays closed.
void MakeStandardDescriptorsValid();

}  // namespace baler

#endif  // BALER_DOSFS_STANDARD_STREAMS_H
