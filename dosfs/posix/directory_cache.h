// One listing per host directory and run, so that names given in any case
// resolve without listing a directory twice: 16,000 names in one folder cost
// one scan and 16,000 hash lookups, and the choice among entries that differ
// only in case is made once per name.
//
// Find and AlikeEntries may be called on several threads at once for
// directories already listed, while nothing else is called; every other
// member is for one thread at a time.
#ifndef BALER_DOSFS_POSIX_DIRECTORY_CACHE_H
#define BALER_DOSFS_POSIX_DIRECTORY_CACHE_H

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dosfs/folder_listing.h"

namespace baler {

struct DirectoryEntry : FolderEntry {
  DirectoryEntry(std::string real, bool directory, bool regular, uint32_t nextAlike, uint32_t nextExact)
      : NextAlike(nextAlike), NextExact(nextExact) {
    Real = std::move(real);
    KnownDirectory = directory;
    KnownRegular = regular;
  }
  // The next entry whose folded name, or whose exact name, hashes alike.
  uint32_t NextAlike;
  uint32_t NextExact;
};

// The listing source of the POSIX host's name walk (see dosfs/name_walk.h).
class DirectoryCache final : public ListingSource {
 public:
  using Match = ListingSource::Match;

  // Finds the real entry of `directory` (a host path, "" for the current
  // directory) that `component` names. An entry spelled exactly like the
  // component wins; otherwise, among the entries that equal it once a to z
  // are folded, the one that sorts first byte by byte is chosen. In a
  // directory that cannot be listed (search rights only), the component is
  // taken as spelled; one that is missing or no directory holds nothing.
  // The match stays valid until the next NoteCreated.
  // Throws std::bad_alloc when memory runs out, also for the listing.
  std::optional<Match> Find(const std::string& directory, std::string_view component) override;

  // The first `most` of the entries of `directory` that equal `component`
  // once a to z are folded, in byte order. Lists the directory if need be;
  // the order is worked out once per folded name, so asking for every
  // spelling of a name costs linear time. Valid until the next NoteCreated.
  // Throws std::bad_alloc when memory runs out.
  std::vector<const FolderEntry*> AlikeEntries(const std::string& directory, std::string_view component,
                                               std::size_t most);
  std::vector<const FolderEntry*> Alike(const std::string& directory, std::string_view component,
                                        std::size_t most) override {
    return AlikeEntries(directory, component, most);
  }
  // Search permission, as the system has it (faccessat). Never fails.
  bool MaySearch(const std::string& directory) override;
  // mkdir, and the folder noted as created in `parent`. Throws
  // std::bad_alloc.
  bool MakeFolder(const std::string& parent, std::string_view component, const std::string& path) override;

  // Records a file that this run created in `directory`, so that a later
  // lookup sees it even though the directory was listed before.
  void NoteCreated(const std::string& directory, std::string_view name);

  // How many directories have been read from disk (each at most once).
  std::size_t ListingsRead() const { return listings_.size(); }

  // Whether `directory` has been listed (or found unreadable, but for want
  // of a descriptor) this run.
  bool Listed(const std::string& directory) const override { return listings_.count(directory) != 0; }

  // Lists `directory` from disk apart from the cache, on any thread (several
  // at once), for Keep; null where no descriptor was free to open it
  // (EMFILE, ENFILE), which is listed again when first needed. Throws
  // std::bad_alloc when memory runs out.
  static std::unique_ptr<ReadListing> ReadApart(const std::string& directory);
  // Keeps a listing ReadApart or JoinApart made of `directory`, unless it
  // was listed meanwhile. Throws std::bad_alloc when memory runs out.
  void Keep(const std::string& directory, std::unique_ptr<ReadListing> listing);

  // The listing of a large folder in parts, read apart from the cache on
  // any thread (see DiskInterface::SplitFolder, ReadFolderPart and
  // JoinFolderParts, which these are on this host): a folder on ext4 of at
  // least `fromBytes` bytes, its range of positions cut into `parts` equal
  // shares; null for any other (or on another system than Linux). Throws
  // std::bad_alloc.
  static std::unique_ptr<FolderParts> SplitApart(const std::string& directory, long long fromBytes, std::size_t parts);
  // Lists the entries of one share into `split`, in memory mapped for it
  // (no heap); several threads at once, each a part of its own. False where
  // the folder could not be opened (no descriptor: EMFILE, ENFILE), memory
  // ran out or the positions did not rise within the share. Never fails.
  static bool ReadPart(FolderParts& split, std::size_t part);
  // The parts, each read, as one listing in the order one listing gives
  // it, for Keep; null where one was not read. Throws std::bad_alloc.
  static std::unique_ptr<ReadListing> JoinApart(std::unique_ptr<FolderParts> split);

 private:
  static constexpr uint32_t kNoEntry = UINT32_MAX;

  // A hash of the name, with a to z upper-cased or as it stands.
  static uint64_t FoldedHash(std::string_view name);
  static uint64_t ExactHash(std::string_view name);

  struct Listing {
    std::vector<DirectoryEntry> Entries;
    // Open-addressed tables of (hash, first entry of the run of entries
    // whose names hash alike); a power of two in size, at most two thirds full,
    // so that a lookup costs a probe or two.
    struct ExactSlot {
      uint32_t Hash;   // the high half of the name's hash
      uint32_t First;  // kNoEntry for an empty slot
    };
    struct Slot : ExactSlot {
      // The entry chosen for the folded name (the first in byte order) and
      // how many entries share it; Best is kNoEntry where other folded
      // names share the slot too.
      uint32_t Best;
      uint32_t Alike;
    };
    std::vector<Slot> Folded;
    // Made only once two entries share a folded slot (names that differ in
    // case alone, or folded names whose hashes meet): only then may a
    // lookup have to tell entries apart by their exact spelling. Empty in
    // most folders, which saves a table of 8 bytes a slot.
    std::vector<ExactSlot> Exact;
    // Per folded name (upper-cased) asked for: its entries in byte order.
    std::unordered_map<std::string, std::vector<uint32_t>> Sorted;
    bool Readable = false;
    // Not Readable for want of a descriptor: that error (EMFILE, ENFILE).
    int Error = 0;

    void Add(std::string real, bool directory, bool regular);
    void Index();
    // Links entry `i` into the tables, which have room for it (and makes
    // the exact one where the entry is the first to share a folded slot).
    void Link(uint32_t i);
    // Links entry `i` into Folded; true where it shares its slot now.
    bool LinkFolded(uint32_t i);
    void LinkExact(uint32_t i);
    // Makes Exact, of Folded's size, for every entry.
    void IndexExact();
  };
  // Lists `directory` from disk; nothing where no descriptor was free to
  // open it, `error` then EMFILE or ENFILE. Throws std::bad_alloc when
  // memory runs out.
  static std::optional<Listing> Read(const std::string& directory, int& error);
  struct Apart;  // a Listing read apart
  struct Parts;  // a listing being read in parts

  // The slot of `hash` in `table`: the one that holds it, or the empty one
  // it would take.
  template <class Slot>
  static Slot& SlotOf(std::vector<Slot>& table, uint64_t hash);
  Listing& Get(const std::string& directory);

  std::unordered_map<std::string, Listing> listings_;
  // Folders that could not be opened for want of a descriptor, one per
  // lookup that met it (never cached: see Get).
  std::vector<std::unique_ptr<Listing>> unreadNow_;
  // Guards the listings' Sorted, which AlikeEntries fills in.
  std::unique_ptr<std::mutex> sorting_ = std::make_unique<std::mutex>();
};

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_DIRECTORY_CACHE_H
