// The one loop that moves a known number of bytes a piece at a time.
#ifndef BALER_DOSFS_CHUNKED_COPY_H
#define BALER_DOSFS_CHUNKED_COPY_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace baler {

// Calls `step(at, piece)` for consecutive pieces of at most `chunk` bytes
// that cover [0, size), `at` counted from 0. `step` returns how many bytes
// of the piece it moved (at most `piece`); the loop goes on after them and
// stops early when a step moves none. Returns the number of bytes moved,
// `size` unless a step stopped the loop. Whatever `step` throws passes on.
template <class Step>
int64_t CopyInChunks(int64_t size, std::size_t chunk, Step&& step) {
  int64_t at = 0;
  while (at < size) {
    const std::size_t piece = static_cast<std::size_t>(std::min<int64_t>(size - at, static_cast<int64_t>(chunk)));
    const std::size_t moved = step(at, piece);
    if (moved == 0) break;
    at += static_cast<int64_t>(moved);
  }
  return at;
}

}  // namespace baler

#endif  // BALER_DOSFS_CHUNKED_COPY_H
