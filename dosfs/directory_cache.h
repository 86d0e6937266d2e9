// One listing per host directory and run, so that names given in any case
// resolve without listing a directory twice: 16,000 names in one folder cost
// one scan and 16,000 lookups of logarithmic cost.
#ifndef BALER_DOSFS_DIRECTORY_CACHE_H
#define BALER_DOSFS_DIRECTORY_CACHE_H

#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace baler {

class DirectoryCache {
 public:
  // Finds the real entry of `directory` (a host path, "" for the current
  // directory) that `component` names. An entry spelled exactly like the
  // component wins; otherwise, among the entries that equal it once a to z
  // are folded, the one that sorts first byte by byte is chosen.
  std::optional<std::string> Find(const std::string& directory,
                                  std::string_view component);

  // Records a file that this run created in `directory`, so that a later
  // lookup sees it even though the directory was listed before.
  void NoteCreated(const std::string& directory, std::string_view name);

  // How many directories have been read from disk (each at most once).
  std::size_t ListingsRead() const { return listings_.size(); }

 private:
  struct Entry {
    std::string Folded;
    std::string Real;
  };
  using Listing = std::vector<Entry>;  // sorted by (Folded, Real)
  static bool Before(const Entry& a, const Entry& b);

  const Listing& Get(const std::string& directory);

  std::unordered_map<std::string, Listing> listings_;
};

}  // namespace baler

#endif  // BALER_DOSFS_DIRECTORY_CACHE_H
