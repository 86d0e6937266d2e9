// The three standard descriptors, made safe to use before anything else is
// opened.
#ifndef BALER_DOSFS_STANDARD_STREAMS_H
#define BALER_DOSFS_STANDARD_STREAMS_H

namespace baler {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is closed, so that
// no file the program opens later takes the place of standard output and
// receives its messages. Never fails: a descriptor that cannot be opened
// stays closed.
void MakeStandardDescriptorsValid();

}  // namespace baler

#endif  // BALER_DOSFS_STANDARD_STREAMS_H
