// The exit codes of both tools.
#ifndef BALER_TOOL_EXIT_CODES_H
#define BALER_TOOL_EXIT_CODES_H

namespace baler {

inline constexpr int kExitSuccess = 0;
// An error, or (unbale diff) the bale files differ.
inline constexpr int kExitError = 1;
// unbale diff: an error, as cmp and diff report one.
inline constexpr int kExitTrouble = 2;
// Memory ran out.
inline constexpr int kExitAbnormal = 3;

}  // namespace baler

#endif  // BALER_TOOL_EXIT_CODES_H
