#include "dosfs/chunked_copy.h"
#include "packer/listing.h"
#include "unbale/command.h"

namespace baler {

// The bytes of the one entry that the NAME or the --id selects.
int CatEntry(const Context& context) {
  const Options& options = context.Given;
  std::vector<TakenName> given;
  for (const std::string& name : options.Names) given.push_back(TakeName(name, options.Settings, context.Disk));
  const std::vector<NamedEntry> entries = SelectEntries(context, {}, given);
  if (entries.size() != 1) {
    const std::string what = given.empty() ? "ID " + HexId(options.Ids.front())
                                           : "'" + given.front().Given + "' (ID " + HexId(given.front().ID) + ")";
    throw UnbaleError(what + " has " + std::to_string(entries.size()) +
                      " entries; cat writes one (extract writes them all)");
  }
  const BaleIndexEntry& entry = entries.front().Entry;
  std::vector<char> buffer(kChunk);
  CopyInChunks(entry.Size, kChunk, [&](int64_t at, std::size_t piece) {
    context.Bale.ReadPart(entry, static_cast<int32_t>(at), buffer.data(), piece);
    context.Out.write(buffer.data(), static_cast<std::streamsize>(piece));
    if (!context.Out) throw UnbaleError("cannot write standard output");
    return piece;
  });
  return 0;
}

}  // namespace baler
