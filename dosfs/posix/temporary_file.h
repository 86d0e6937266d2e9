// The POSIX host's part of the one atomic output (dosfs/atomic_output.h):
// the place of an output and how one is made; the primitives are defined
// in temporary_file.cpp. Every name is taken relative to the place's open
// folder, never through a link. Until it is in place, the temporary file is
// removed when the output is given up or a signal ends the process, and
// only its owner may open it (mode 0600): it takes its final mode, and the
// owner, group and extended attributes of the file it replaces, after its
// last byte, just before the rename (a new file: 0666 less the umask). It
// is renamed over the target, or, where it must not replace one, linked
// there only while no file has the name (on a file system without hard
// links the name is checked, then renamed to). An existing file is written
// in place where the folder keeps its names, takes no temporary file
// (EACCES, EPERM, EROFS) or would refuse the rename (a sticky folder, the
// file another user's; a file mounted over its name); it is locked (on
// Linux an open file description lock, flock elsewhere) until it is closed
// and loses its setuid, setgid and sticky bits. While another run holds
// the lock, it is refused at once, errno kWrittenInPlaceByAnother.
#ifndef BALER_DOSFS_POSIX_TEMPORARY_FILE_H
#define BALER_DOSFS_POSIX_TEMPORARY_FILE_H

#include <sys/stat.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dosfs/atomic_output.h"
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

// Where an output ends: the name `Name` in the open folder `Folder`; and
// the output's open file, the temporary one or the file written in place.
struct OutputPlace {
  FileDescriptor Folder;  // open while a temporary name in it is registered
  std::string Name;
  FileDescriptor File;
  // The regular file now under `Name` that may be written in place (one
  // name, never a link), as it was looked at; none for a new file.
  std::optional<struct stat> Existing;
  // What the new file takes over; none: a new file's mode (0666 less the
  // umask).
  std::optional<ReplacedFile> Replaced;
  // Whether the folder keeps its names (host_output::KeepsItsNames), once
  // asked: a caller that knows it sets it.
  std::optional<bool> KeepsNames;
  // The files a run put in place in this folder so far (they must outlive
  // the output), or null: the file is added to them when it is put in
  // place, and it never replaces one of them (a name the folder takes as
  // another's, when it folds more than a to z: EEXIST).
  RunInputs* Written = nullptr;
  // The temporary file's identity, learnt at HandOver where `Written` is
  // kept.
  FileIdentity Self;
};

// The place of the host path `target` (its folder opened), replacing the
// regular file `existing` describes (null for a new file) and taking over
// what it hands on, or writing it in place. Null (errno set) where the
// folder cannot be opened. Throws std::bad_alloc when memory runs out.
OwnedOutputPlace PlaceOfReplacement(const std::string& target, const struct stat* existing);

// The place of `name` in the open folder `folder`: a new file's mode;
// `existing` (or null) is the regular file there that may be written in
// place; `written` as OutputPlace says. Throws std::bad_alloc only.
OwnedOutputPlace PlaceInFolder(FileDescriptor folder, std::string name, const struct stat* existing,
                               RunInputs* written);

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_TEMPORARY_FILE_H
