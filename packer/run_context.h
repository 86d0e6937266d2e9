// Everything one run shares: the disk, standard output, the settings, the
// entry registry and its measured sources, the warnings, the bale file's
// total size and the copy's number of reader threads. A fresh context is a fresh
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
#include "packer/warnings.h"

namespace baler {

// Threads that read besides the writer: enough to keep a disk busy with
// requests and to spread the cost of many small files (large ones get
// fewer, see ReadersFor). 16,000 files of one folder, against 4: 0.92 of
// the time warm (60 runs in turn), 120 ms against 139 cold (11); over
// 1,000 folders the same; 8 took 125 ms cold.
inline constexpr std::size_t kDefaultReaders = 6;
// Measuring threads by default: the opens of many small files spread this
// far before they contend in the kernel.
inline constexpr std::size_t kMeasuringThreads = 8;

struct RunContext {
  RunContext(DiskInterface& disk, std::ostream& out) : Disk(disk), Out(out), Sources(disk.InputsThatMayStayOpen()) {}

  DiskInterface& Disk;
  std::ostream& Out;
  RunSettings Settings;
  // Before the registry, whose entries take their rows away as they go.
  MeasuredSources Sources;
  EntryRegistry Registry;
  // Dropped unless sent somewhere (baler sends them to standard error).
  Warnings Warn;
  // Set by the writer alone: the data area's length, then the bale file's.
  int32_t TotalSize = 0;
  // How many threads read sources for the copy besides the writer; 0 has
  // the writer read every source itself, one after the other (the
  // reference the threaded copy is held to).
  std::size_t Readers = kDefaultReaders;
  // How many threads open and measure the sources ahead of the entries made
  // from them (0: one source after the other, the reference).
  std::size_t MeasuringThreads = kMeasuringThreads;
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
