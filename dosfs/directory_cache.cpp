#include "dosfs/directory_cache.h"

#include <dirent.h>

#include <algorithm>
#include <memory>
#include <tuple>

#include "dosfs/ascii_case.h"

namespace baler {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool IsDotEntry(const char* name) {
  return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

}  // namespace

bool DirectoryCache::Before(const Entry& a, const Entry& b) {
  return std::tie(a.Folded, a.Real) < std::tie(b.Folded, b.Real);
}

DirectoryCache::Listing& DirectoryCache::Get(const std::string& directory) {
  auto found = listings_.find(directory);
  if (found != listings_.end()) return found->second;

  Listing listing;
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.empty() ? "." : directory.c_str()));
  if (dir) {
    listing.Readable = true;
    while (const dirent* entry = readdir(dir.get())) {
      if (IsDotEntry(entry->d_name)) continue;
      std::string real(entry->d_name);
      listing.Entries.push_back({UpperCased(real), std::move(real), false});
    }
  }
  std::sort(listing.Entries.begin(), listing.Entries.end(), Before);
  return listings_.emplace(directory, std::move(listing)).first->second;
}

std::optional<DirectoryCache::Match> DirectoryCache::Find(const std::string& directory,
                                                          std::string_view component) {
  Listing& listing = Get(directory);
  if (!listing.Readable) return Match{component, nullptr};
  std::vector<Entry>& entries = listing.Entries;
  const std::string folded = UpperCased(component);
  auto first = std::lower_bound(entries.begin(), entries.end(), folded,
                                [](const Entry& e, const std::string& key) { return e.Folded < key; });
  if (first == entries.end() || first->Folded != folded) return std::nullopt;
  for (auto it = first; it != entries.end() && it->Folded == folded; ++it) {
    if (it->Real == component) return Match{it->Real, &*it};
  }
  return Match{first->Real, &*first};
}

void DirectoryCache::NoteCreated(const std::string& directory, std::string_view name) {
  auto found = listings_.find(directory);
  if (found == listings_.end()) return;  // listed fresh when first needed
  std::vector<Entry>& listing = found->second.Entries;
  Entry entry{UpperCased(name), std::string(name), false};
  auto at = std::lower_bound(listing.begin(), listing.end(), entry, Before);
  if (at != listing.end() && at->Real == entry.Real) return;
  listing.insert(at, std::move(entry));
}

}  // namespace baler
