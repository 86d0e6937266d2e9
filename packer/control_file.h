// Reads the control file: names separated by runs of whitespace (of NUL
// bytes where the settings say NulSeparated), read in text mode, each
// becoming one entry of the registry.
#ifndef BALER_PACKER_CONTROL_FILE_H
#define BALER_PACKER_CONTROL_FILE_H

#include <memory>

#include "dosfs/disk_interface.h"

namespace baler {

struct RunContext;

// Records the two flags in the run's settings first, then reads the control
// file named `name` (may be null) and creates one entry per name: from
// `opened` where the caller has already opened it, else opened here. Throws
// MessageText on the first failure ("No input file specified", "Could not
// open input file", "Could not read input file", "Could not find source
// file" for a name of more than kMaxListedName bytes, after which nothing is
// read, or an entry's); the entries made before it remain. Where the run's
// EntryFailed is set, an entry's failure goes there instead and the next
// name is read. A name that a NUL byte ends gets a warning.
void ReadControlFile(RunContext& run, const char* name, bool quiet, bool recordPaths,
                     std::unique_ptr<InputFile> opened = nullptr);

}  // namespace baler

#endif  // BALER_PACKER_CONTROL_FILE_H
