// The disk as a DOS program sees it, on Windows. The file system already
// matches names without regard to case and knows drive letters
// ("C:\GAME\LIST.TXT") and UNC paths ("\\server\share\GAME\LIST.TXT"), so a
// name goes to the Win32 API as it stands, with "/" read as "\" and no
// listing cache. Names are UTF-8 (the programs take their arguments as UTF-8
// and run with UTF-8 as their code page) and are converted to UTF-16 here.
#ifndef BALER_DOSFS_WINDOWS_DISK_H
#define BALER_DOSFS_WINDOWS_DISK_H

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "dosfs/disk_interface.h"
#include "dosfs/run_inputs.h"

namespace baler {

class WindowsDisk final : public DiskInterface {
 public:
  // Binary mode delivers the bytes as they stand (no 0D 0A pairs made or
  // taken, no end at 1A); sizes are 64 bits. A binary-mode open accepts
  // regular files only, a text-mode open anything but a directory (a device
  // such as NUL, a pipe). Returns null when no such file can be opened,
  // errno set as DiskInterface says. Throws std::bad_alloc only.
  std::unique_ptr<InputFile> OpenForReading(std::string_view name, OpenMode mode) override;
  // Opens for writing in binary mode. The target is the existing file the
  // name matches in any case (behind a link, the file it points to), else a
  // new file as typed; it is written under a temporary name beside it and
  // takes the target's place only at Commit (WindowsTemporaryFile). A
  // device (NUL) is written directly. Nothing is created or changed when the
  // target is one of this run's inputs (same volume serial and file index:
  // any name, case or hard link). Throws std::bad_alloc only.
  OpenedOutput OpenForWriting(std::string_view name, OutputKind kind = OutputKind::AnyFile) override;
  // Opens (creating what is missing, as typed) the folder `name` names, for
  // fresh files (see OutputFolder): each file is written under a temporary
  // name beside its target and moved into place at Commit by MoveFileExW,
  // over the target only when replacing. Returns null with errno set when
  // the folder cannot be made or is not a folder. Throws std::bad_alloc
  // only.
  std::unique_ptr<OutputFolder> OpenOutputFolder(std::string_view name) override;
  // The host calls of the packer's workers (see DiskInterface): a name is
  // found ahead where the listing of its folder (each read once) shows its
  // last component as a plain file: no folder, link or device, and no
  // device name. The folders are the names' own, as typed.
  WalkResult LookUpListed(std::string_view name) override;
  bool Listed(const std::string& folder) const override;
  std::unique_ptr<ReadListing> ReadFolder(const std::string& folder) override;
  void KeepListing(const std::string& folder, std::unique_ptr<ReadListing> listing) override;
  FoundFile OpenFound(std::string_view name, const Walked& found) override;
  void CloseFound(FoundFile& file) override;
  std::unique_ptr<InputFile> TakeFound(std::string_view name, FoundFile file, Walked&& found) override;
  // By CompareStringOrdinal ignoring case, as NTFS and FAT compare names.
  bool NameBefore(std::string_view a, std::string_view b) const override;
  // Win32 handles have no per-process limit short of memory.
  std::size_t InputsThatMayOpenNow() override { return SIZE_MAX; }
  // A handle of its own on the standard input handle.
  std::unique_ptr<InputFile> OpenStandardInput(OpenMode mode) override;
  // Win32 handles have no small per-process limit: every source of a full
  // bale file may stay open from its measuring to its copy. Never fails.
  std::size_t InputsThatMayStayOpen() override;
  // The listings read for the lookups ahead and the record of the inputs
  // go.
  void ForgetLookups() override {
    inputs_ = RunInputs();
    plainFiles_.clear();
  }

 private:
  RunInputs inputs_;  // every regular file opened for reading this run
  // Per folder listed (its name upper-cased), the names of its plain
  // files, upper-cased.
  std::unordered_map<std::wstring, std::unordered_set<std::wstring>> plainFiles_;
};

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_DISK_H
