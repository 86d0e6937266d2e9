// Everything one run shares: the disk, standard output, the settings, the
// entry registry and its measured sources, the warnings, the bale file's
// total size and the tuning of its parallel work. A fresh context is a fresh
// run, so nothing carries over from one run (or test) to the next.
#ifndef BALER_PACKER_RUN_CONTEXT_H
#define BALER_PACKER_RUN_CONTEXT_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dosfs/disk_interface.h"
#include "packer/data_class.h"
#include "packer/measured_sources.h"
#include "packer/message_text.h"
#include "packer/run_settings.h"
#include "packer/sources_ahead.h"
#include "packer/tuning.h"
#include "packer/warnings.h"

namespace baler {

// The copy's readers by default (see Tuning).
inline constexpr std::size_t kDefaultReaders = Tuning{}.Readers;

struct RunContext {
  RunContext(DiskInterface& disk, std::ostream& out)
      : Disk(disk), Out(out), Sources(SourcesThatMayStayOpen(disk.Limits(kWantedHandles))) {}

  DiskInterface& Disk;
  std::ostream& Out;
  RunSettings Settings;
  // Before the registry, whose entries take their rows away as they go.
  MeasuredSources Sources;
  EntryRegistry Registry{Sources};
  // Dropped unless sent somewhere (baler sends them to standard error).
  Warnings Warn;
  // Set by the writer alone: the data area's length, then the bale file's.
  int32_t TotalSize = 0;
  // The threads and sizes of the parallel work (Readers 0 and
  // MeasuringThreads 0: the one-at-a-time reference).
  Tuning Tune;
  // The order the measuring threads open the sources in, instead of the
  // one chosen from measured time (see ChooseOpenOrder): for tests.
  std::optional<OpenOrder> AheadOrder;
  // Whether the entries note where their files were found, and those host
  // paths (InputFile::HostPath, else the name as found) in the order the
  // entries were made: for a dependency file.
  bool RecordFoundPaths = false;
  std::vector<std::string> FoundPaths;
  // Where candidate paths are built, reused from name to name.
  std::string CandidatePath;
  // Set for a dry run: an entry that cannot be made is reported here and
  // the control file is read on; unset, its failure ends the run.
  std::function<void(const MessageText&)> EntryFailed;
};

}  // namespace baler

#endif  // BALER_PACKER_RUN_CONTEXT_H
