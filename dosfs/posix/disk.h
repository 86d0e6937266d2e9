// The disk as a DOS program sees it, on a POSIX host: "\" and "/" both
// separate directories, and every component of a name matches a directory
// entry without regard to the case of a to z. A name with a drive prefix
// ("C:...") names no file here.
#ifndef BALER_DOSFS_POSIX_DISK_H
#define BALER_DOSFS_POSIX_DISK_H

#include <sys/types.h>

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/disk_interface.h"
#include "dosfs/name_walk.h"
#include "dosfs/posix/directory_cache.h"
#include "dosfs/posix/open_file_limit.h"
#include "dosfs/run_inputs.h"

namespace baler {

class PosixDisk final : public DiskInterface {
 public:
  OpenedInput OpenForReading(std::string_view name, OpenMode mode) override;
  OpenedOutput OpenForWriting(std::string_view name, OutputKind kind = OutputKind::AnyFile) override;
  // The folder's files count as inputs by the disk's record, so the disk
  // must outlive it.
  OpenedFolder OpenOutputFolder(std::string_view name) override;
  // A descriptor of its own on standard input (descriptor 0).
  OpenedInput OpenStandardInput(OpenMode mode) override;
  // Byte by byte with a to z read as A to Z (FoldedNameBefore), as the
  // listing cache matches names.
  bool NameBefore(std::string_view a, std::string_view b) const override { return FoldedNameBefore(a, b); }
  // The open-file limit (RLIMIT_NOFILE; its soft limit raised toward the
  // hard one for `wanted`) less the descriptors open now; a lookup lists
  // one folder at a time (HostHandles 1).
  HostLimits Limits(std::size_t wanted) override;

  // What a name was found as (see dosfs/name_walk.h).
  using Resolved = Walked;
  // The host path of the existing entry that `name` names, matching each
  // component without regard to case: where a component fits several
  // entries, the first full path that exists, trying the exact spelling
  // first and then the others in byte order, component by component (depth
  // first); nullopt when no spelling exists. With `createFolders`, only the
  // first spelling is tried and a missing component is made a new folder as
  // typed instead; nullopt when that fails (errno set).
  std::optional<Resolved> Resolve(std::string_view name, bool createFolders = false);
  // The host calls of the packer's workers (see DiskInterface): lookups
  // through the listing cache, listings read apart and kept, opens of the
  // paths found (fstat'ed), hints by posix_fadvise.
  WalkResult LookUpListed(std::string_view name) override;
  bool Listed(const std::string& folder) const override { return cache_.Listed(folder); }
  std::unique_ptr<ReadListing> ReadFolder(const std::string& folder) override;
  void KeepListing(const std::string& folder, std::unique_ptr<ReadListing> listing) override;
  // A folder on ext4 in parts (see DirectoryCache::SplitApart).
  std::unique_ptr<FolderParts> SplitFolder(const std::string& folder, long long fromBytes, std::size_t parts) override {
    return DirectoryCache::SplitApart(folder, fromBytes, parts);
  }
  bool ReadFolderPart(FolderParts& split, std::size_t part) override { return DirectoryCache::ReadPart(split, part); }
  std::unique_ptr<ReadListing> JoinFolderParts(std::unique_ptr<FolderParts> split) override {
    return DirectoryCache::JoinApart(std::move(split));
  }
  FoundFile OpenFound(std::string_view name, const Walked& found) override;
  void HintFound(const FoundFile& file, long long offset, long long size) override;
  void CloseFound(FoundFile& file) override;
  std::unique_ptr<InputFile> TakeFound(std::string_view name, FoundFile file, Walked&& found) override;
  bool StatFound(const Walked& found) override;
  // Reserves the record of the inputs, and grows the descriptor table to
  // hold `heldAtOnce` descriptors, before the workers share it.
  void ExpectInputs(std::size_t inputs, std::size_t heldAtOnce) override;

  // Frees the listings and the record of the inputs.
  void DropListingsAndInputs() override;

  const DirectoryCache& Cache() const { return cache_; }

 private:
  std::optional<std::string> ResolveDirectory(std::string_view name);

  DirectoryCache cache_;
  RunInputs inputs_;  // every file opened for reading this run
};

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_DISK_H
