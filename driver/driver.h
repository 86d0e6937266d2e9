// The run from the command line to the summary, and the three levels that
// report its errors.
#ifndef BALER_DRIVER_DRIVER_H
#define BALER_DRIVER_DRIVER_H

#include <ostream>
#include <string>
#include <vector>

#include "dosfs/disk_interface.h"

namespace baler {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitError = 1;
inline constexpr int kExitAbnormal = 3;

// One run of the packer. `args` are the argument words with the program's
// own name first; warnings go to `err`, everything else to `out`. Returns 0
// (also for "--help" and "--version") or 1; exhausted memory passes through.
int RunBaler(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err);

// RunBaler, ending abnormally (exit code 3) when memory runs out: standard
// output is flushed and "Abnormal program termination" goes to `err`. When
// `out` fails (a full disk, a closed pipe), the run ends with exit code 1
// and "baler: write error: <reason>" on `err`; a bale file written in full
// by then stays. Throws nothing.
int RunProgram(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err);

}  // namespace baler

#endif  // BALER_DRIVER_DRIVER_H
