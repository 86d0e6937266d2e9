/*
 * Suggests other name settings when fewer than half of the names match the index. The names are
 * counted under the given settings, then under one or three variants, and the variant with the
 * most matches goes into a note.
 */
#include <algorithm>
#include <unordered_set>

#include "unbale/command.h"

namespace baler {

namespace {

std::size_t Matching(const Context& context, const std::vector<std::string>& names, const RunSettings& settings) {
  std::unordered_set<int32_t> ids;
  for (const BaleIndexEntry& entry : context.Bale.Index()) ids.insert(entry.ID);
  std::size_t matching = 0;
  // The set makes count 0 or 1, so entries sharing an ID cannot push the result above the number
  // of names; a repeated name counts again.
  for (const std::string& name : names) matching += ids.count(TakeName(name, settings, context.Disk).ID);
  return matching;
}

}  // namespace

void HintOtherSettings(const Context& context, const std::vector<std::string>& names) {
  const RunSettings& given = context.Given.Settings;
  const std::size_t matched = Matching(context, names, given);
  if (names.empty() || matched * 2 >= names.size()) return;
  // The other -s setting, the run without its -e pairs, and both.
  struct Other {
    RunSettings Settings;
    std::string Said;
  };
  const std::string paths = given.RecordPaths ? "without -s" : "with -s";
  std::vector<Other> others;
  others.push_back({given, paths});
  others.back().Settings.RecordPaths = !given.RecordPaths;
  if (!given.ExtensionMap.empty()) {
    others.push_back({given, "without the -e pairs"});
    others.back().Settings.ExtensionMap.clear();
    // Copies the variant just added, whose pairs are already cleared, so only RecordPaths is left
    // to flip.
    others.push_back({others.back().Settings, paths + " and without the -e pairs"});
    others.back().Settings.RecordPaths = !given.RecordPaths;
  }
  std::size_t best = matched;
  const Other* chosen = nullptr;
  for (const Other& other : others) {
    const std::size_t matching = Matching(context, names, other.Settings);
    // A tie keeps the earlier variant, so changing both settings is suggested only when it beats
    // either change alone.
    if (matching > best) {
      best = matching;
      chosen = &other;
    }
  }
  const std::string total = WithThousands(names.size());
  if (chosen != nullptr) {
    context.Report.Note(WithThousands(matched) + " of " + total + " names match an entry; packed " + chosen->Said +
                        "? " + WithThousands(best) + " of " + total + " names match " + chosen->Said);
  } else if (matched == 0 && names.size() > 1) {
    context.Report.Note("none of the " + total + " names match an entry, nor " + others.front().Said +
                        (others.size() > 1 ? " or without the -e pairs" : ""));
  }
}

}  // namespace baler
