/*
 * Hashes a text to a 32-bit ID and prints an ID as text, working on unsigned values so that shifts
 * and wrapping sums are well defined.
 */
#include "compute_id.h"

#include <cstdio>

namespace baler {
namespace {

uint32_t Chunk(const unsigned char* bytes, uint32_t count) {
  uint32_t word = 0;
  for (uint32_t i = 0; i < count; ++i) word |= static_cast<uint32_t>(bytes[i]) << (8 * i);
  return word;
}

constexpr uint32_t RotateLeftOne(uint32_t h) { return (h << 1) | (h >> 31); }

}  // namespace

int32_t ComputeId(const char* text, uint32_t length) {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text);
  uint32_t h = 0;
  while (length > 0) {
    const uint32_t count = length < 4 ? length : 4;
    h = RotateLeftOne(h) + Chunk(bytes, count);
    bytes += count;
    length -= count;
  }
  return static_cast<int32_t>(h);
}

std::string HexId(int32_t id) {
  char text[9];
  // Without the step through uint32_t, a negative ID would be sign-extended to 16 digits where
  // long has 64 bits.
  std::snprintf(text, sizeof text, "%08lX", static_cast<unsigned long>(static_cast<uint32_t>(id)));
  return text;
}

}  // namespace baler
