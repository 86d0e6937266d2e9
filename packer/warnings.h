// Warnings about what a run packs that its user may not have meant: files
// that share an ID, a name that fits several files differing only in case,
// a path whose cut to 80 characters takes part of the name, a listed name
// that a NUL byte ends, and a file that reports a size of 0 bytes but has
// bytes to read. Each is one
// warning of the tool's Reporter ("baler: warning: ..."); nothing else changes,
// and when there is nothing to warn about they cost no system call and no
// more than one pass over the entries.
#ifndef BALER_PACKER_WARNINGS_H
#define BALER_PACKER_WARNINGS_H

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "balefile/naming_rules.h"
#include "dosfs/parallel.h"
#include "tool/reporter.h"

namespace baler {

class DataClass;
class MeasuredSources;

class Warnings {
 public:
  Warnings() = default;
  Warnings(const Warnings&) = delete;
  Warnings& operator=(const Warnings&) = delete;
  // Waits for the warnings worked out aside (SharedIdsAside) and drops them.
  ~Warnings();

  // Reports every later warning to `report`, which counts them; until then
  // they are dropped.
  void SendTo(Reporter& report) { report_ = &report; }

  // A note of the Reporter ("<tool>: note: <text>"), after the warnings
  // worked out aside (Settle); not counted among the warnings. Throws
  // std::bad_alloc only as Settle does.
  void Note(const std::string& text);

  // `filename` was opened as the first of `matches` (InputFile::CaseMatches:
  // the host path opened, then the first of those passed over), and
  // `passedOver` entries were passed over in all; warns when there are
  // several, once per file opened, naming the others that `matches` holds
  // and counting the rest. Never fails.
  void CaseMatches(const std::string& filename, const std::vector<std::string>& matches, std::size_t passedOver);

  // Warns when the cut of `filename` (its name as listed from `listedAt`,
  // after a search path) to 80 characters takes part of its name or
  // extension, with the ID name it gives under `rules`; once per name. Never
  // fails.
  void CutPath(const std::string& filename, std::size_t listedAt, const NamingRules& rules);

  // Warns that the listed name `name` was ended by a NUL byte, so that the
  // bytes after it in its run, `unread`, are not read. Never fails but for
  // memory.
  void NulByte(const std::string& name, const std::string& unread);

  // Warns that `filename` reports a size of 0 bytes although it has bytes
  // to read (InputFile::ZeroSizeHoldsData): its entry is empty. Once per
  // name. Never fails.
  void ZeroSize(const std::string& filename);

  // Warns once for every ID that different files share; `table` holds the
  // entries sorted by ID, with their data-order Index. Files named twice
  // (the same identity as `sources` measured it, or the same name where the
  // identity is unknown) count once. Where IDs are shared and `rules` leave the paths out, also
  // counts the IDs that would be shared with them in (a second hash of each
  // name, no disk access). Throws std::bad_alloc.
  void SharedIds(const std::vector<DataClass*>& table, const MeasuredSources& sources, const NamingRules& rules);

  // SharedIds worked out on a thread of its own while the caller goes on
  // (the copy), its lines written only by Settle, which every later
  // warning and note waits for: the lines and their place among the others
  // are those of SharedIds. `table`, the entries and what `sources`
  // measured must stay as they are until Settle (the files kept open may be
  // taken). Where no thread can be started, it is SharedIds. With
  // `writeWhenDone`, the thread writes the lines itself once they are all
  // worked out, for a caller that writes nothing to either stream until
  // Settle (baler -q during the copy): the lines and their place stay the
  // same, and Settle has only to wait for them. Throws std::bad_alloc.
  void SharedIdsAside(const std::vector<DataClass*>& table, const MeasuredSources& sources, const NamingRules& rules,
                      bool writeWhenDone = false);

  // Waits for the warnings worked out aside and writes them, together;
  // nothing when there are none. Throws std::bad_alloc where working them
  // out ran out of memory (they are then dropped).
  void Settle();

  // What the warnings came to, for one line after them: "854 IDs are
  // shared by 1,712 files, 152 paths were cut at 80 characters, 8 names fit
  // several files, 2 files report a size of 0 bytes" (the parts that are
  // not 0), then, where -s would leave
  // fewer IDs shared, "; with -s, 298 IDs would be shared". Empty when there
  // was no such warning. Throws std::bad_alloc.
  std::string Summary() const;

 private:
  void Line(const std::string& text);
  // Writes the lines worked out aside, together, and clears them. Never
  // fails.
  void WriteAsideLines();
  // The lines of SharedIds, into `lines`.
  void WorkOutSharedIds(const std::vector<DataClass*>& table, const MeasuredSources& sources, const NamingRules& rules,
                        std::vector<std::string>& lines);
  void SharedId(std::vector<const DataClass*> alike, const MeasuredSources& sources, const NamingRules& rules,
                std::vector<std::string>& lines);
  // How many IDs of `table` would be shared with -s; `shared` of them are
  // shared without.
  void CountSharedWithPaths(const std::vector<DataClass*>& table, const MeasuredSources& sources,
                            const NamingRules& rules, std::size_t shared);

  Reporter* report_ = nullptr;
  std::size_t sharedIds_ = 0;     // IDs that different files share
  std::size_t sharingFiles_ = 0;  // the files that share them
  std::size_t cutPaths_ = 0;
  std::size_t caseNames_ = 0;  // names that fit several files
  std::size_t zeroSized_ = 0;  // names of files that report 0 bytes but hold more
  // With the paths in the ID names: IDs that would be shared; unknown
  // (SIZE_MAX) where not worked out.
  std::size_t sharedWithPaths_ = SIZE_MAX;
  std::set<std::string> caseWarned_;  // host paths opened that were warned about
  std::set<std::string> cutWarned_;   // file names warned about
  std::set<std::string> zeroWarned_;  // file names warned about
  // SharedIdsAside's thread, the lines it leaves and how it failed. Until
  // it is joined, only it touches them and the counts of shared IDs.
  HelperThread aside_;
  std::vector<std::string> asideLines_;
  std::exception_ptr asideFailure_;
  // The aside's work done again by the caller, from the counts before it.
  std::function<void()> asideRedo_;
};

}  // namespace baler

#endif  // BALER_PACKER_WARNINGS_H
