/*
 * Tries a whole control file without copying anything: ReadControlFile makes the entries, while a
 * handler set in the run takes each entry's failure so that the reading goes on past it. The
 * entries made are then laid out and indexed. A failure of the reading itself ends the check
 * before those two steps.
 */
#include "packer/check.h"

#include <utility>
#include <vector>

#include "packer/bale_writer.h"
#include "packer/control_file.h"
#include "packer/data_class.h"
#include "packer/run_context.h"

namespace baler {

CheckResult CheckControlFile(RunContext& run, const char* name, bool quiet, bool recordPaths,
                             std::unique_ptr<InputFile> opened, const std::function<void(const MessageText&)>& failed) {
  CheckResult result;
  run.Sources = MeasuredSources(0);  // nothing is copied: no source stays open
  std::size_t beyondLimit = 0;
  run.EntryFailed = [&](const MessageText& failure) {
    ++result.Names;
    if (failure.Kind() == MessageKind::TooManySources) {
      ++beyondLimit;
      return;
    }
    ++result.Failures;
    failed(failure);
  };
  try {
    ReadControlFile(run, name, quiet, recordPaths, std::move(opened));
  } catch (const MessageText& failure) {  // the control file itself
    run.EntryFailed = nullptr;
    result.Names += static_cast<std::size_t>(run.Registry.Count);
    ++result.Failures;
    failed(failure);
    return result;
  }
  run.EntryFailed = nullptr;
  // The handler counted the names that failed; those that became entries are added here, so three
  // names with one missing give 1 + 2 = 3.
  result.Names += static_cast<std::size_t>(run.Registry.Count);
  if (beyondLimit > 0) {
    ++result.Failures;
    failed(MessageText(MessageKind::TooManySources, TooManySourcesText(),
                       "the control file holds " + WithThousands(result.Names) + " names"));
  }
  if (run.Registry.Count == 0) return result;
  try {
    LayOutEntries(run.Registry);
  } catch (const MessageText& failure) {
    ++result.Failures;
    failed(failure);
  }
  IndexOrder(run);  // warns of the shared IDs
  return result;
}

}  // namespace baler
