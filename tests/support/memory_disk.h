// An in-memory disk for unit tests and fuzz targets: files are texts held by
// path, found as DOS finds names (through the name walk: "\" and "/" both
// separate folders, a to z match A to Z, the exact spelling first), and
// unless OnlyHeldFiles is set every name that finds no held file reads as a
// small file made up from the name. A file written is held under its name
// from the open on.
#ifndef BALER_TESTS_SUPPORT_MEMORY_DISK_H
#define BALER_TESTS_SUPPORT_MEMORY_DISK_H

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "dosfs/disk_interface.h"
#include "tests/support/memory_listing.h"

namespace baler::testing {

class MemoryDisk final : public DiskInterface {
 public:
  std::map<std::string, std::string> Files;
  // Names that open nowhere, not even as made-up files.
  bool OnlyHeldFiles = false;
  // What standard input holds; none when unset.
  std::optional<std::string> StandardInput;

  OpenedInput OpenForReading(std::string_view name, OpenMode mode) override;
  OpenedOutput OpenForWriting(std::string_view name, OutputKind kind = OutputKind::AnyFile) override;
  // Files in memory take no descriptors: none free at a run's start (it
  // raises: `wanted` > 0), so that every source is opened again for its
  // copy, the path the tests on this disk were written for; no limit after.
  HostLimits Limits(std::size_t wanted) override { return wanted > 0 ? HostLimits{0, 0} : HostLimits{SIZE_MAX, 0}; }
  OpenedInput OpenStandardInput(OpenMode mode) override;
  // Writes no folders: none, with ENOTSUP.
  OpenedFolder OpenOutputFolder(std::string_view name) override;
  bool NameBefore(std::string_view a, std::string_view b) const override { return FoldedNameBefore(a, b); }
  // Keeps no record of the inputs (files have no identity), and its
  // listings are its files: nothing to drop.
  void DropListingsAndInputs() override {}
  // The host calls of the packer's workers: a held file is found ahead
  // through the walk, as OpenForReading finds it (a made-up file never is).
  // Every call of the disk holds its lock, so that the workers may call
  // these while the caller opens files.
  WalkResult LookUpListed(std::string_view name) override;
  // Where set, a folder counts as listed for the workers' lookups
  // (LookUpListed, Listed) only once they read it (ReadFolder, or in parts:
  // SplitFolder, ReadFolderPart, JoinFolderParts) and it was kept, so that
  // the workers' listings meet this disk and the faults of a FaultyDisk
  // over it; the caller's own lookups find every file as before. Unset,
  // every folder is listed (see MemoryListing).
  bool ListsAhead = false;
  // The bytes a folder takes for each entry, as SplitFolder weighs it
  // against the size asked for (about what ext4 takes for a short name).
  static constexpr long long kBytesPerEntry = 32;
  bool Listed(const std::string& folder) const override;
  std::unique_ptr<ReadListing> ReadFolder(const std::string& folder) override;
  void KeepListing(const std::string& folder, std::unique_ptr<ReadListing> listing) override;
  // Where ListsAhead is set, a folder of enough entries is cut into
  // `parts` parts, each read on any thread (one flag of its own).
  std::unique_ptr<FolderParts> SplitFolder(const std::string& folder, long long fromBytes, std::size_t parts) override;
  bool ReadFolderPart(FolderParts& split, std::size_t part) override;
  std::unique_ptr<ReadListing> JoinFolderParts(std::unique_ptr<FolderParts> split) override;
  // A found file's handle is its place among the bytes taken at OpenFound.
  FoundFile OpenFound(std::string_view name, const Walked& found) override;
  void CloseFound(FoundFile& file) override;
  std::unique_ptr<InputFile> TakeFound(std::string_view name, FoundFile file, Walked&& found) override;

 private:
  // The held file that `name` finds; null where none does.
  std::string* Find(std::string_view name);
  // Makes listing_ and heldAt_ anew where Files changed.
  void Refresh();

  // The folders of Files, made again once Files changed in size or was
  // written, and the held name of each host path the walk finds.
  MemoryListing listing_;
  std::map<std::string, std::string> heldAt_;
  std::size_t listed_ = SIZE_MAX;
  std::vector<std::string> found_;     // the bytes of the files found, by handle
  std::set<std::string> listedAhead_;  // where ListsAhead: the folders read for the workers and kept
  mutable std::mutex mutex_;
};

}  // namespace baler::testing

#endif  // BALER_TESTS_SUPPORT_MEMORY_DISK_H
