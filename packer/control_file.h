// Reads the control file: names separated by runs of whitespace, read in text
// mode, each becoming one entry of the registry.
#ifndef BALER_PACKER_CONTROL_FILE_H
#define BALER_PACKER_CONTROL_FILE_H

namespace baler {

struct RunContext;

// Records the two flags in the run's settings first, then reads the control
// file named `name` (may be null) and creates one entry per name. Throws a
// MessageText on the first failure; the entries made before it remain.
void ReadControlFile(RunContext& run, const char* name, bool quiet, bool recordPaths);

}  // namespace baler

#endif  // BALER_PACKER_CONTROL_FILE_H
