// The run's options, filled from the command line before the first entry is
// made and only read afterwards.
#ifndef BALER_DRIVER_RUN_SETTINGS_H
#define BALER_DRIVER_RUN_SETTINGS_H

#include <cstddef>
#include <string>
#include <vector>

namespace baler {

inline constexpr std::size_t kMaxSearchPaths = 10;
inline constexpr std::size_t kMaxSearchPathLength = 65;  // final backslash included
inline constexpr std::size_t kMaxExtensionMaps = 10;
inline constexpr std::size_t kMaxExtensionLength = 3;  // without the dot

struct ExtensionPair {
  std::string From;  // upper case, without a leading dot; may be empty
  std::string To;    // likewise, at most three characters
  bool operator==(const ExtensionPair&) const = default;
};

struct RunSettings {
  bool Quiet = false;
  bool RecordPaths = false;
  // Upper-cased directory prefixes, each ending in a backslash, in
  // command-line order.
  std::vector<std::string> SearchPaths;
  // Tried in command-line order; the first pair whose From matches wins.
  std::vector<ExtensionPair> ExtensionMap;
};

}  // namespace baler

#endif  // BALER_DRIVER_RUN_SETTINGS_H
