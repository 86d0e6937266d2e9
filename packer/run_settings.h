// The run's options, filled from the command line before the first entry is
// made and only read afterwards. The naming rules (RecordPaths and
// ExtensionMap) are those a reader of the bale file needs too.
#ifndef BALER_PACKER_RUN_SETTINGS_H
#define BALER_PACKER_RUN_SETTINGS_H

#include <cstddef>
#include <string>
#include <vector>

#include "balefile/naming_rules.h"

namespace baler {

inline constexpr std::size_t kMaxSearchPaths = 10;
inline constexpr std::size_t kMaxSearchPathLength = 65;  // final backslash included

struct RunSettings : NamingRules {
  bool Quiet = false;
  // Upper-cased directory prefixes, each ending in a backslash, in
  // command-line order.
  std::vector<std::string> SearchPaths;
  // The control file's names are separated by NUL bytes, not whitespace
  // ("--null").
  bool NulSeparated = false;
};

}  // namespace baler

#endif  // BALER_PACKER_RUN_SETTINGS_H
