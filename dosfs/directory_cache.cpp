/*
 * Answers name lookups from memory after reading a directory once. Find gets the listing through
 * Get, goes to the run of entries whose folded hash matches, and compares the real names there.
 * NoteCreated adds to a listing that is already loaded and rebuilds its table, since links between
 * entries are positions in the vector.
 */
#include "dosfs/directory_cache.h"

#include <dirent.h>

#include <memory>

#include "balefile/ascii_case.h"

namespace baler {
namespace {

struct DirCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool IsDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

}  // namespace

uint64_t DirectoryCache::FoldedHash(std::string_view name) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<unsigned char>(UpperCaseChar(c))) * 1099511628211ull;
  return h;
}

void DirectoryCache::Listing::Add(std::string real) { Entries.push_back({std::move(real), kNoEntry}); }

// The low bits of the hash pick the starting slot and the high half identifies it. The search ends
// because Index leaves at least half of the slots empty.
DirectoryCache::Listing::Slot& DirectoryCache::Listing::SlotOf(uint64_t hash) {
  const std::size_t mask = Table.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = Table[at];
    if (slot.First == kNoEntry || slot.Hash == static_cast<uint32_t>(hash >> 32)) return slot;
  }
}

// Links every entry into its run of entries whose folded names hash alike.
void DirectoryCache::Listing::Index() {
  std::size_t size = 16;
  while (size < 2 * Entries.size()) size *= 2;
  // Starts from an empty table and sets each link again, so it can run after any Add. Nine entries
  // need 18 slots and get 32.
  Table.assign(size, Slot{0, kNoEntry});
  for (uint32_t i = 0; i < Entries.size(); ++i) {
    const uint64_t hash = FoldedHash(Entries[i].Real);
    Slot& slot = SlotOf(hash);
    slot.Hash = static_cast<uint32_t>(hash >> 32);
    // The new entry goes in front, so a run lists its latest entry first.
    Entries[i].NextAlike = slot.First;
    slot.First = i;
  }
}

DirectoryCache::Listing& DirectoryCache::Get(const std::string& directory) {
  auto found = listings_.find(directory);
  if (found != listings_.end()) return found->second;

  // Stored before the directory is opened, so a failure is remembered too and not tried again.
  Listing& listing = listings_[directory];
  std::unique_ptr<DIR, DirCloser> dir(opendir(directory.empty() ? "." : directory.c_str()));
  if (dir) {
    listing.Readable = true;
    while (const dirent* entry = readdir(dir.get())) {
      if (!IsDotEntry(entry->d_name)) listing.Add(entry->d_name);
    }
  }
  listing.Index();
  return listing;
}

std::optional<DirectoryCache::Match> DirectoryCache::Find(const std::string& directory, std::string_view component) {
  Listing& listing = Get(directory);
  // This match views the caller's own `component`, so it lasts only as long as that text does.
  if (!listing.Readable) return Match{component, nullptr};
  DirectoryEntry* best = nullptr;
  for (uint32_t i = listing.SlotOf(FoldedHash(component)).First; i != kNoEntry; i = listing.Entries[i].NextAlike) {
    DirectoryEntry& entry = listing.Entries[i];
    // Different names can share a hash, so the names themselves decide.
    if (!EqualIgnoringCase(entry.Real, component)) continue;
    if (entry.Real == component) return Match{entry.Real, &entry};
    // Keeps the smallest name, because the order of the run depends on how the host listed the
    // directory. Of Map.dat and mAP.dat, Map.dat wins, as M sorts before m.
    if (best == nullptr || entry.Real < best->Real) best = &entry;
  }
  if (best == nullptr) return std::nullopt;
  return Match{best->Real, best};
}

void DirectoryCache::NoteCreated(const std::string& directory, std::string_view name) {
  auto found = listings_.find(directory);
  if (found == listings_.end()) return;  // listed fresh when first needed
  Listing& listing = found->second;
  for (const DirectoryEntry& entry : listing.Entries) {
    // A file that was already listed is not added twice.
    if (entry.Real == name) return;
  }
  listing.Add(std::string(name));
  listing.Index();  // the entries may have moved
}

}  // namespace baler
