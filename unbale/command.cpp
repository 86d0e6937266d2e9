/*
 * Opens bale files and matches names to their entries. Control names pass through TakeName, which
 * gives each the ID that entries are compared by. NameEntries puts the index into data order and
 * attaches the control names, by place when they line up and by ID otherwise; SelectEntries then
 * narrows that list by name, ID or place. The resulting entries point into the caller's name
 * lists, so those lists must outlive them and must not be changed meanwhile.
 */
#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <utility>

#include "balefile/compute_id.h"
#include "balefile/id_name.h"
#include "packer/control_names.h"
#include "packer/message_text.h"
#include "packer/source_lookup.h"
#include "unbale/command.h"

namespace baler {
namespace {

// The bytes of a bale file opened through the file layer.
class DiskSource final : public ByteSource {
 public:
  DiskSource(std::unique_ptr<InputFile> file, int64_t size) : file_(std::move(file)), size_(size) {}
  int64_t Size() const override { return size_; }
  void ReadAt(int64_t offset, void* buffer, std::size_t size) const override {
    auto* bytes = static_cast<char*>(buffer);
    // Repeats until the whole size is read, as a single read may stop short; the error code comes
    // with the result, not from errno.
    while (size > 0) {
      const ReadResult got = file_->ReadAt(bytes, size, offset);
      if (got.Bytes < 0) throw BaleFileError("cannot read: " + std::generic_category().message(got.Error));
      // A read of no bytes would otherwise repeat forever.
      if (got.Bytes == 0) throw BaleFileError("cannot read: the file shrank");
      bytes += got.Bytes;
      offset += got.Bytes;
      size -= static_cast<std::size_t>(got.Bytes);
    }
  }

 private:
  std::unique_ptr<InputFile> file_;
  int64_t size_;
};

}  // namespace

BaleReader OpenBale(DiskInterface& disk, const std::string& name) {
  OpenedInput opened = disk.OpenForReading(name, OpenMode::Binary);
  if (!opened.File) {
    const int error = opened.Error;
    if (error == EISDIR || error == EINVAL) throw BaleFileError(name + ": not a regular file");
    // A failure that carries no code is reported as ENOENT, so the message never gives "success"
    // as the reason.
    throw BaleFileError(name + ": cannot open: " + std::generic_category().message(error != 0 ? error : ENOENT));
  }
  const SeekResult size = opened.File->SeekEnd();
  if (size.End < 0) throw BaleFileError(name + ": cannot read: " + std::generic_category().message(size.Error));
  return BaleReader(std::make_unique<DiskSource>(std::move(opened.File), size.End), name);
}

// Looks the name up as a source first and makes the key from what was found, while Given keeps the
// user's spelling for messages. The subtraction yields the length by which the found name exceeds
// the given one; it is unsigned, so the found name must not be the shorter.
TakenName TakeName(const std::string& name, const RunSettings& settings, DiskInterface& disk) {
  const std::string found = SourceName(disk, settings, name);
  const NameKey key = KeyOf(found, found.size() - name.size(), settings);
  return {name, std::string(key.Name.View()), key.ID()};
}

// ControlFile must be set, since it is dereferenced unchecked; the same holds for OpenControlFile.
// ReadControlNames returns early when it is not.
std::string ControlFileShown(const Options& options) {
  return *options.ControlFile == "-" ? "standard input" : "control file '" + *options.ControlFile + "'";
}

std::unique_ptr<InputFile> OpenControlFile(const Options& options, DiskInterface& disk) {
  OpenedInput opened = *options.ControlFile == "-" ? disk.OpenStandardInput(OpenMode::Text)
                                                   : disk.OpenForReading(*options.ControlFile, OpenMode::Text);
  if (!opened.File) {
    throw UnbaleError("cannot open " + ControlFileShown(options) + ": " +
                      std::generic_category().message(opened.Error != 0 ? opened.Error : ENOENT));
  }
  return std::move(opened.File);
}

// Returns the names in file order with duplicates kept, because LinesUp compares them with the
// entries by place. Without a control file the list is empty.
std::vector<TakenName> ReadControlNames(const Options& options, DiskInterface& disk) {
  std::vector<TakenName> names;
  if (!options.ControlFile) return names;
  const std::unique_ptr<InputFile> file = OpenControlFile(options, disk);
  ControlNames control(*file, options.Settings.NulSeparated);
  try {
    for (std::string name; control.Next(name);) {
      // Checked before the name is used, so an overlong name ends the run and is not turned into
      // an ID.
      if (control.TooLong()) {
        throw UnbaleError("cannot read " + ControlFileShown(options) + ": a name of more than " +
                          std::to_string(kMaxListedName) + " bytes");
      }
      names.push_back(TakeName(name, options.Settings, disk));
    }
  } catch (const MessageText& failure) {  // a read failed
    const int error = failure.HostError();
    throw UnbaleError("cannot read " + ControlFileShown(options) + ": " +
                      std::generic_category().message(error != 0 ? error : EIO));
  }
  return names;
}

std::map<int32_t, std::string> IdNamesOf(const Options& options, DiskInterface& disk) {
  std::map<int32_t, std::string> names;
  // The first name with a given ID wins. Moving IdName is fine because the list is a temporary
  // that ends with the loop.
  for (TakenName& name : ReadControlNames(options, disk)) names.emplace(name.ID, std::move(name.IdName));
  return names;
}

// Sorts positions in the index, not entries, so a caller can still refer back to the index.
std::vector<std::size_t> DataOrderOfIndex(const BaleReader& reader) {
  const std::vector<BaleIndexEntry>& index = reader.Index();
  std::vector<std::size_t> order(index.size());
  for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
  std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
    const BaleIndexEntry& a = index[x];
    const BaleIndexEntry& b = index[y];
    // At equal offsets the smaller entry comes first, so an empty entry stands before the one
    // whose bytes start there, and empty entries at one offset are neighbours, which LinesUp
    // relies on. Entries equal in both keep their index order.
    return a.Offset != b.Offset ? a.Offset < b.Offset : a.Size < b.Size;
  });
  return order;
}

std::vector<BaleIndexEntry> DataOrder(const BaleReader& reader) {
  std::vector<BaleIndexEntry> entries;
  entries.reserve(reader.Index().size());
  for (const std::size_t k : DataOrderOfIndex(reader)) entries.push_back(reader.Index()[k]);
  return entries;
}

namespace {

// Whether the names in reverse order have the IDs of `entries` in data
// order. Empty entries that stand at one offset hold no bytes to tell them
// apart, so they may match in any order: `entries` is rearranged among them.
bool LinesUp(std::vector<BaleIndexEntry>& entries, const std::vector<TakenName>& names) {
  if (names.size() != entries.size()) return false;
  const std::size_t count = entries.size();
  for (std::size_t k = 0; k < count; ++k) {
    // The last name belongs to the first entry: with names A, B, C, entry 0 is compared with C and
    // entry 2 with A.
    const int32_t id = names[count - 1 - k].ID;
    if (entries[k].ID == id) continue;
    // An empty entry at the same offset further on, with the name's ID.
    const auto alike = [&](std::size_t j) {
      return j < count && entries[k].Size == 0 && entries[j].Size == 0 && entries[j].Offset == entries[k].Offset;
    };
    std::size_t j = k + 1;
    while (alike(j) && entries[j].ID != id) ++j;
    // The search ended at an entry that is not an empty one at this offset, or past the last
    // entry. Swaps already made stay, but they only exchange empty entries at one offset, so the
    // list is still in data order.
    if (!alike(j)) return false;
    std::swap(entries[k], entries[j]);
  }
  return true;
}

}  // namespace

// Each entry gets its Position in data order first, whether or not a name is found. A full match
// by place gives every entry its own name, even where several share an ID; matching by ID is the
// fallback.
std::vector<NamedEntry> NameEntries(const Context& context, const std::vector<TakenName>& names) {
  std::vector<BaleIndexEntry> order = DataOrder(context.Bale);
  const bool linedUp = LinesUp(order, names);
  std::vector<NamedEntry> named;
  named.reserve(order.size());
  for (const BaleIndexEntry& entry : order) named.push_back({entry, static_cast<int>(named.size()), nullptr});
  if (linedUp) {
    for (std::size_t k = 0; k < named.size(); ++k) named[k].Name = &names[names.size() - 1 - k];
    return named;
  }
  if (!context.Given.ControlFile) return named;
  std::map<int32_t, const TakenName*> first;
  // Of several names with one ID the first is used, and each entry with that ID gets it.
  for (const TakenName& name : names) first.emplace(name.ID, &name);
  int unnamed = 0;
  for (NamedEntry& entry : named) {
    const auto name = first.find(entry.Entry.ID);
    if (name != first.end()) {
      entry.Name = name->second;
    } else {
      ++unnamed;
    }
  }
  // Given even when every entry found a name by ID, since the names still failed to match by
  // place; the count is then 0.
  context.Report.Warning((*context.Given.ControlFile == "-" ? "standard input" : *context.Given.ControlFile) +
                         " does not name the entries one for one in data order; " + WithThousands(unnamed) + " of " +
                         Counted(named.size(), "entry", "entries") + (unnamed == 1 ? " stays" : " stay") + " unnamed");
  std::vector<std::string> given;
  given.reserve(names.size());
  for (const TakenName& name : names) given.push_back(name.Given);
  HintOtherSettings(context, given);
  return named;
}

// Without any selector, all entries are returned. Otherwise the result is the union of what the
// names, IDs and places choose, and a selector that matches nothing throws even if others matched.
std::vector<NamedEntry> SelectEntries(const Context& context, const std::vector<TakenName>& control,
                                      const std::vector<TakenName>& given, const std::vector<int32_t>& ids,
                                      const std::vector<int>& places) {
  std::vector<NamedEntry> entries = NameEntries(context, control);
  if (given.empty() && ids.empty() && places.empty()) return entries;
  std::vector<bool> chosen(entries.size(), false);
  for (const TakenName& name : given) {
    bool found = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k].Entry.ID != name.ID) continue;
      chosen[k] = true;
      // The name the user gave replaces one from the control file. If two given names share an ID,
      // the later one stays.
      entries[k].Name = &name;
      found = true;
    }
    if (!found) throw UnbaleError("no entry for '" + name.Given + "' (ID " + HexId(name.ID) + ")");
  }
  for (const int32_t id : ids) {
    bool found = false;
    for (std::size_t k = 0; k < entries.size(); ++k) {
      if (entries[k].Entry.ID != id) continue;
      chosen[k] = true;
      found = true;
    }
    if (!found) throw UnbaleError("no entry with ID " + HexId(id));
  }
  for (const int place : places) {
    // The cast turns a negative place into a huge number, so this one test refuses both ends of
    // the range before chosen is indexed.
    if (static_cast<std::size_t>(place) >= entries.size()) {
      throw UnbaleError("no entry " + std::to_string(place) + ": " + context.Given.BaleFile + " holds " +
                        std::to_string(entries.size()) + " entries (--entry 0 to " +
                        std::to_string(entries.size() - 1) + ")");
    }
    chosen[static_cast<std::size_t>(place)] = true;
  }
  std::vector<NamedEntry> selected;
  // Walking the flags keeps data order and returns an entry once, however many selectors chose it:
  // places 3 and 1 give entries 1 and 3.
  for (std::size_t k = 0; k < entries.size(); ++k) {
    if (chosen[k]) selected.push_back(entries[k]);
  }
  return selected;
}

// Shows at most ten places, so that an ID with many entries does not flood the message: eleven
// entries give ten numbers and then ", ...". An empty list gives an empty string.
std::string PlacesOf(const std::vector<NamedEntry>& entries) {
  constexpr std::size_t kShown = 10;
  std::string places;
  for (std::size_t k = 0; k < entries.size() && k < kShown; ++k) {
    places += (k == 0 ? "" : ", ") + std::to_string(entries[k].Position);
  }
  return entries.size() > kShown ? places + ", ..." : places;
}

}  // namespace baler
