// unbale: lists, verifies, searches and extracts bale files.
#ifndef BALER_UNBALE_UNBALE_H
#define BALER_UNBALE_UNBALE_H

#include <ostream>
#include <string>
#include <vector>

#include "dosfs/disk_interface.h"

namespace baler {

inline constexpr int kUnbaleSuccess = 0;
inline constexpr int kUnbaleError = 1;
inline constexpr int kUnbaleTrouble = 2;  // diff: an error (1 says the bale files differ)
inline constexpr int kUnbaleAbnormal = 3;

// One run of unbale. `args` are the argument words with the program's own
// name first; files are opened through `disk`. Returns the exit code: 0; 1
// after an error, reported as one line "unbale: ..." on `err`, when `out`
// cannot be written, or after a warning ("unbale: warning: ..." on `err`)
// with --strict (for diff: 1 when the bale files differ, 2 after an error); 3 when memory runs out ("Abnormal program
// termination" on `err`). Throws nothing.
int RunUnbale(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err);

}  // namespace baler

#endif  // BALER_UNBALE_UNBALE_H
