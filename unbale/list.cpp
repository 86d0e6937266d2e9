#include <cstdio>

#include "packer/listing.h"
#include "unbale/command.h"

namespace baler {

int ListEntries(const Context& context) {
  std::ostream& out = context.Out;
  if (!context.Given.ControlFile) {
    out << "CRC         offset    size\n"
           "----------  --------  --------\n";
    for (const BaleIndexEntry& e : context.Bale.Index()) {
      char row[48];
      std::snprintf(row, sizeof row, "[%s]  %-8ld  %ld\n", HexId(e.ID).c_str(), static_cast<long>(e.Offset),
                    static_cast<long>(e.Size));
      out << row;
    }
    return 0;
  }
  const std::map<int32_t, std::string> names = IdNamesOf(context.Given, context.Disk);
  out << kListingHeading;
  for (const BaleIndexEntry& e : DataOrder(context.Bale)) {
    auto name = names.find(e.ID);
    PrintListingRow(out, e.Size, e.ID, name != names.end() ? name->second : "-");
  }
  return 0;
}

}  // namespace baler
