// The "-i" and "-e" options, read the same way by every tool that takes them.
#ifndef BALER_PACKER_OPTIONS_H
#define BALER_PACKER_OPTIONS_H

#include <string_view>

#include "packer/run_settings.h"

namespace baler {

// Adds the search path `text` (what follows "-i"), upper-cased and ending in
// a backslash. Throws MessageText "Too many paths specified", "No path
// specified" or "Path too long" (its note gives the limit and suggests a
// relative path).
void AddSearchPath(RunSettings& settings, std::string_view text);

// Adds the pair `text` (what follows "-e": "<from>=<to>"). Throws
// MessageText "Too many extensions specified", "No source extension
// specified", "No target extension specified" or "Target extension too
// long".
void AddExtensionPair(RunSettings& settings, std::string_view text);

}  // namespace baler

#endif  // BALER_PACKER_OPTIONS_H
