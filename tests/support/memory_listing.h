// A tree of folders in memory, made from paths, as the DOS name walk lists
// it (see dosfs/folder_listing.h): the memory disk finds its files through
// it, and the walk's fuzzer walks it.
#ifndef BALER_TESTS_SUPPORT_MEMORY_LISTING_H
#define BALER_TESTS_SUPPORT_MEMORY_LISTING_H

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "dosfs/folder_listing.h"

namespace baler::testing {

class MemoryListing final : public ListingSource {
 public:
  // Adds a file at `path` ('/' or '\' between components; empty and "."
  // components dropped; a leading separator starts at the root "/"), and
  // the folders on its way. A file that other paths pass through is a
  // folder. Returns the host path the walk finds it by.
  std::string AddFile(std::string_view path);
  // Adds an empty folder (as AddFile).
  std::string AddFolder(std::string_view path);
  // The entries of `folder` in byte order; none where it is no folder.
  std::vector<const FolderEntry*> Entries(const std::string& folder) const;

  std::optional<Match> Find(const std::string& folder, std::string_view component) override;
  std::vector<const FolderEntry*> Alike(const std::string& folder, std::string_view component,
                                        std::size_t most) override;
  // Every folder is listed: its entries are there from the start.
  bool Listed(const std::string& /*folder*/) const override { return true; }
  bool MaySearch(const std::string& /*folder*/) override { return true; }
  // Makes no folders (ENOTSUP).
  bool MakeFolder(const std::string& parent, std::string_view component, const std::string& path) override;
  // How many times Find and Alike were asked about each folder.
  const std::unordered_map<std::string, std::size_t>& Asked() const { return asked_; }

 private:
  struct Folder {
    std::map<std::string, FolderEntry> Entries;  // by their name
    // Per name upper-cased: its entries in byte order.
    std::unordered_map<std::string, std::vector<const FolderEntry*>> Folded;
  };
  std::string Add(std::string_view path, bool folder);
  const Folder* FolderAt(const std::string& folder) const;

  std::unordered_map<std::string, Folder> folders_;
  std::unordered_map<std::string, std::size_t> asked_;
};

}  // namespace baler::testing

#endif  // BALER_TESTS_SUPPORT_MEMORY_LISTING_H
