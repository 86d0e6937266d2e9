#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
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
  bool IsPath = false;     // it gave the ID with -s
  std::size_t Source = 0;  // where it was seen first
  int64_t Offset = 0;
  uint64_t Count = 0;      // how often it was seen in all sources
  uint64_t FirstSeen = 0;  // candidates tried before it
};

// Hashes every candidate under each rule once and keeps those whose ID is
// in the index. A name is hashed without -s, a path form with -s; each
// without the -e pairs and, where they change its ID name, with them.
class Matcher {
 public:
  Matcher(const BaleReader& bale, const NamingRules& given) {
    for (const BaleIndexEntry& e : bale.Index()) ids_.insert(e.ID);
    for (const bool paths : {false, true}) {
      plain_[paths].RecordPaths = paths;
      mapped_[paths].RecordPaths = paths;
      mapped_[paths].ExtensionMap = given.ExtensionMap;
    }
  }

  void Try(const NameCandidate& candidate, std::size_t source) {
    const IdName plain = IdNameOf(candidate.Text, plain_[candidate.IsPath]);
    const int32_t id = ComputeId(plain.View());
    Check(id, candidate, source);
    const NamingRules& mapped = mapped_[candidate.IsPath];
    if (!mapped.ExtensionMap.empty()) {
      const IdName other = IdNameOf(candidate.Text, mapped);
      const int32_t otherId = other.View() == plain.View() ? id : ComputeId(other.View());
      if (otherId != id) Check(otherId, candidate, source);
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
  void Check(int32_t id, const NameCandidate& candidate, std::size_t source) {
    if (ids_.find(id) == ids_.end()) return;
    std::vector<Sighting>& sightings = found_[id];
    for (Sighting& s : sightings) {
      if (EqualIgnoringCase(s.Name, candidate.Text)) {
        ++s.Count;
        return;
      }
    }
    sightings.push_back(Sighting{UpperCased(candidate.Text), candidate.IsPath, source, candidate.Offset, 1, tried_});
  }

  std::unordered_set<int32_t> ids_;
  NamingRules plain_[2];
  NamingRules mapped_[2];
  std::unordered_map<int32_t, std::vector<Sighting>> found_;
  uint64_t tried_ = 0;
};

// Feeds one source to the matcher in chunks. False, with the error
// reported on Err, when it cannot be opened or read; what it read before a
// failed read still counts, save the run the failure cut.
bool ScanSource(const Context& context, std::size_t source, Matcher& matcher) {
  const std::string& name = context.Given.Sources[source];
  errno = 0;
  const std::unique_ptr<InputFile> file = context.Disk.OpenForReading(name, OpenMode::Binary);
  if (!file) {
    const int error = errno;
    if (error == EISDIR || error == EINVAL) {
      context.Err << "unbale: " << name << ": not a regular file\n";
    } else {
      context.Err << "unbale: " << name
                  << ": cannot open: " << std::generic_category().message(error != 0 ? error : ENOENT) << "\n";
    }
    return false;
  }
  NameScanner scanner(context.Given.Bare, [&](const NameCandidate& candidate) { matcher.Try(candidate, source); });
  std::vector<char> buffer(kChunk);
  for (;;) {
    errno = 0;
    const long got = file->Read(buffer.data(), buffer.size());
    if (got < 0) {
      const int error = errno != 0 ? errno : EIO;
      context.Err << "unbale: " << name << ": cannot read: " << std::generic_category().message(error) << "\n";
      return false;
    }
    if (got == 0) break;
    scanner.Feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
  }
  scanner.Finish();
  return true;
}

void PrintSighting(const Context& context, const std::string& lead, const Sighting& s) {
  context.Out << lead << "  " << s.Name << "  (from " << context.Given.Sources[s.Source] << ", offset " << s.Offset
              << ")\n";
}

// The name each ID gets in the control file: the first, in rank, that the
// list and extract commands hash back to it under the same -e pairs (with
// -s for a path). Says so on Err where an ID has several or none.
std::unordered_map<int32_t, const Sighting*> ControlNamesOf(
    const Context& context, const std::unordered_map<int32_t, std::vector<Sighting>>& found) {
  std::unordered_map<int32_t, const Sighting*> chosen;
  for (const BaleIndexEntry& e : context.Bale.Index()) {
    auto it = found.find(e.ID);
    if (it == found.end() || chosen.count(e.ID) != 0) continue;
    std::vector<const Sighting*> usable;
    for (const Sighting& s : it->second) {
      const NamingRules rules{s.IsPath, context.Given.Settings.ExtensionMap};
      if (IdOf(s.Name, rules) == e.ID) usable.push_back(&s);
    }
    if (usable.empty()) {
      context.Err << "unbale: " << HexId(e.ID) << " left out: " << it->second.front().Name
                  << " gives it only without the -e pairs\n";
      chosen.emplace(e.ID, nullptr);
      continue;
    }
    if (usable.size() > 1) {
      context.Err << "unbale: " << HexId(e.ID) << " has " << usable.size() << " names:";
      for (const Sighting* s : usable) context.Err << " " << s->Name;
      context.Err << "; the control file takes " << usable.front()->Name << "\n";
    }
    chosen.emplace(e.ID, usable.front());
  }
  return chosen;
}

}  // namespace

int RecoverNames(const Context& context) {
  const Options& options = context.Given;
  Matcher matcher(context.Bale, options.Settings);
  int status = 0;
  for (std::size_t source = 0; source < options.Sources.size(); ++source) {
    if (!ScanSource(context, source, matcher)) status = 1;
  }
  const std::unordered_map<int32_t, std::vector<Sighting>>& found = matcher.Ranked();

  // Entries named: in the listing, or in the control file.
  int named = 0;
  if (options.Control) {
    const std::unordered_map<int32_t, const Sighting*> chosen = ControlNamesOf(context, found);
    std::vector<BaleIndexEntry> order = DataOrder(context.Bale);
    std::reverse(order.begin(), order.end());
    bool paths = false;
    for (const BaleIndexEntry& e : order) {
      auto it = chosen.find(e.ID);
      if (it == chosen.end() || it->second == nullptr) continue;
      context.Out << it->second->Name << "\n";
      paths = paths || it->second->IsPath;
      ++named;
    }
    if (paths) context.Err << "unbale: some names hold folders: read the control file with -s\n";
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
  (options.Control ? context.Err : context.Out)
      << named << " of " << context.Bale.Count() << " entries named, " << matcher.Tried() << " candidates tried\n";
  return status;
}

}  // namespace baler
