#include <algorithm>
#include <cerrno>
#include <memory>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

#include "balefile/ascii_case.h"
#include "balefile/compute_id.h"
#include "balefile/id_name.h"
#include "packer/listing.h"
#include "unbale/command.h"
#include "unbale/name_candidates.h"

namespace baler {
namespace {

// One name, case aside, that gives an entry's ID.
struct Sighting {
  std::string Name;        // upper-cased
  std::string AsIdName;    // the ID name it gave the ID as, first seen
  bool IsPath = false;     // it gave the ID with -s
  std::size_t Source = 0;  // where it was seen first
  int64_t Offset = 0;
  uint64_t Count = 0;      // how often it was seen in all sources
  uint64_t FirstSeen = 0;  // candidates tried before it
};

// Hashes every candidate under each rule once and keeps those whose ID is
// in the index. A name is hashed without -s, a path form with -s; each
// without the -e pairs and with each pair that changes its ID name, so that
// pairs of one extension can all be tried.
class Matcher {
 public:
  Matcher(const BaleReader& bale, const NamingRules& given) {
    for (const BaleIndexEntry& e : bale.Index()) ids_.insert(e.ID);
    // A pair that maps an extension to itself changes nothing; left out, it
    // cannot hide a later pair of its extension from the probe below.
    std::vector<ExtensionPair> changing;
    for (const ExtensionPair& pair : given.ExtensionMap) {
      const std::string probe = "A." + pair.From;
      if (KeyOf(probe, NamingRules{false, {pair}}).Name.View() != KeyOf(probe, {}).Name.View())
        changing.push_back(pair);
    }
    for (const bool paths : {false, true}) {
      plain_[paths].RecordPaths = paths;
      mapped_[paths] = NamingRules{paths, changing};
      for (const ExtensionPair& pair : changing) single_[paths].push_back(NamingRules{paths, {pair}});
    }
  }

  void Try(const NameCandidate& candidate, std::size_t source) {
    const bool paths = candidate.IsPath;
    const NameKey plain = KeyOf(candidate.Text, plain_[paths]);
    const int32_t id = plain.ID();
    Check(id, plain.Name, candidate, source);
    // Where all pairs together leave the ID name alone, no pair matches it.
    if (!single_[paths].empty() && KeyOf(candidate.Text, mapped_[paths]).Name.View() != plain.Name.View()) {
      for (const NamingRules& rules : single_[paths]) {
        const NameKey mapped = KeyOf(candidate.Text, rules);
        if (mapped.Name.View() == plain.Name.View()) continue;
        const int32_t mappedId = mapped.ID();
        if (mappedId != id) Check(mappedId, mapped.Name, candidate, source);
      }
    }
    ++tried_;
  }

  // The names of each ID found, most often seen first, then in the order
  // first seen.
  std::unordered_map<int32_t, std::vector<Sighting>>& Ranked() {
    for (auto& [id, sightings] : found_) {
      std::stable_sort(sightings.begin(), sightings.end(),
                       [](const Sighting& a, const Sighting& b) { return a.Count > b.Count; });
    }
    return found_;
  }
  uint64_t Tried() const { return tried_; }

 private:
  void Check(int32_t id, const IdName& idName, const NameCandidate& candidate, std::size_t source) {
    if (ids_.find(id) == ids_.end()) return;
    std::vector<Sighting>& sightings = found_[id];
    for (Sighting& s : sightings) {
      if (EqualIgnoringCase(s.Name, candidate.Text)) {
        ++s.Count;
        return;
      }
    }
    sightings.push_back(Sighting{UpperCased(candidate.Text), std::string(idName.View()), candidate.IsPath, source,
                                 candidate.Offset, 1, tried_});
  }

  std::unordered_set<int32_t> ids_;
  NamingRules plain_[2];
  NamingRules mapped_[2];
  std::vector<NamingRules> single_[2];
  std::unordered_map<int32_t, std::vector<Sighting>> found_;
  uint64_t tried_ = 0;
};

// Feeds one source to the matcher in chunks. False, with the error
// reported, when it cannot be opened or read; what it read before a
// failed read still counts, save the run the failure cut.
bool ScanSource(const Context& context, std::size_t source, Matcher& matcher) {
  const std::string& name = context.Given.Sources[source];
  OpenedInput opened = context.Disk.OpenForReading(name, OpenMode::Binary);
  const std::unique_ptr<InputFile> file = std::move(opened.File);
  if (!file) {
    const int error = opened.Error;
    if (error == EISDIR || error == EINVAL) {
      context.Report.Error(name + ": not a regular file");
    } else {
      context.Report.Error(name + ": cannot open: " + std::generic_category().message(error != 0 ? error : ENOENT));
    }
    return false;
  }
  NameScanner scanner(context.Given.Bare, [&](const NameCandidate& candidate) { matcher.Try(candidate, source); });
  std::vector<char> buffer(kChunk);
  for (;;) {
    const ReadResult got = file->Read(buffer.data(), buffer.size());
    if (got.Bytes < 0) {
      const int error = got.Error != 0 ? got.Error : EIO;
      context.Report.Error(name + ": cannot read: " + std::generic_category().message(error));
      return false;
    }
    if (got.Bytes == 0) break;
    scanner.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got.Bytes)));
  }
  scanner.Finish();
  return true;
}

void PrintSighting(const Context& context, const std::string& lead, const Sighting& s) {
  context.Out << lead << "  " << s.Name << "  (from " << context.Given.Sources[s.Source] << ", offset " << s.Offset
              << ")\n";
}

// The names each ID's lines of the control file may say: those, in rank,
// that list and extract hash back to the ID under all the -e pairs together
// (with -s for a path): as found, else as the ID name it gave (a pair other
// than the first of its extension), each once. Says so where an ID
// has more such names than entries, or none.
std::unordered_map<int32_t, std::vector<const std::string*>> ControlNamesOf(
    const Context& context, const std::unordered_map<int32_t, std::vector<Sighting>>& found) {
  std::unordered_map<int32_t, std::size_t> entries;
  for (const BaleIndexEntry& e : context.Bale.Index()) ++entries[e.ID];
  std::unordered_map<int32_t, std::vector<const std::string*>> chosen;
  for (const BaleIndexEntry& e : context.Bale.Index()) {
    auto it = found.find(e.ID);
    if (it == found.end() || chosen.count(e.ID) != 0) continue;
    std::vector<const std::string*> usable;
    const auto take = [&](const std::string& name) {
      const bool taken = std::any_of(usable.begin(), usable.end(),
                                     [&](const std::string* other) { return EqualIgnoringCase(*other, name); });
      if (!taken) usable.push_back(&name);
    };
    for (const Sighting& s : it->second) {
      const NamingRules rules{s.IsPath, context.Given.Settings.ExtensionMap};
      if (KeyOf(s.Name, rules).ID() == e.ID) {
        take(s.Name);
      } else if (KeyOf(s.AsIdName, rules).ID() == e.ID) {
        take(s.AsIdName);
      }
    }
    const std::size_t count = entries[e.ID];
    if (usable.empty()) {
      context.Report.Error(HexId(e.ID) + " left out: under these -e pairs " + it->second.front().Name +
                           " hashes to another ID");
    } else if (usable.size() > count) {
      std::string line = HexId(e.ID) + " has " + std::to_string(usable.size()) + " names:";
      for (const std::string* name : usable) line += " " + *name;
      line += "; the control file takes " + *usable.front();
      for (std::size_t k = 1; k < count; ++k) line += (k + 1 == count ? " and " : ", ") + *usable[k];
      context.Report.Error(line);
    }
    chosen.emplace(e.ID, std::move(usable));
  }
  return chosen;
}

// Whether two entries hold the same bytes, so that either name packs both.
bool SameBytes(const BaleReader& bale, const BaleIndexEntry& a, const BaleIndexEntry& b) {
  if (a.Size != b.Size) return false;
  if (a.Offset == b.Offset) return true;
  std::vector<char> left(kChunk);
  std::vector<char> right(kChunk);
  for (int32_t at = 0; at < a.Size;) {
    const auto piece = static_cast<std::size_t>(std::min<int64_t>(kChunk, a.Size - at));
    bale.ReadPart(a, at, left.data(), piece);
    bale.ReadPart(b, at, right.data(), piece);
    if (!std::equal(left.begin(), left.begin() + static_cast<std::ptrdiff_t>(piece), right.begin())) return false;
    at += static_cast<int32_t>(piece);
  }
  return true;
}

// Says which entries of one ID the control file names alike although
// their bytes differ: a bale packed from it holds one file's bytes twice.
void NoteSharedNames(const Context& context, const std::vector<BaleIndexEntry>& dataOrder,
                     const std::vector<const std::string*>& names) {
  std::unordered_map<const std::string*, std::vector<std::size_t>> places;
  std::vector<const std::string*> order;
  for (std::size_t k = 0; k < dataOrder.size(); ++k) {
    if (names[k] == nullptr) continue;
    std::vector<std::size_t>& at = places[names[k]];
    if (at.empty()) order.push_back(names[k]);
    at.push_back(k);
  }
  for (const std::string* name : order) {
    const std::vector<std::size_t>& at = places[name];
    const bool alike = std::all_of(at.begin() + 1, at.end(), [&](std::size_t k) {
      return SameBytes(context.Bale, dataOrder[at.front()], dataOrder[k]);
    });
    if (alike) continue;
    std::string line = HexId(dataOrder[at.front()].ID) + ": the entries at places";
    for (std::size_t i = 0; i < at.size(); ++i) {
      line += (i == 0 ? " " : i + 1 == at.size() ? " and " : ", ") + std::to_string(at[i]);
    }
    context.Report.Error(line + " of the data order hold different bytes but share the name " + *name +
                         ", so a bale packed from this control file differs");
  }
}

}  // namespace

int RecoverNames(const Context& context) {
  const Options& options = context.Given;
  Matcher matcher(context.Bale, options.Settings);
  int status = kExitSuccess;
  for (std::size_t source = 0; source < options.Sources.size(); ++source) {
    if (!ScanSource(context, source, matcher)) status = kExitError;
  }
  const std::unordered_map<int32_t, std::vector<Sighting>>& found = matcher.Ranked();

  // Entries named: in the listing, or in the control file.
  int named = 0;
  if (options.Control) {
    const std::unordered_map<int32_t, std::vector<const std::string*>> chosen = ControlNamesOf(context, found);
    const std::vector<BaleIndexEntry> order = DataOrder(context.Bale);
    // Each entry of an ID takes the next of its names, in control-file
    // order; where the names run out, the last one again.
    std::vector<const std::string*> names(order.size(), nullptr);
    std::unordered_map<int32_t, std::size_t> given;
    for (std::size_t k = order.size(); k-- > 0;) {
      auto it = chosen.find(order[k].ID);
      if (it == chosen.end() || it->second.empty()) continue;
      const std::size_t next = given[order[k].ID]++;
      names[k] = it->second[std::min(next, it->second.size() - 1)];
    }
    NoteSharedNames(context, order, names);
    bool paths = false;
    for (std::size_t k = order.size(); k-- > 0;) {
      if (names[k] == nullptr) continue;
      context.Out << *names[k] << "\n";
      paths = paths || std::any_of(names[k]->begin(), names[k]->end(), IsPathSeparator);
      ++named;
    }
    if (paths) context.Report.Error("some names hold folders: read the control file with -s");
  } else {
    const std::string indent(HexId(0).size(), ' ');
    for (const BaleIndexEntry& e : context.Bale.Index()) {
      auto it = found.find(e.ID);
      if (it == found.end()) continue;
      ++named;
      const std::vector<Sighting>& sightings = it->second;
      PrintSighting(context, HexId(e.ID), sightings.front());
      for (std::size_t i = 1; i < sightings.size(); ++i) PrintSighting(context, indent, sightings[i]);
    }
  }
  (options.Control ? context.Report.Stream() : context.Out)
      << WithThousands(named) << " of " << Counted(context.Bale.Count(), "entry", "entries") << " named, "
      << Counted(matcher.Tried(), "candidate", "candidates") << " tried\n";
  return status;
}

}  // namespace baler
