// The one bisection of an index in ascending signed order of ID, inside the
// library: the first element whose ID is not below `id`, and the run of
// entries of that ID from there.
#ifndef BALER_BALEFILE_INDEX_SEARCH_H
#define BALER_BALEFILE_INDEX_SEARCH_H

#include <algorithm>
#include <cstddef>
#include <cstdint>

#include "bale_reader.h"

namespace baler {

// `idOf(element)` is the element's ID; `count` elements from `first`.
template <typename T, typename IdOf>
const T* FirstNotBelow(const T* first, std::size_t count, int32_t id, IdOf idOf) {
  return std::lower_bound(first, first + count, id, [&](const T& e, int32_t wanted) { return idOf(e) < wanted; });
}

// The entries of `id` from `first`, the first not below it, on: those of
// one ID stand next to each other, and are few.
inline EntryRange RunOf(const BaleIndexEntry* first, const BaleIndexEntry* end, int32_t id) {
  const BaleIndexEntry* last = first;
  while (last != end && last->ID == id) ++last;
  return {first, last};
}

}  // namespace baler

#endif  // BALER_BALEFILE_INDEX_SEARCH_H
