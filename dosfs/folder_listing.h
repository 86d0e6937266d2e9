// What the DOS name walk asks of the folders it passes through: their
// entries as a listing shows them, each folder listed at most once a run.
// A host's listing cache gives it over the host's disk, the memory disk of
// the tests over its files.
#ifndef BALER_DOSFS_FOLDER_LISTING_H
#define BALER_DOSFS_FOLDER_LISTING_H

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace baler {

struct FolderEntry {
  std::string Real;
  // The listing said it is a directory (not a link to one), or a regular
  // file (not a link to one).
  bool KnownDirectory = false;
  bool KnownRegular = false;
};

// Folders are host paths the walk builds: components joined by '/', "" for
// the folder the walk starts in, "/" for the root.
class ListingSource {
 public:
  struct Match {
    std::string_view Real;
    const FolderEntry* Entry;  // null in a folder that cannot be listed
    // How many entries of the folder equal the component once a to z are
    // folded (0 where the folder cannot be listed).
    uint32_t Alike;
    // Where the folder could not be listed for want of a descriptor now:
    // that error (EMFILE, ENFILE), which is the reason a name not found as
    // spelled there fails with; 0 otherwise.
    int ListingError = 0;
  };

  // The entry of `folder` that `component` names: the one spelled exactly
  // like it, else the first in byte order of those that equal it once a to
  // z are folded. In a folder that cannot be listed (search rights only),
  // the component as spelled (Entry null). Nothing where no entry fits or
  // the folder is missing or no folder. Lists the folder where it was not
  // listed yet. The match stays valid while the walk runs. Throws
  // std::bad_alloc when memory runs out.
  virtual std::optional<Match> Find(const std::string& folder, std::string_view component) = 0;
  // The first `most` entries of `folder` that equal `component` once a to
  // z are folded, in byte order. Throws std::bad_alloc.
  virtual std::vector<const FolderEntry*> Alike(const std::string& folder, std::string_view component,
                                                std::size_t most) = 0;
  // Whether `folder` was listed already (a walk that may list nothing stops
  // where it is not). Never fails.
  virtual bool Listed(const std::string& folder) const = 0;
  // Whether the run may pass through `folder` (search permission). Never
  // fails.
  virtual bool MaySearch(const std::string& folder) = 0;
  // Makes the folder `path`, the entry `component` of `parent`, as typed;
  // true where it was made or is there already (errno set otherwise).
  // Throws std::bad_alloc.
  virtual bool MakeFolder(const std::string& parent, std::string_view component, const std::string& path) = 0;

 protected:
  ~ListingSource() = default;
};

// A folder's listing read ahead of the lookups that need it, as the host
// that read it keeps it (see DiskInterface::ReadFolder).
class ReadListing {
 public:
  virtual ~ReadListing() = default;
};

// A folder's listing being read in parts at once (see
// DiskInterface::SplitFolder), as the host that cut it keeps the parts.
class FolderParts {
 public:
  virtual ~FolderParts() = default;
};

}  // namespace baler

#endif  // BALER_DOSFS_FOLDER_LISTING_H
