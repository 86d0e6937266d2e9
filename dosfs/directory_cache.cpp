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

const DirectoryCache::Listing& DirectoryCache::Get(const std::string& directory) {
  auto found = listings_.find(directory);
  if (found != listings_.end()) return found->second;

  Listing listing;
  // A directory that cannot be listed is remembered as empty.
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.empty() ? "." : directory.c_str()));
  if (dir) {
    while (const dirent* entry = readdir(dir.get())) {
      if (IsDotEntry(entry->d_name)) continue;
      std::string real(entry->d_name);
      listing.push_back({UpperCased(real), std::move(real)});
    }
  }
  std::sort(listing.begin(), listing.end(), Before);
  return listings_.emplace(directory, std::move(listing)).first->second;
}

std::optional<std::string> DirectoryCache::Find(const std::string& directory,
                                                std::string_view component) {
  const Listing& listing = Get(directory);
  const std::string folded = UpperCased(component);
  auto first = std::lower_bound(listing.begin(), listing.end(), folded,
                                [](const Entry& e, const std::string& key) { return e.Folded < key; });
  if (first == listing.end() || first->Folded != folded) return std::nullopt;
  for (auto it = first; it != listing.end() && it->Folded == folded; ++it) {
    if (it->Real == component) return it->Real;
  }
  return first->Real;
}

void DirectoryCache::NoteCreated(const std::string& directory, std::string_view name) {
  auto found = listings_.find(directory);
  if (found == listings_.end()) return;  // listed fresh when first needed
  Listing& listing = found->second;
  Entry entry{UpperCased(name), std::string(name)};
  auto at = std::lower_bound(listing.begin(), listing.end(), entry, Before);
  if (at != listing.end() && at->Real == entry.Real) return;
  listing.insert(at, std::move(entry));
}

}  // namespace baler
