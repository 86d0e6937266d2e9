// unbale: lists, verifies, searches and extracts bale files.
#ifndef BALER_UNBALE_UNBALE_H
#define BALER_UNBALE_UNBALE_H

#include <ostream>
#include <string>
#include <vector>

#include "dosfs/disk_interface.h"
#include "tool/reporter.h"

namespace baler {

// One run of unbale. `args` are the argument words with the program's own
// name first; files are opened through `disk`. Returns the exit code:
// kExitSuccess; kExitError after an error (reported as one line "unbale:
// ..." on `report`) or after a warning ("unbale: warning: ...") with
// --strict; for diff, kExitError when the bale files differ and
// kExitTrouble after an error. Exhausted memory passes through.
int RunUnbaleCommand(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, Reporter& report);

// RunUnbaleCommand run as the tool "unbale" (RunTool): "unbale: write
// error: <reason>" on `err` when `out` cannot be written (exit code 1, for
// diff 2); 3 when memory runs out ("Abnormal program termination" on
// `err`). Throws nothing.
int RunUnbale(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err);

// unbale's main(): RunUnbaleCommand on the host's disk, run as the tool
// "unbale" (ToolMain). Returns the exit code.
int UnbaleMain(int argc, char** argv);

}  // namespace baler

#endif  // BALER_UNBALE_UNBALE_H
