// unbale: lists, verifies, searches and extracts bale files.
#ifndef BALER_UNBALE_UNBALE_H
#define BALER_UNBALE_UNBALE_H

#include <ostream>
#include <string>
#include <vector>

namespace baler {

// `args` are the argument words with the program's own name first. Returns
// the exit code: 0, or 1 after an error, reported as one line on `err`.
int RunUnbale(const std::vector<std::string>& args, std::ostream& out, std::ostream& err);

}  // namespace baler

#endif  // BALER_UNBALE_UNBALE_H
