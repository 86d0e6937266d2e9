// The ID of a text: one rotate-left-by-one-and-add step per 4-byte chunk,
// each chunk read little-endian, the last one padded with zero bytes.
#ifndef BALER_BALEFILE_COMPUTE_ID_H
#define BALER_BALEFILE_COMPUTE_ID_H

#include <cstdint>
#include <string>
#include <string_view>

#include "export.h"

namespace baler {

BALER_READER_API int32_t ComputeId(const char* text, uint32_t length);

inline int32_t ComputeId(std::string_view text) { return ComputeId(text.data(), static_cast<uint32_t>(text.size())); }

// The ID as it is shown: 8 upper-case hexadecimal digits. Throws
// std::bad_alloc only.
BALER_READER_API std::string HexId(int32_t id);

}  // namespace baler

#endif  // BALER_BALEFILE_COMPUTE_ID_H
