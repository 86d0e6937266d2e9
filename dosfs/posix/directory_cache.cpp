#include "dosfs/posix/directory_cache.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/vfs.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "balefile/ascii_case.h"
#include "dosfs/posix/handle.h"

namespace baler {
namespace {

struct DirectoryCloser {
  void operator()(DIR* dir) const { closedir(dir); }
};

bool IsDotEntry(const char* name) { return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0')); }

#if defined(__linux__)
// A large folder on ext4 may be listed in parts at once (the packer's
// workers read them: see DiskInterface::SplitFolder). There a listing's
// positions are the hashes of the names: the entries come in the order of
// their positions, each entry's d_off is the position of the next, and a
// listing started at any position (lseek) gives the entries from there on.
// Each part starts at its share of the range of positions and ends before
// the next part's start; the one entry a part cannot place (its first, whose
// own position no listing tells) is the next part's first too where it
// belongs there. Anything else than positions rising within the part's range
// gives the listing back to be made in one piece.
constexpr off_t kLastPosition = INT64_MAX;

// A part's entries packed one after the other (each its type, its name and
// a NUL) in memory mapped for the part alone: a thread's listing leaves
// nothing in the heap once it has been taken over.
class PackedPart {
 public:
  PackedPart() = default;
  PackedPart(PackedPart&& other) noexcept
      : data_(std::exchange(other.data_, nullptr)),
        used_(std::exchange(other.used_, 0)),
        capacity_(std::exchange(other.capacity_, 0)),
        count_(std::exchange(other.count_, 0)) {}
  PackedPart& operator=(PackedPart&& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(used_, other.used_);
    std::swap(capacity_, other.capacity_);
    std::swap(count_, other.count_);
    return *this;
  }
  ~PackedPart() {
    if (data_ != nullptr) munmap(data_, capacity_);
  }
  PackedPart(const PackedPart&) = delete;
  PackedPart& operator=(const PackedPart&) = delete;

  // Adds an entry. Throws std::bad_alloc.
  void Add(unsigned char type, std::string_view name) {
    const std::size_t need = used_ + name.size() + 2;
    if (data_ == nullptr || need > capacity_) Grow(need);
    data_[used_] = static_cast<char>(type);
    std::memcpy(data_ + used_ + 1, name.data(), name.size());
    data_[used_ + 1 + name.size()] = '\0';
    used_ = need;
    ++count_;
  }
  std::size_t Count() const { return count_; }
  // The first entry's name; the part holds one.
  std::string_view FirstName() const { return data_ + 1; }
  // Calls `visit(type, name)` for each entry in order.
  template <class Visit>
  void ForEach(Visit visit) const {
    for (std::size_t at = 0; at < used_;) {
      const std::string_view name(data_ + at + 1);
      visit(static_cast<unsigned char>(data_[at]), name);
      at += name.size() + 2;
    }
  }

 private:
  void Grow(std::size_t need) {
    std::size_t capacity = std::max<std::size_t>(capacity_ * 2, std::size_t{64} << 10);
    while (capacity < need) capacity *= 2;
    void* mapped = mmap(nullptr, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapped == MAP_FAILED) throw std::bad_alloc();
    if (used_ > 0) std::memcpy(mapped, data_, used_);
    if (data_ != nullptr) munmap(data_, capacity_);
    data_ = static_cast<char*>(mapped);
    capacity_ = capacity;
  }

  char* data_ = nullptr;
  std::size_t used_ = 0;
  std::size_t capacity_ = 0;
  std::size_t count_ = 0;
};

// The entries of `path` whose positions lie in [from, to) and the first one
// from `from` on; nothing where the listing is not as described above.
// Read straight into a buffer on the stack, so that no heap is touched.
// Throws std::bad_alloc.
std::optional<PackedPart> ListPart(const char* path, off_t from, off_t to) {
  const FileDescriptor fd(open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd.Valid()) return std::nullopt;
  if (from > 0 && lseek(fd.Get(), from, SEEK_SET) != from) return std::nullopt;
  PackedPart part;
  off_t next = from;  // the position of the next entry, once one was listed
  alignas(struct dirent64) char buffer[32768];
  while (true) {
    const ssize_t got = getdents64(fd.Get(), buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return std::nullopt;
    if (got == 0) return part;
    for (ssize_t at = 0; at < got;) {
      struct dirent64 entry {};
      const std::size_t head = offsetof(struct dirent64, d_name);
      std::memcpy(&entry, buffer + at, head);
      const char* name = buffer + at + head;
      at += entry.d_reclen;
      if (entry.d_reclen <= head || entry.d_off <= next || entry.d_off < from) return std::nullopt;
      next = entry.d_off;
      part.Add(entry.d_type, std::string_view(name, strnlen(name, entry.d_reclen - head)));
      if (next >= to) return part;
    }
  }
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
  Exact.clear();
  Exact.shrink_to_fit();
  bool shared = false;
  for (uint32_t i = 0; i < Entries.size(); ++i) shared = LinkFolded(i) || shared;
  if (shared) IndexExact();
}

void DirectoryCache::Listing::IndexExact() {
  Exact.assign(Folded.size(), ExactSlot{0, kNoEntry});
  for (uint32_t i = 0; i < Entries.size(); ++i) LinkExact(i);
}

void DirectoryCache::Listing::Link(uint32_t i) {
  const bool shared = LinkFolded(i);
  if (!Exact.empty()) {
    LinkExact(i);
  } else if (shared) {
    IndexExact();
  }
}

bool DirectoryCache::Listing::LinkFolded(uint32_t i) {
  const std::string& real = Entries[i].Real;
  const uint64_t folded = FoldedHash(real);
  Slot& alike = SlotOf(Folded, folded);
  alike.Hash = static_cast<uint32_t>(folded >> 32);
  // The choice among the alike is kept up to date here, so that a lookup
  // only reads: the first in byte order, and how many there are. Where
  // names that differ share the slot, each lookup sorts them out.
  if (alike.First == kNoEntry) {
    alike.Best = i;
    alike.Alike = 1;
  } else if (alike.Best != kNoEntry && EqualIgnoringCase(Entries[alike.Best].Real, real)) {
    ++alike.Alike;
    if (real < Entries[alike.Best].Real) alike.Best = i;
  } else {
    alike.Best = kNoEntry;
  }
  Entries[i].NextAlike = alike.First;
  alike.First = i;
  return alike.Best == kNoEntry || alike.Alike > 1;
}

void DirectoryCache::Listing::LinkExact(uint32_t i) {
  const uint64_t exact = ExactHash(Entries[i].Real);
  ExactSlot& same = SlotOf(Exact, exact);
  same.Hash = static_cast<uint32_t>(exact >> 32);
  Entries[i].NextExact = same.First;
  same.First = i;
}

DirectoryCache::Listing& DirectoryCache::Get(const std::string& directory) {
  auto found = listings_.find(directory);
  if (found != listings_.end()) return found->second;
  int error = 0;
  std::optional<Listing> read = Read(directory, error);
  if (!read) {
    // With no descriptor to spare now, this lookup takes the folder as one
    // that cannot be listed, as any other failure to open it, and keeps the
    // reason for a name not found there; the next one lists it again.
    unreadNow_.push_back(std::make_unique<Listing>());
    unreadNow_.back()->Error = error;
    return *unreadNow_.back();
  }
  return listings_.emplace(directory, std::move(*read)).first->second;
}

struct DirectoryCache::Apart final : ReadListing {
  explicit Apart(Listing listing) : Value(std::move(listing)) {}
  Listing Value;
};

std::unique_ptr<ReadListing> DirectoryCache::ReadApart(const std::string& directory) {
  int error = 0;
  std::optional<Listing> read = Read(directory, error);
  if (!read) return nullptr;
  return std::make_unique<Apart>(std::move(*read));
}

void DirectoryCache::Keep(const std::string& directory, std::unique_ptr<ReadListing> listing) {
  auto* apart = dynamic_cast<Apart*>(listing.get());
  if (apart != nullptr) listings_.emplace(directory, std::move(apart->Value));
}

std::optional<DirectoryCache::Listing> DirectoryCache::Read(const std::string& directory, int& error) {
  Listing listing;
  const char* path = directory.empty() ? "." : directory.c_str();
  errno = 0;
  std::unique_ptr<DIR, DirectoryCloser> dir(opendir(path));
  if (!dir && errno == ENOMEM) throw std::bad_alloc();
  if (!dir && (errno == EMFILE || errno == ENFILE)) {
    error = errno;
    return std::nullopt;
  }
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

#if defined(__linux__)
struct DirectoryCache::Parts final : FolderParts {
  Parts(std::string path, std::size_t count) : Path(std::move(path)), Read(count) {}
  std::string Path;
  // Made with the split, so that a part is read into its place without
  // the heap (see PackedPart).
  std::vector<std::optional<PackedPart>> Read;
};
#else
struct DirectoryCache::Parts final : FolderParts {};
#endif

std::unique_ptr<FolderParts> DirectoryCache::SplitApart(const std::string& directory, long long fromBytes,
                                                        std::size_t parts) {
#if defined(__linux__)
  const char* path = directory.empty() ? "." : directory.c_str();
  struct stat info {};
  struct statfs system {};
  if (parts == 0 || stat(path, &info) != 0 || !S_ISDIR(info.st_mode) || info.st_size < fromBytes) return nullptr;
  if (statfs(path, &system) != 0 || system.f_type != EXT4_SUPER_MAGIC) return nullptr;
  return std::make_unique<Parts>(path, parts);
#else
  static_cast<void>(directory);
  static_cast<void>(fromBytes);
  static_cast<void>(parts);
  return nullptr;
#endif
}

bool DirectoryCache::ReadPart(FolderParts& split, std::size_t part) {
#if defined(__linux__)
  auto* parts = dynamic_cast<Parts*>(&split);
  if (parts == nullptr || part >= parts->Read.size()) return false;
  const std::size_t count = parts->Read.size();
  const off_t share = kLastPosition / static_cast<off_t>(count);
  const off_t from = static_cast<off_t>(part) * share;
  const off_t to = part + 1 == count ? kLastPosition : from + share;
  try {
    parts->Read[part] = ListPart(parts->Path.c_str(), from, to);
  } catch (const std::bad_alloc&) {
    parts->Read[part].reset();
  }
  return parts->Read[part].has_value();
#else
  static_cast<void>(split);
  static_cast<void>(part);
  return false;
#endif
}

std::unique_ptr<ReadListing> DirectoryCache::JoinApart(std::unique_ptr<FolderParts> split) {
#if defined(__linux__)
  auto* parts = dynamic_cast<Parts*>(split.get());
  if (parts == nullptr) return nullptr;
  std::vector<std::optional<PackedPart>>& read = parts->Read;
  const std::size_t count = read.size();
  std::vector<const PackedPart*> joined;
  joined.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    if (!read[i]) return nullptr;
    const PackedPart& part = *read[i];
    // A part whose one entry starts the next part too: that part's.
    if (i + 1 < count && part.Count() == 1 && read[i + 1] && read[i + 1]->Count() > 0 &&
        read[i + 1]->FirstName() == part.FirstName()) {
      continue;
    }
    joined.push_back(&part);
  }
  Listing listing;
  listing.Readable = true;
  std::size_t entries = 0;
  for (const PackedPart* part : joined) entries += part->Count();
  listing.Entries.reserve(entries + entries / 8 + 4);
  for (const PackedPart* part : joined) {
    part->ForEach([&](unsigned char type, std::string_view name) {
      if (name != "." && name != "..") listing.Add(std::string(name), type == DT_DIR, type == DT_REG);
    });
  }
  listing.Index();
  return std::make_unique<Apart>(std::move(listing));
#else
  static_cast<void>(split);
  return nullptr;
#endif
}

std::optional<DirectoryCache::Match> DirectoryCache::Find(const std::string& directory, std::string_view component) {
  Listing& listing = Get(directory);
  if (!listing.Readable) return Match{component, nullptr, 0, listing.Error};

  const Listing::Slot& alike = SlotOf(listing.Folded, FoldedHash(component));
  if (alike.First == kNoEntry) return std::nullopt;
  uint32_t best = alike.Best;
  uint32_t count = alike.Alike;
  if (best != kNoEntry) {
    if (!EqualIgnoringCase(listing.Entries[best].Real, component)) return std::nullopt;
  } else {
    // Other folded names share the slot's hash: the alike are counted here.
    count = 0;
    for (uint32_t i = alike.First; i != kNoEntry; i = listing.Entries[i].NextAlike) {
      const DirectoryEntry& entry = listing.Entries[i];
      if (!EqualIgnoringCase(entry.Real, component)) continue;
      ++count;
      if (best == kNoEntry || entry.Real < listing.Entries[best].Real) best = i;
    }
    if (best == kNoEntry) return std::nullopt;
  }
  if (count > 1) {
    // An entry spelled exactly like the component wins over the first.
    const Listing::ExactSlot& same = SlotOf(listing.Exact, ExactHash(component));
    for (uint32_t i = same.First; i != kNoEntry; i = listing.Entries[i].NextExact) {
      if (listing.Entries[i].Real == component) return Match{listing.Entries[i].Real, &listing.Entries[i], count};
    }
  }
  DirectoryEntry& entry = listing.Entries[best];
  return Match{entry.Real, &entry, count};
}

std::vector<const FolderEntry*> DirectoryCache::AlikeEntries(const std::string& directory, std::string_view component,
                                                             std::size_t most) {
  Listing& listing = Get(directory);
  std::vector<const FolderEntry*> names;
  if (!listing.Readable) return names;
  const std::lock_guard<std::mutex> lock(*sorting_);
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

bool DirectoryCache::MaySearch(const std::string& directory) {
  return faccessat(AT_FDCWD, directory.empty() ? "." : directory.c_str(), X_OK, AT_EACCESS) == 0;
}

bool DirectoryCache::MakeFolder(const std::string& parent, std::string_view component, const std::string& path) {
  if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
  }
  NoteCreated(parent, component);
  return true;
}

void DirectoryCache::NoteCreated(const std::string& directory, std::string_view name) {
  auto found = listings_.find(directory);
  if (found == listings_.end()) return;  // listed fresh when first needed
  Listing& listing = found->second;
  if (!listing.Exact.empty()) {
    const Listing::ExactSlot& same = SlotOf(listing.Exact, ExactHash(name));
    for (uint32_t i = same.First; i != kNoEntry; i = listing.Entries[i].NextExact) {
      if (listing.Entries[i].Real == name) return;
    }
  } else if (!listing.Folded.empty()) {
    // No slot is shared: an entry of that spelling is the one of its slot.
    const Listing::Slot& alike = SlotOf(listing.Folded, FoldedHash(name));
    if (alike.First != kNoEntry && listing.Entries[alike.First].Real == name) return;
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
