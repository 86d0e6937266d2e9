/*
 * Opens the bale file anew on each call, looks the name up and reads the first match.
 */
#include "assets.h"

#include <baler/bale_reader.h>

std::string LoadAsset(const std::string& path, const std::string& name, const std::string& from,
                      const std::string& to) {
  const baler::BaleReader bale = baler::BaleReader::Open(path);
  baler::NamingRules rules;
  // With an empty `from`, `to` is ignored.
  if (!from.empty()) rules.ExtensionMap.push_back(baler::MakeExtensionPair(from, to));
  const auto found = bale.FindName(name, rules);
  return found.empty() ? "<none>" : bale.Read(found[0]);
}
