#include "balefile/compute_id.h"
#include "dosfs/chunked_copy.h"
#include "unbale/command.h"

namespace baler {
namespace {

// The one entry that the NAME, the --id or the --entry selects; with
// --entry and a NAME or an ID, the entry at that place must be one of
// theirs. Throws UnbaleError when they select none or several.
NamedEntry ChosenEntry(const Context& context, const std::vector<TakenName>& given) {
  const Options& options = context.Given;
  const std::string what = given.empty() ? "ID " + HexId(options.Ids.empty() ? 0 : options.Ids.front())
                                         : "'" + given.front().Given + "' (ID " + HexId(given.front().ID) + ")";
  if (options.Entries.empty()) {
    const std::vector<NamedEntry> entries = SelectEntries(context, {}, given, options.Ids, {});
    if (entries.size() == 1) return entries.front();
    throw UnbaleError(what + " has " + std::to_string(entries.size()) +
                      " entries, so cat wrote no bytes: choose one with --entry N (its place in data order: " +
                      PlacesOf(entries) + "), or write them all with extract");
  }
  const NamedEntry at = SelectEntries(context, {}, {}, {}, options.Entries).front();
  if (given.empty() && options.Ids.empty()) return at;
  const std::vector<NamedEntry> entries = SelectEntries(context, {}, given, options.Ids, {});
  for (const NamedEntry& entry : entries) {
    if (entry.Position == at.Position) return entry;
  }
  throw UnbaleError("entry " + std::to_string(at.Position) + " is not one of " + what + ", so cat wrote no bytes; " +
                    (entries.size() == 1 ? "its entry is " : "its entries are ") + PlacesOf(entries));
}

}  // namespace

// The bytes of the one entry that the NAME, the --id or the --entry selects.
int CatEntry(const Context& context) {
  const Options& options = context.Given;
  std::vector<TakenName> given;
  for (const std::string& name : options.Names) given.push_back(TakeName(name, options.Settings, context.Disk));
  const BaleIndexEntry entry = ChosenEntry(context, given).Entry;
  std::vector<char> buffer(kChunk);
  CopyInChunks(entry.Size, kChunk, [&](int64_t at, std::size_t piece) {
    context.Bale.ReadPart(entry, static_cast<int32_t>(at), buffer.data(), piece);
    // A failed standard output stops the copy; the tool reports it.
    context.Out.write(buffer.data(), static_cast<std::streamsize>(piece));
    return context.Out ? piece : 0;
  });
  return kExitSuccess;
}

}  // namespace baler
