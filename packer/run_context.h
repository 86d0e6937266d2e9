// Everything one run shares: the disk, standard output, the settings, the
// entry registry, the warnings and the bale file's total size. A fresh context is a fresh
// run, so nothing carries over from one run (or test) to the next.
#ifndef BALER_PACKER_RUN_CONTEXT_H
#define BALER_PACKER_RUN_CONTEXT_H

#include <cstddef>
#include <cstdint>
#include <ostream>
#include <string>

#include "dosfs/disk_interface.h"
#include "packer/data_class.h"
#include "packer/run_settings.h"
#include "packer/warnings.h"

namespace baler {

struct RunContext {
  RunContext(DiskInterface& disk, std::ostream& out)
      : Disk(disk), Out(out), SourcesToKeepOpen(disk.InputsThatMayStayOpen()) {}

  DiskInterface& Disk;
  std::ostream& Out;
  RunSettings Settings;
  EntryRegistry Registry;
  // Dropped unless sent somewhere (baler sends them to standard error).
  Warnings Warn;
  // Set by the writer alone: the data area's length, then the bale file's.
  int32_t TotalSize = 0;
  // How many more sources may stay open from their measuring to their copy;
  // the others are opened again for it.
  std::size_t SourcesToKeepOpen;
  // Where candidate paths are built, reused from name to name.
  std::string CandidatePath;
};

}  // namespace baler

#endif  // BALER_PACKER_RUN_CONTEXT_H
