/*
 * Hashes the given names to IDs and prints the index rows under them; a name without an entry is
 * reported and the loop goes on.
 */
#include "balefile/compute_id.h"
#include "unbale/command.h"

namespace baler {

int FindNames(const Context& context) {
  int status = kExitSuccess;
  context.Out << IndexHeading("Filename", 25);
  for (const std::string& name : context.Given.Names) {
    const TakenName taken = TakeName(name, context.Given.Settings, context.Disk);
    const int32_t id = taken.ID;
    const EntryRange found = context.Bale.Find(id);
    if (found.empty()) {
      context.Report.Error("no entry for '" + name + "' (ID " + HexId(id) + ")");
      status = kExitError;
    }
    // One ID can cover several entries, so one name may print several rows.
    for (const BaleIndexEntry& e : found) context.Out << IndexRow(e) << taken.IdName << "\n";
  }
  if (status != kExitSuccess) HintOtherSettings(context, context.Given.Names);
  return status;
}

}  // namespace baler
