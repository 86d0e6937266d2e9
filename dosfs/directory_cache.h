// One listing per host directory and run, so that names given in any case
// resolve without listing a directory twice: 16,000 names in one folder cost
// one scan and 16,000 hash lookups.
#ifndef BALER_DOSFS_DIRECTORY_CACHE_H
#define BALER_DOSFS_DIRECTORY_CACHE_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace baler {

struct DirectoryEntry {
  std::string Real;
  // The next entry whose folded name hashes alike, or kNoEntry.
  uint32_t NextAlike;
};

class DirectoryCache {
 public:
  struct Match {
    std::string_view Real;
    DirectoryEntry* Entry;  // null in a directory that cannot be listed
  };

  // Finds the real entry of `directory` (a host path, "" for the current
  // directory) that `component` names. An entry spelled exactly like the
  // component wins; otherwise, among the entries that equal it once a to z
  // are folded, the one that sorts first byte by byte is chosen. In a
  // directory that cannot be listed (search rights only), the component is
  // taken as spelled. The match stays valid until the next NoteCreated.
  std::optional<Match> Find(const std::string& directory, std::string_view component);

  // Records a file that this run created in `directory`, so that a later
  // lookup sees it even though the directory was listed before.
  void NoteCreated(const std::string& directory, std::string_view name);

  // How many directories have been read from disk (each at most once).
  std::size_t ListingsRead() const { return listings_.size(); }

 private:
  static constexpr uint32_t kNoEntry = UINT32_MAX;

  // A hash of the name with a to z upper-cased.
  static uint64_t FoldedHash(std::string_view name);

  struct Listing {
    std::vector<DirectoryEntry> Entries;
    // An open-addressed table of (hash, first entry of the run of entries
    // whose folded names hash alike); a power of two in size, at most half
    // full, so that a lookup costs a probe or two.
    struct Slot {
      uint32_t Hash;   // the high half of the folded name's hash
      uint32_t First;  // kNoEntry for an empty slot
    };
    std::vector<Slot> Table;
    bool Readable = false;

    void Add(std::string real);
    void Index();
    // The slot of `hash`: the one that holds it, or the empty one it would take.
    Slot& SlotOf(uint64_t hash);
  };

  Listing& Get(const std::string& directory);

  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace baler

#endif  // BALER_DOSFS_DIRECTORY_CACHE_H
