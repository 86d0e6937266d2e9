// The run from the command line to the summary, and the one place that
// turns its errors into their lines.
#ifndef BALER_DRIVER_DRIVER_H
#define BALER_DRIVER_DRIVER_H

#include <cstddef>
#include <ostream>
#include <string>
#include <vector>

#include "dosfs/disk_interface.h"
#include "packer/run_context.h"
#include "tool/reporter.h"

namespace baler {

// One run of the packer. `args` are the argument words with the program's
// own name first; warnings go to `report`, everything else to `out`; the
// copy uses at most `readers` reader threads (0: the one-at-a-time
// reference, which every run must equal: no reader and no source opened
// ahead). Returns kExitSuccess (also for
// "--help" and "--version") or kExitError; exhausted memory passes through.
int RunBaler(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, Reporter& report,
             std::size_t readers = kDefaultReaders);

// RunBaler run as the tool "baler" (RunTool): exit code 3 when memory runs
// out, and 1 with "baler: write error: <reason>" on `err` when `out` fails
// (a full disk, a closed pipe); a bale file written in full by then stays.
// Throws nothing.
int RunProgram(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err,
               std::size_t readers = kDefaultReaders);

// baler's main(): RunBaler on the host's disk, run as the tool "baler"
// (ToolMain). Returns the exit code.
int BalerMain(int argc, char** argv);

}  // namespace baler

#endif  // BALER_DRIVER_DRIVER_H
