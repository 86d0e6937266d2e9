// Warnings about what a run packs that its user may not have meant: files
// that share an ID, a name that fits several files differing only in case,
// and a path whose cut to 80 characters takes part of the name. Each is one
// warning of the tool's Reporter ("baler: warning: ..."); nothing else changes,
// and when there is nothing to warn about they cost no system call and no
// more than one pass over the entries.
#ifndef BALER_PACKER_WARNINGS_H
#define BALER_PACKER_WARNINGS_H

#include <set>
#include <string>
#include <vector>

#include "balefile/naming_rules.h"
#include "tool/reporter.h"

namespace baler {

class DataClass;

class Warnings {
 public:
  // Reports every later warning to `report`, which counts them; until then
  // they are dropped.
  void SendTo(Reporter& report) { report_ = &report; }

  // A note of the Reporter ("<tool>: note: <text>"); not counted among the
  // warnings. Never fails.
  void Note(const std::string& text);

  // `filename` was opened as the first of `matches` (InputFile::CaseMatches:
  // the host path opened, then the first of those passed over), and
  // `passedOver` entries were passed over in all; warns when there are
  // several, once per file opened, naming the others that `matches` holds
  // and counting the rest. Never fails.
  void CaseMatches(const std::string& filename, const std::vector<std::string>& matches, std::size_t passedOver);

  // Warns when the cut of `filename` to 80 characters takes part of its
  // name or extension, with the ID name it gives under `rules`; once per
  // name. Never fails.
  void CutPath(const std::string& filename, const NamingRules& rules);

  // Warns once for every ID that different files share; `table` holds the
  // entries sorted by ID, with their data-order Index. Files named twice
  // (the same identity, or the same name where the identity is unknown)
  // count once. Never fails.
  void SharedIds(const std::vector<DataClass*>& table, const NamingRules& rules);

 private:
  void Line(const std::string& text);
  void SharedId(std::vector<const DataClass*> alike, const NamingRules& rules);

  Reporter* report_ = nullptr;
  std::set<std::string> caseWarned_;  // host paths opened that were warned about
  std::set<std::string> cutWarned_;   // file names warned about
};

}  // namespace baler

#endif  // BALER_PACKER_WARNINGS_H
