#include <cstdio>

#include "packer/listing.h"
#include "unbale/command.h"

namespace baler {

int FindNames(const Context& context) {
  int status = 0;
  context.Out << "CRC         offset    size      Filename\n"
                 "----------  --------  --------  -------------------------\n";
  for (const std::string& name : context.Given.Names) {
    const TakenName taken = TakeName(name, context.Given.Settings, context.Disk);
    const int32_t id = taken.ID;
    const std::span<const BaleIndexEntry> found = context.Bale.Find(id);
    if (found.empty()) {
      context.Err << "unbale: no entry for '" << name << "' (ID " << HexId(id) << ")\n";
      status = 1;
    }
    for (const BaleIndexEntry& e : found) {
      char row[48];
      std::snprintf(row, sizeof row, "[%s]  %-8ld  %-8ld  ", HexId(e.ID).c_str(), static_cast<long>(e.Offset),
                    static_cast<long>(e.Size));
      context.Out << row << taken.IdName << "\n";
    }
  }
  return status;
}

}  // namespace baler
