#include "dosfs/posix/directory_cache.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <iterator>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <vector>

#include "balefile/ascii_case.h"
#include "dosfs/parallel.h"

namespace baler {
namespace {

struct DirectoryCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool IsDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

// An entry as listed: its name and what the listing says it is.
struct ListedEntry {
  std::string Name;
  unsigned char Type;
};

#if defined(__linux__)
// A large folder on ext4 is listed in parts at once. There a listing's
// positions are the hashes of the names: the entries come in the order of
// their positions, each entry's d_off is the position of the next, and a
// listing started at any position (seekdir) gives the entries from there on.
// Each part starts at its share of the range of positions and ends before
// the next part's start; the one entry a part cannot place (its first, whose
// own position no listing tells) is the next part's first too where it
// belongs there. Anything else than positions rising within the part's range
// gives the listing back to be made in one piece.
constexpr off_t kListedInPartsFrom = off_t{128} << 10;  // bytes of folder: some 4,000 entries
constexpr std::size_t kListingParts = 8;
constexpr off_t kLastPosition = INT64_MAX;

// The entries of `path` whose positions lie in [from, to) and the first one
// from `from` on; nothing where the listing is not as described above.
std::optional<std::vector<ListedEntry>> ListPart(const char* path, off_t from, off_t to) {
  std::unique_ptr<DIR, DirectoryCloser> dir(opendir(path));
  if (!dir) return std::nullopt;
  if (from > 0) {
    if (lseek(dirfd(dir.get()), from, SEEK_SET) != from) return std::nullopt;
    seekdir(dir.get(), static_cast<long>(from));
  }
  std::vector<ListedEntry> entries;
  off_t next = from;  // the position of the next entry, once one was listed
  while (true) {
    errno = 0;
    const dirent* entry = readdir(dir.get());
    if (entry == nullptr) {
      if (errno != 0) return std::nullopt;
      return entries;
    }
    if (entry->d_off <= next || entry->d_off < from) return std::nullopt;
    next = entry->d_off;
    entries.push_back({entry->d_name, entry->d_type});
    if (next >= to) return entries;
  }
}

// The entries of the folder `path`, open as `dir`, listed in parts on
// several threads, in the order one listing gives them; nothing where the
// folder is small, not on ext4, or a part could not be listed as described.
// Throws std::bad_alloc.
std::optional<std::vector<ListedEntry>> ListInParts(const char* path, DIR* dir) {
  struct stat info {};
  struct statfs system {};
  if (fstat(dirfd(dir), &info) != 0 || info.st_size < kListedInPartsFrom) return std::nullopt;
  if (fstatfs(dirfd(dir), &system) != 0 || system.f_type != EXT4_SUPER_MAGIC) return std::nullopt;
  std::vector<std::optional<std::vector<ListedEntry>>> parts(kListingParts);
  std::atomic<std::size_t> next{0};
  std::atomic<bool> exhausted{false};
  const off_t share = kLastPosition / static_cast<off_t>(kListingParts);
  RunOnThreads(kListingParts, [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < kListingParts;) {
      const off_t from = static_cast<off_t>(i) * share;
      const off_t to = i + 1 == kListingParts ? kLastPosition : from + share;
      try {
        parts[i] = ListPart(path, from, to);
      } catch (const std::bad_alloc&) {
        exhausted.store(true, std::memory_order_relaxed);
      }
    }
  });
  if (exhausted.load(std::memory_order_relaxed)) throw std::bad_alloc();
  std::vector<ListedEntry> all;
  for (std::size_t i = 0; i < kListingParts; ++i) {
    if (!parts[i]) return std::nullopt;
    std::vector<ListedEntry>& part = *parts[i];
    // A part whose one entry starts the next part too: that part's.
    if (i + 1 < kListingParts && part.size() == 1 && parts[i + 1] && !parts[i + 1]->empty() &&
        parts[i + 1]->front().Name == part.front().Name) {
      continue;
    }
    std::move(part.begin(), part.end(), std::back_inserter(all));
  }
  return all;
}
#endif

}  // namespace

uint64_t DirectoryCache::FoldedHash(std::string_view name) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (char c : name) h = (h ^ static_cast<unsigned char>(UpperCaseChar(c))) * 1099511628211ull;
  return h;
}

uint64_t DirectoryCache::ExactHash(std::string_view name) {
  uint64_t h = 14695981039346656037ull;
  for (char c : name) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
  return h;
}

void DirectoryCache::Listing::Add(std::string real, bool directory, bool regular) {
  Entries.push_back({std::move(real), directory, regular, kNoEntry, kNoEntry});
}

template <class Slot>
Slot& DirectoryCache::SlotOf(std::vector<Slot>& table, uint64_t hash) {
  const std::size_t mask = table.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    Slot& slot = table[at];
    if (slot.First == kNoEntry || slot.Hash == static_cast<uint32_t>(hash >> 32)) return slot;
  }
}

// Links every entry into its runs of entries whose names hash alike.
void DirectoryCache::Listing::Index() {
  std::size_t size = 16;
  while (2 * size < 3 * Entries.size()) size *= 2;
  Folded.assign(size, Slot{{0, kNoEntry}, kNoEntry, 0});
  Exact.assign(size, ExactSlot{0, kNoEntry});
  for (uint32_t i = 0; i < Entries.size(); ++i) Link(i);
}

void DirectoryCache::Listing::Link(uint32_t i) {
  const uint64_t folded = FoldedHash(Entries[i].Real);
  Slot& alike = SlotOf(Folded, folded);
  alike.Hash = static_cast<uint32_t>(folded >> 32);
  alike.Best = kNoEntry;  // the choice among the alike is made again
  Entries[i].NextAlike = alike.First;
  alike.First = i;
  const uint64_t exact = ExactHash(Entries[i].Real);
  ExactSlot& same = SlotOf(Exact, exact);
  same.Hash = static_cast<uint32_t>(exact >> 32);
  Entries[i].NextExact = same.First;
  same.First = i;
}

DirectoryCache::Listing& DirectoryCache::Get(const std::string& directory) {
  auto found = listings_.find(directory);
  if (found != listings_.end()) return found->second;
  return listings_.emplace(directory, Read(directory)).first->second;
}

void DirectoryCache::ListAll(std::span<const std::string> directories, std::size_t threads) {
  std::vector<const std::string*> wanted;
  for (const std::string& directory : directories) {
    if (!Listed(directory)) wanted.push_back(&directory);
  }
  std::vector<std::optional<Listing>> read(wanted.size());
  std::atomic<std::size_t> next{0};
  RunOnThreads(std::min(threads, wanted.size()), [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < wanted.size();) {
      try {
        read[i].emplace(Read(*wanted[i]));
      } catch (const std::bad_alloc&) {
        // Listed again when first needed, where the failure counts.
      }
    }
  });
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (read[i]) listings_.emplace(*wanted[i], std::move(*read[i]));
  }
}

DirectoryCache::Listing DirectoryCache::Read(const std::string& directory) {
  Listing listing;
  const char* path = directory.empty() ? "." : directory.c_str();
  errno = 0;
  std::unique_ptr<DIR, DirectoryCloser> dir(opendir(path));
  if (!dir && errno == ENOMEM) throw std::bad_alloc();
#if defined(__linux__)
  if (dir) {
    if (std::optional<std::vector<ListedEntry>> parts = ListInParts(path, dir.get())) {
      listing.Readable = true;
      listing.Entries.reserve(parts->size() + parts->size() / 8 + 4);
      for (ListedEntry& entry : *parts) {
        if (!IsDotEntry(entry.Name.c_str())) {
          listing.Add(std::move(entry.Name), entry.Type == DT_DIR, entry.Type == DT_REG);
        }
      }
      listing.Index();
      return listing;
    }
  }
#endif
  // Neither there nor a folder: it holds nothing. Any other failure (search
  // rights only) leaves it unreadable, its names taken as spelled.
  if (!dir && (errno == ENOENT || errno == ENOTDIR)) listing.Readable = true;
  if (dir) {
    listing.Readable = true;
    while (true) {
      errno = 0;
      const dirent* entry = readdir(dir.get());
      if (entry == nullptr) {
        if (errno == ENOMEM) throw std::bad_alloc();
        break;
      }
      if (!IsDotEntry(entry->d_name)) {
        listing.Add(entry->d_name, entry->d_type == DT_DIR, entry->d_type == DT_REG);
      }
    }
  }
  // Trimmed to the count and an eighth more, so that the files a run
  // creates in the folder (see NoteCreated) are linked in without copying a
  // large listing while it is in use.
  std::vector<DirectoryEntry>& entries = listing.Entries;
  const std::size_t room = entries.size() + entries.size() / 8 + 4;
  if (entries.capacity() > room) {
    std::vector<DirectoryEntry> trimmed;
    trimmed.reserve(room);
    std::move(entries.begin(), entries.end(), std::back_inserter(trimmed));
    entries = std::move(trimmed);
  }
  listing.Index();
  return listing;
}

std::optional<DirectoryCache::Match> DirectoryCache::Find(const std::string& directory, std::string_view component) {
  Listing& listing = Get(directory);
  if (!listing.Readable) return Match{component, nullptr, 0};

  Listing::Slot& alike = SlotOf(listing.Folded, FoldedHash(component));
  if (alike.First == kNoEntry) return std::nullopt;
  // Worked out once per folded name: which entry a spelling in another case
  // takes, and how many entries share the name.
  if (alike.Best == kNoEntry || !EqualIgnoringCase(listing.Entries[alike.Best].Real, component)) {
    uint32_t best = kNoEntry;
    uint32_t count = 0;
    bool mixed = false;  // other folded names share the slot's hash
    for (uint32_t i = alike.First; i != kNoEntry; i = listing.Entries[i].NextAlike) {
      const DirectoryEntry& entry = listing.Entries[i];
      if (!EqualIgnoringCase(entry.Real, component)) {
        mixed = true;
        continue;
      }
      ++count;
      if (best == kNoEntry || entry.Real < listing.Entries[best].Real) best = i;
    }
    if (best == kNoEntry) return std::nullopt;
    if (mixed) {
      Listing::ExactSlot& same = SlotOf(listing.Exact, ExactHash(component));
      for (uint32_t i = same.First; i != kNoEntry; i = listing.Entries[i].NextExact) {
        if (listing.Entries[i].Real == component) return Match{listing.Entries[i].Real, &listing.Entries[i], count};
      }
      return Match{listing.Entries[best].Real, &listing.Entries[best], count};
    }
    alike.Best = best;
    alike.Alike = count;
  }
  if (alike.Alike > 1) {
    // An entry spelled exactly like the component wins over the first.
    Listing::ExactSlot& same = SlotOf(listing.Exact, ExactHash(component));
    for (uint32_t i = same.First; i != kNoEntry; i = listing.Entries[i].NextExact) {
      if (listing.Entries[i].Real == component) return Match{listing.Entries[i].Real, &listing.Entries[i], alike.Alike};
    }
  }
  DirectoryEntry& best = listing.Entries[alike.Best];
  return Match{best.Real, &best, alike.Alike};
}

std::vector<DirectoryEntry*> DirectoryCache::AlikeEntries(const std::string& directory, std::string_view component,
                                                          std::size_t most) {
  Listing& listing = Get(directory);
  std::vector<DirectoryEntry*> names;
  if (!listing.Readable) return names;
  auto [sorted, fresh] = listing.Sorted.try_emplace(UpperCased(component));
  std::vector<uint32_t>& order = sorted->second;
  if (fresh) {
    const Listing::Slot& alike = SlotOf(listing.Folded, FoldedHash(component));
    for (uint32_t i = alike.First; i != kNoEntry; i = listing.Entries[i].NextAlike) {
      if (EqualIgnoringCase(listing.Entries[i].Real, component)) order.push_back(i);
    }
    std::sort(order.begin(), order.end(),
              [&](uint32_t a, uint32_t b) { return listing.Entries[a].Real < listing.Entries[b].Real; });
  }
  for (std::size_t k = 0; k < order.size() && k < most; ++k) names.push_back(&listing.Entries[order[k]]);
  return names;
}

void DirectoryCache::NoteCreated(const std::string& directory, std::string_view name) {
  auto found = listings_.find(directory);
  if (found == listings_.end()) return;  // listed fresh when first needed
  Listing& listing = found->second;
  const Listing::ExactSlot& same = SlotOf(listing.Exact, ExactHash(name));
  for (uint32_t i = same.First; i != kNoEntry; i = listing.Entries[i].NextExact) {
    if (listing.Entries[i].Real == name) return;
  }
  // The entries had room for an eighth more when listed; once that is taken,
  // another eighth, so that a file created does not double a large listing.
  std::vector<DirectoryEntry>& entries = listing.Entries;
  if (entries.size() == entries.capacity()) entries.reserve(entries.size() + entries.size() / 8 + 4);
  listing.Add(std::string(name), false, false);
  // Linked in where the tables have room, else they are made anew.
  if (3 * entries.size() <= 2 * listing.Folded.size()) {
    listing.Link(static_cast<uint32_t>(entries.size() - 1));
  } else {
    listing.Index();
  }
  listing.Sorted.clear();
}

}  // namespace baler
