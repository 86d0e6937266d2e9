// How text mode reads a file, on every host: carriage returns are dropped
// and the text ends at the first Ctrl-Z byte.
#ifndef BALER_DOSFS_TEXT_FILTER_H
#define BALER_DOSFS_TEXT_FILTER_H

#include <cstddef>

namespace baler {

// Drops carriage returns from the `size` bytes at `text` and ends them at the
// first Ctrl-Z, in place. Returns the number of bytes kept; sets `ended` when
// a Ctrl-Z was met. Never throws.
inline std::size_t FilterDosText(char* text, std::size_t size, bool& ended) {
  constexpr char kCarriageReturn = '\r';
  constexpr char kCtrlZ = '\x1A';
  std::size_t kept = 0;
  for (std::size_t i = 0; i < size; ++i) {
    const char c = text[i];
    if (c == kCarriageReturn) continue;
    if (c == kCtrlZ) {
      ended = true;
      break;
    }
    text[kept++] = c;
  }
  return kept;
}

}  // namespace baler

#endif  // BALER_DOSFS_TEXT_FILTER_H
