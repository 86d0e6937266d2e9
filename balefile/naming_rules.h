// The rules under which a packing run turns file names into IDs: the
// extension substitutions ("-e") and whether drive and directory stay in the
// ID name ("-s"). A program that looks entries up by name needs the rules of
// the run that wrote the bale file.
#ifndef BALER_BALEFILE_NAMING_RULES_H
#define BALER_BALEFILE_NAMING_RULES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "export.h"

namespace baler {

inline constexpr std::size_t kMaxExtensionMaps = 10;
inline constexpr std::size_t kMaxExtensionLength = 3;  // without the dot

struct ExtensionPair {
  std::string From;  // upper case, without a leading dot; may be empty
  std::string To;    // likewise, at most three characters
};

inline bool operator==(const ExtensionPair& a, const ExtensionPair& b) { return a.From == b.From && a.To == b.To; }
inline bool operator!=(const ExtensionPair& a, const ExtensionPair& b) { return !(a == b); }

// The pair as a user writes it ("bmp" or ".bmp", in any case) in the stored
// form: upper-cased, one leading dot dropped. Never fails; a To longer than
// three characters is cut to three where the ID name is made.
BALER_READER_API ExtensionPair MakeExtensionPair(std::string_view from, std::string_view to);

struct NamingRules {
  // The ID name keeps the drive and directory.
  bool RecordPaths = false;
  // Tried in order; the first pair whose From matches the extension wins.
  std::vector<ExtensionPair> ExtensionMap;
};

}  // namespace baler

#endif  // BALER_BALEFILE_NAMING_RULES_H
