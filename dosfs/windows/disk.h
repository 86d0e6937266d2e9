// The disk as a DOS program sees it, on Windows. A source's name is found
// as on every host, by the DOS name walk over the folders' listings (each
// folder listed once a run), from the current folder, a drive
// ("C:\GAME\LIST.TXT", "C:LIST.TXT") or a server's share
// ("\\server\share\GAME\LIST.TXT"), and the entry found is opened by its
// extended-length path (\\?\), so a name that ends in a dot or a space and
// the choice among entries that differ only in case are those of the POSIX
// host; \\?\ and \\.\ names and device names go to the Win32 API as they
// stand, with "/" read as "\". Names are UTF-8 (the programs take their
// arguments as UTF-8 and run with UTF-8 as their code page) and are
// converted to UTF-16 here.
#ifndef BALER_DOSFS_WINDOWS_DISK_H
#define BALER_DOSFS_WINDOWS_DISK_H

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/disk_interface.h"
#include "dosfs/run_inputs.h"
#include "dosfs/windows/listing.h"

namespace baler {

class WindowsDisk final : public DiskInterface {
 public:
  // Binary mode delivers the bytes as they stand (no 0D 0A pairs made or
  // taken, no end at 1A); sizes are 64 bits. A binary-mode open accepts
  // regular files only, a text-mode open anything but a directory (a device
  // such as NUL, a pipe). No File when no such file can be opened, the
  // Error as DiskInterface says. Throws std::bad_alloc only.
  OpenedInput OpenForReading(std::string_view name, OpenMode mode) override;
  // Opens for writing in binary mode. The target is the existing file the
  // name matches in any case (behind a link, the file it points to), else a
  // new file as typed; it is written under a temporary name beside it and
  // takes the target's place only at Commit (CreateAtomicOutput). A
  // device (NUL) is written directly. Nothing is created or changed when the
  // target is one of this run's inputs (same volume serial and file index:
  // any name, case or hard link). Throws std::bad_alloc only.
  OpenedOutput OpenForWriting(std::string_view name, OutputKind kind = OutputKind::AnyFile) override;
  // Opens (creating what is missing, as typed) the folder `name` names, for
  // fresh files (see OutputFolder): each file is written under a temporary
  // name beside its target and moved into place at Commit by MoveFileExW,
  // over the target only when replacing. No Folder, with the Error why,
  // when the folder cannot be made or is not a folder. Throws
  // std::bad_alloc only.
  OpenedFolder OpenOutputFolder(std::string_view name) override;
  // The host calls of the packer's workers (see DiskInterface), over the
  // same walk as OpenForReading: a name from the current folder (no drive,
  // no share, none the system reads as it stands) is walked through the
  // listings read so far, its folders named by their full paths, and the
  // entry found is opened by its \\?\ path.
  WalkResult LookUpListed(std::string_view name) override;
  bool Listed(const std::string& folder) const override;
  std::unique_ptr<ReadListing> ReadFolder(const std::string& folder) override;
  void KeepListing(const std::string& folder, std::unique_ptr<ReadListing> listing) override;
  FoundFile OpenFound(std::string_view name, const Walked& found) override;
  void CloseFound(FoundFile& file) override;
  std::unique_ptr<InputFile> TakeFound(std::string_view name, FoundFile file, Walked&& found) override;
  // By CompareStringOrdinal ignoring case, as NTFS and FAT compare names.
  bool NameBefore(std::string_view a, std::string_view b) const override;
  // Win32 handles have no per-process limit short of memory: no limit to
  // raise, every handle free (FreeHandles SIZE_MAX), one held by a lookup's
  // listing.
  HostLimits Limits(std::size_t /*wanted*/) override { return {SIZE_MAX, 1}; }
  // A handle of its own on the standard input handle.
  OpenedInput OpenStandardInput(OpenMode mode) override;
  // Frees the listings and the record of the inputs.
  void DropListingsAndInputs() override {
    listing_.Forget();
    inputs_ = RunInputs();
  }

 private:
  // Where a source's name leads.
  struct Located {
    std::wstring Path;                     // for the Win32 API
    std::vector<std::string> CaseMatches;  // as InputFile::CaseMatches
    std::size_t PassedOver = 0;
  };
  // The path that `name` opens: found by the walk (nothing where no
  // spelling exists, or the name ends in a separator, which names a folder)
  // or, for the names the system reads itself, the name as it stands.
  // Throws std::bad_alloc only.
  std::optional<Located> Locate(std::string_view name);

  WindowsListing listing_;
  RunInputs inputs_;  // every regular file opened for reading this run
};

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_DISK_H
