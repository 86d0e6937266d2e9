// A dry run: the control file is read and every entry made as a run makes
// it (found, measured, its ID derived, the warnings given), the bale file is
// laid out and its shared IDs looked for, but no bale file is opened, and
// every failure is reported instead of the first alone.
#ifndef BALER_PACKER_CHECK_H
#define BALER_PACKER_CHECK_H

#include <cstddef>
#include <functional>
#include <memory>

#include "dosfs/disk_interface.h"
#include "packer/message_text.h"

namespace baler {

struct RunContext;

struct CheckResult {
  std::size_t Names = 0;     // read from the control file
  std::size_t Failures = 0;  // each of which would end a run
};

// Checks the control file `name` as ReadControlFile reads it (`opened`
// where the caller has it open) and hands every failure to `failed`, in the
// control file's order: an entry's ("Could not find source file '<name>'"
// with the reasons in its note, "Source file '<name>' is too large (2 GiB
// or more)", ...), then one "Too many source files (at most 16383)" for all
// the names beyond the limit, and "Bale file would be too large (2 GiB or
// more)"; a failure to open or read the control file ends the check.
// Warnings go where the run's go. Opens sources only to measure them.
// Throws std::bad_alloc.
CheckResult CheckControlFile(RunContext& run, const char* name, bool quiet, bool recordPaths,
                             std::unique_ptr<InputFile> opened, const std::function<void(const MessageText&)>& failed);

}  // namespace baler

#endif  // BALER_PACKER_CHECK_H
