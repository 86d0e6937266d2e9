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

// The same heading and rows with the size in 10 columns, so that any size
// an entry can have (up to 2,147,483,647) keeps the columns aligned.
inline constexpr std::string_view kWideListingHeading =
    "size        CRC       Filename\n"
    "----------  --------  -------------------------\n";
inline constexpr int kListingSizeWidth = 8;
inline constexpr int kWideListingSizeWidth = 10;

// One row: the size left-aligned in at least `sizeWidth` columns, the ID
// between brackets, then `name` and a line feed.
void PrintListingRow(std::ostream& out, int32_t size, int32_t id, std::string_view name,
                     int sizeWidth = kListingSizeWidth);

}  // namespace baler

#endif  // BALER_PACKER_LISTING_H
