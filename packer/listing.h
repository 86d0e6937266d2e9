// The listing's format, as both tools print it: two heading lines, then one
// row per entry with its size, its ID in hexadecimal and a name.
#ifndef BALER_PACKER_LISTING_H
#define BALER_PACKER_LISTING_H

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace baler {

inline constexpr std::string_view kListingHeading =
    "size      CRC       Filename\n"
    "------    --------  -------------------------\n";

// The ID as 8 upper-case hexadecimal digits.
std::string HexId(int32_t id);

// One row: the size left-aligned in at least 8 columns, the ID between
// brackets, then `name` and a line feed.
void PrintListingRow(std::ostream& out, int32_t size, int32_t id, std::string_view name);

}  // namespace baler

#endif  // BALER_PACKER_LISTING_H
