#include <cstdio>

#include "balefile/compute_id.h"
#include "balefile/id_name.h"
#include "packer/listing.h"
#include "unbale/command.h"

namespace baler {

int FindNames(const Context& context) {
  int status = 0;
  context.Out << "CRC         offset    size      Filename\n"
                 "----------  --------  --------  -------------------------\n";
  for (const std::string& name : context.Given.Names) {
    const IdName idName = IdNameOf(name, context.Given.Settings);
    const int32_t id = ComputeId(idName.View());
    const std::span<const BaleIndexEntry> found = context.Bale.Find(id);
    if (found.empty()) {
      context.Err << "unbale: no entry for '" << name << "' (ID " << HexId(id) << ")\n";
      status = 1;
    }
    for (const BaleIndexEntry& e : found) {
      char row[48];
      std::snprintf(row, sizeof row, "[%s]  %-8ld  %-8ld  ", HexId(e.ID).c_str(), static_cast<long>(e.Offset),
                    static_cast<long>(e.Size));
      context.Out << row << idName.View() << "\n";
    }
  }
  return status;
}

}  // namespace baler
