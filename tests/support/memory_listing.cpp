/*
 * Builds a tree of folders from added paths and answers name lookups from it without regard to
 * case. Each folder keeps its entries by exact name and, beside them, lists of pointers to them
 * under the upper-cased name; Add fills both, and Find and Alike read the lists. Those two also
 * count in asked_ how often a folder was asked about.
 */
#include "tests/support/memory_listing.h"

#include <cerrno>

#include "balefile/ascii_case.h"
#include "dosfs/name_walk.h"

namespace baler::testing {

std::string MemoryListing::AddFile(std::string_view path) { return Add(path, false); }

std::string MemoryListing::AddFolder(std::string_view path) { return Add(path, true); }

std::string MemoryListing::Add(std::string_view path, bool folder) {
  std::string at;
  std::size_t i = 0;
  if (!path.empty() && IsDosSeparator(path[0])) {
    at = "/";
    i = 1;
  }
  folders_.try_emplace(at);
  std::vector<std::string_view> components;
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !IsDosSeparator(path[end])) ++end;
    const std::string_view component = path.substr(i, end - i);
    i = end + 1;
    // Dropped, not resolved: "a\..\b" puts b inside a.
    if (!component.empty() && component != "." && component != "..") components.push_back(component);
  }
  for (std::size_t k = 0; k < components.size(); ++k) {
    Folder& parent = folders_[at];
    const auto [placed, added] = parent.Entries.try_emplace(std::string(components[k]));
    FolderEntry& entry = placed->second;
    if (added) {
      entry.Real = components[k];
      std::vector<const FolderEntry*>& twins = parent.Folded[UpperCased(components[k])];
      auto before = twins.begin();
      while (before != twins.end() && (*before)->Real < entry.Real) ++before;
      // Keeps the spellings in byte order, whatever order they were added in: "B.TXT" goes before
      // "b.txt". The pointers need entries that stay put while others are added.
      twins.insert(before, &entry);
    }
    const bool isFolder = folder || k + 1 < components.size();
    // A name once used as a folder stays one: adding the file "a" after "a\b" leaves it a
    // directory, and adding "a\b" after "a" turns the file into one.
    if (isFolder) {
      entry.KnownDirectory = true;
      entry.KnownRegular = false;
    } else if (!entry.KnownDirectory) {
      entry.KnownRegular = true;
    }
    at = JoinHostPath(at, components[k]);
    if (isFolder) folders_.try_emplace(at);
  }
  return at;
}

const MemoryListing::Folder* MemoryListing::FolderAt(const std::string& folder) const {
  const auto found = folders_.find(folder);
  return found == folders_.end() ? nullptr : &found->second;
}

std::vector<const FolderEntry*> MemoryListing::Entries(const std::string& folder) const {
  std::vector<const FolderEntry*> entries;
  if (const Folder* held = FolderAt(folder)) {
    // The pointers lead into this listing and are good only as long as it is.
    for (const auto& [name, entry] : held->Entries) entries.push_back(&entry);
  }
  return entries;
}

std::optional<ListingSource::Match> MemoryListing::Find(const std::string& folder, std::string_view component) {
  ++asked_[folder];
  const Folder* held = FolderAt(folder);
  if (held == nullptr) return std::nullopt;
  const auto twins = held->Folded.find(UpperCased(component));
  if (twins == held->Folded.end()) return std::nullopt;
  // The list is never empty, as Add makes one only to put an entry in it at once.
  const FolderEntry* first = twins->second.front();
  const FolderEntry* exact = nullptr;
  for (const FolderEntry* twin : twins->second) {
    if (twin->Real == component) exact = twin;
  }
  const auto alike = static_cast<uint32_t>(twins->second.size());
  // With "B.TXT" and "b.txt" held, "b.txt" finds itself and "b.Txt" finds "B.TXT", the first in
  // order; alike is 2 both times.
  const FolderEntry* taken = exact != nullptr ? exact : first;
  return Match{taken->Real, taken, alike};
}

std::vector<const FolderEntry*> MemoryListing::Alike(const std::string& folder, std::string_view component,
                                                     std::size_t most) {
  ++asked_[folder];
  std::vector<const FolderEntry*> alike;
  if (const Folder* held = FolderAt(folder)) {
    const auto twins = held->Folded.find(UpperCased(component));
    if (twins != held->Folded.end()) {
      for (const FolderEntry* twin : twins->second) {
        if (alike.size() < most) alike.push_back(twin);
      }
    }
  }
  return alike;
}

bool MemoryListing::MakeFolder(const std::string& /*parent*/, std::string_view /*component*/,
                               const std::string& /*path*/) {
  errno = ENOTSUP;
  return false;
}

}  // namespace baler::testing
