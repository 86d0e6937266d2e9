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
  std::unique_ptr<InputFile> OpenForReading(std::string_view name, OpenMode mode) override;
  OpenedOutput OpenForWriting(std::string_view name, OutputKind kind = OutputKind::AnyFile) override;
  // The folder's files count as inputs by the disk's record, so the disk
  // must outlive it.
  std::unique_ptr<OutputFolder> OpenOutputFolder(std::string_view name) override;
  // A descriptor of its own on standard input (descriptor 0).
  std::unique_ptr<InputFile> OpenStandardInput(OpenMode mode) override;
  // Byte by byte with a to z read as A to Z (FoldedNameBefore), as the
  // listing cache matches names.
  bool NameBefore(std::string_view a, std::string_view b) const override { return FoldedNameBefore(a, b); }
  // Raises the soft limit on open descriptors toward the hard one, and
  // leaves a reserve of it for everything but the sources.
  std::size_t InputsThatMayStayOpen() override;
  std::size_t InputsThatMayOpenNow() override { return FreeDescriptors(); }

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
  // The orders in which OpenAhead's threads open the names: from the first
  // on; folder by folder, the folders in the order of their first name from
  // the last back; every 128th name from the last back first, then all from
  // the last back.
  enum class OpenOrder { FromTheFirst, FolderByFolder, InodesSpread };
  // Opens the names whose file the listings say is a regular file, on
  // `threads` threads; their folders are listed first, level by level (the
  // folders of one level on several threads where there are several), and
  // the names of a level are looked up on up to `threads` threads. Names
  // scattered over folders whose listing waited for the disk are opened
  // folder by folder, names that come folder by folder and whose inodes
  // wait for the disk every 128th first, others from the first on.
  std::unique_ptr<OpenedAhead> OpenAhead(std::span<const std::string> names, std::size_t threads,
                                         std::size_t keepOpen) override;

  // Frees the listings and the record of the inputs.
  void ForgetLookups() override;

  // Has OpenAhead open every list of names in `order`, instead of choosing
  // by whether the first listing or a look at a few inodes waited for the
  // disk. For tests. Never fails.
  void OpenInOrder(OpenOrder order) { order_ = order; }

  const DirectoryCache& Cache() const { return cache_; }

 private:
  class Ahead;
  // Resolve without listing: where the walk reaches a folder not listed
  // yet, nullopt, with `unlisted` set to that folder when it is known to be
  // one (where the walk starts, or as its listing says); else unset.
  std::optional<Resolved> ResolveListed(std::string_view name, std::optional<std::string>& unlisted);
  // Whether a look at the inodes of a few of `names` spread over them,
  // regular files in folders listed already, took as long as reads from
  // disk; false where one is none. Throws std::bad_alloc when memory runs
  // out.
  bool InodesFromDisk(std::span<const std::string> names);
  // Walks names[walking[i]] for each i as ResolveListed does, on up to
  // `threads` threads, and settles each name that ends in `ahead`; for a
  // name that waits for a folder to be listed, stops[i] is that folder. A
  // name whose lookup runs out of memory is settled as not opened ahead
  // (looked up again in its turn). Never fails.
  void WalkAhead(Ahead& ahead, std::span<const std::string> names, std::span<const std::size_t> walking,
                 std::span<std::optional<std::string>> stops, std::size_t threads);
  std::optional<std::string> ResolveDirectory(std::string_view name);

  DirectoryCache cache_;
  RunInputs inputs_;                // every file opened for reading this run
  std::optional<OpenOrder> order_;  // see OpenInOrder
};

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_DISK_H
