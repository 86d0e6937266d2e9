// A file written in full under a temporary name beside its target and only
// then put in the target's place, so that the target holds either what it
// held or the new bytes, whole: a failed, interrupted or concurrent run
// never leaves a part. Until it is in place, the temporary file is removed
// when the output is given up or a signal ends the process, and only its
// owner may open it (mode 0600): it takes its final mode, and the owner,
// group and extended attributes of the file it replaces, after its last
// byte, just before the rename.
#ifndef BALER_DOSFS_POSIX_TEMPORARY_FILE_H
#define BALER_DOSFS_POSIX_TEMPORARY_FILE_H

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dosfs/disk_interface.h"
#include "dosfs/posix/handle.h"
#include "dosfs/run_inputs.h"

namespace baler {

// What a new file takes over from the regular file it replaces: its
// permission bits (never setuid, setgid or sticky), its owner and group
// where the process may give them, and its extended attributes (on Linux,
// POSIX ACLs among them) where the host and file system offer them.
struct ReplacedFile {
  mode_t Mode = 0;
  uid_t Owner = 0;
  gid_t Group = 0;
  std::vector<std::pair<std::string, std::string>> Attributes;
};

// Reads what the file at host path `path`, whose stat is `info`, hands on.
// Attributes that cannot be read are left out. Throws std::bad_alloc only.
ReplacedFile TakeOver(const std::string& path, const struct stat& info);

// Creates a fresh temporary file (exclusively, never through a link, mode
// 0600) in the open folder `folder` for `target`, a name in that folder.
// Its Commit gives it the mode, owner, group and attributes of `replaced`
// (a new file: 0666 less the umask), closes it and then renames it over
// `target` (`replace`), or puts it there only while no file has that name
// (otherwise Commit fails with EEXIST); a failed Commit removes it and
// leaves `target` as it was. With `written` (the files a run put in place
// in this folder so far, which must outlive the file), the file is added to
// it at Commit, and a Commit that would replace one of them (a name the
// folder takes as another's, when it folds more than a to z) fails with
// EEXIST. Returns null (errno set) when it cannot be created. Throws
// std::bad_alloc when memory runs out.
std::unique_ptr<OutputFile> CreateTemporaryFor(FileDescriptor folder, const std::string& target, bool replace,
                                               std::optional<ReplacedFile> replaced, RunInputs* written = nullptr);

// Whether the open folder `folder` keeps every name made in it: an
// append-only or immutable folder (Linux: FS_IOC_GETFLAGS; the BSDs:
// st_flags), where a temporary file could perhaps be made but never
// renamed nor removed. False where the host cannot tell. errno is kept.
bool KeepsItsNames(int folder);

// The same as CreateTemporaryFor, unless `existing` (the regular file now
// under `name`, or null) is better written in place: where the folder
// keeps its names (`keepsNames`, as KeepsItsNames tells: then no temporary
// file is made at all, and a new name fails with EPERM), takes no
// temporary file (EACCES, EPERM, EROFS) or would refuse the rename (a
// sticky folder, the file another user's; a file mounted over its name),
// the existing file, when it can be opened for writing and is still that
// file, is locked, loses its setuid, setgid and sticky bits, is truncated
// and written directly (InPlace() true). The lock (on Linux an open file
// description lock, flock elsewhere) is held until the file is closed;
// while another run holds it the file is refused at once, errno
// kWrittenInPlaceByAnother, and left as it is. Returns null (errno set)
// when neither works.
std::unique_ptr<OutputFile> CreateOrWriteInPlace(FileDescriptor folder, const std::string& name, bool replace,
                                                 const struct stat* existing, std::optional<ReplacedFile> replaced,
                                                 bool keepsNames, RunInputs* written = nullptr);

// The same for the host path `target`, replacing at Commit the regular file
// described by `existing` (null for a new file) and taking over what it
// hands on, or writing it in place as above.
std::unique_ptr<OutputFile> CreateReplacement(const std::string& target, const struct stat* existing);

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_TEMPORARY_FILE_H
