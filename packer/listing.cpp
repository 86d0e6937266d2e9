/*
 * Prints one listing row, with the name streamed outside the fixed buffer so that its length is
 * not limited.
 */
#include "packer/listing.h"

#include <cstdio>

namespace baler {

void PrintListingRow(std::ostream& out, int32_t size, int32_t id, std::string_view name, int sizeWidth) {
  char row[48];
  // The uint32_t cast keeps a negative ID at eight digits where long has 64 bits.
  const int length = std::snprintf(row, sizeof row, "%-*ld [%08lX] ", sizeWidth, static_cast<long>(size),
                                   static_cast<unsigned long>(static_cast<uint32_t>(id)));
  out.write(row, length);
  out << name << '\n';
}

}  // namespace baler
