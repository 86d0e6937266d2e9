// What the POSIX host gives the one atomic output (dosfs/atomic_output.h):
// where an output ends (OutputPlace), how a place is made for a host path
// or for a name in an open folder, and the primitives the host-neutral
// steps stand on (TemporaryFileHost). dosfs/windows/temporary_file.h
// declares the same names. Until it is in place, the temporary file is
// removed when the output is given up or a signal ends the process, and
// only its owner may open it (mode 0600): it takes its final mode, and the
// owner, group and extended attributes of the file it replaces, after its
// last byte, just before the rename.
#ifndef BALER_DOSFS_POSIX_TEMPORARY_FILE_H
#define BALER_DOSFS_POSIX_TEMPORARY_FILE_H

#include <sys/stat.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "dosfs/disk_interface.h"
#include "dosfs/posix/handle.h"
#include "dosfs/run_inputs.h"
#include "dosfs/temporary_name.h"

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

// Where an output ends: the name `Name` in the open folder `Folder`.
struct OutputPlace {
  FileDescriptor Folder;  // open while a temporary name in it is registered
  std::string Name;
  // The regular file now under `Name` that may be written in place (one
  // name, never a link), as it was looked at; none for a new file.
  std::optional<struct stat> Existing;
  // What the new file takes over; none: a new file's mode (0666 less the
  // umask).
  std::optional<ReplacedFile> Replaced;
  // Whether the folder keeps its names (TemporaryFileHost::KeepsItsNames),
  // once asked.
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
// what it hands on, or writing it in place. Nullopt (errno set) where the
// folder cannot be opened. Throws std::bad_alloc when memory runs out.
std::optional<OutputPlace> PlaceOfReplacement(const std::string& target, const struct stat* existing);

// The place of `name` in the open folder `folder`: a new file's mode;
// `existing` (or null) is the regular file there that may be written in
// place; `written` as OutputPlace says.
OutputPlace PlaceInFolder(FileDescriptor folder, std::string name, const struct stat* existing, RunInputs* written);

// The output for `place` (see CreateAtomicOutput): put in place over an
// existing file when `replace` is set, otherwise only where no file has
// the name (Commit fails with EEXIST). A file written in place is locked
// (on Linux an open file description lock, flock elsewhere) until it is
// closed; while another run holds the lock it is refused at once, errno
// kWrittenInPlaceByAnother, and left as it is. Returns null (errno set)
// when no output can be made. Throws std::bad_alloc when memory runs out.
std::unique_ptr<OutputFile> CreateOutputAt(OutputPlace place, bool replace);

// The primitives of the atomic output on this host, every name relative to
// the place's open folder and never through a link.
struct TemporaryFileHost {
  using Place = OutputPlace;
  using Handle = FileDescriptor;
  // The errno of a temporary name that could not be registered for removal.
  static constexpr int kUnregistered = EMFILE;

  // The next temporary name beside the target, registered by the folder's
  // descriptor and the name within it, so that a path of any length goes.
  static TemporaryName NameTemporary(const Place& place);
  // Creates the file `temporary` exclusively, mode 0600; invalid (errno
  // set: EEXIST where the name is taken) when it cannot. Throws
  // std::bad_alloc on ENOMEM.
  static Handle CreateTemporary(const Place& place, const TemporaryName& temporary);
  static bool Write(const Handle& file, const void* data, std::size_t size);
  // Sets aside the room of `size` bytes where the host can; never fails,
  // errno kept.
  static void Reserve(const Handle& file, int64_t size);
  // Gives the file what it takes over (the attributes, the owner and group
  // where the process may, the mode last), and learns its identity where
  // the place keeps the files written. False (errno set) on failure.
  static bool HandOver(const Handle& file, Place& place);
  // Closes the file; false (errno set) when the close reports a failure.
  static bool Close(Handle& file);
  // Renames the closed temporary file over the target (`replace`), or
  // links it there only while no file has the name (EEXIST otherwise; on a
  // file system without hard links the name is checked, then renamed to).
  // False (errno set) when it is not put in place.
  static bool PutInPlace(Place& place, const TemporaryName& temporary, bool replace);
  // Removes the temporary file. Never fails.
  static void Remove(const Place& place, const TemporaryName& temporary);
  // Whether the folder keeps every name made in it: append-only or
  // immutable (Linux: FS_IOC_GETFLAGS; the BSDs: st_flags), where a
  // temporary file could be made but never renamed nor removed. Asked once
  // a place; false where the host cannot tell. errno is kept.
  static bool KeepsItsNames(Place& place);
  // Whether the place has an existing file that may be written in place.
  static bool InPlaceCandidate(const Place& place) { return place.Existing.has_value(); }
  // Whether the rename over the existing file would be refused: a file
  // mounted over its name, or a sticky folder where the file is another
  // user's.
  static bool RenameRefused(const Place& place);
  // Whether a temporary file that failed with `error` means the folder
  // takes none (EACCES, EPERM, EROFS).
  static bool TakesNoTemporary(int error);
  // The existing file opened for writing, locked, stripped of its setuid,
  // setgid and sticky bits and cut to nothing, when it is still that
  // regular file; invalid (errno set) otherwise: ESTALE where another file
  // has the name by now, kWrittenInPlaceByAnother where another run holds
  // the lock. Never blocks.
  static Handle OpenInPlace(const Place& place);
  // The identity of the file under the place's name now; unknown if none.
  static FileIdentity TargetIdentity(const Place& place);
  // The identity of the open `file`; unknown once it is closed.
  static FileIdentity OpenIdentity(const Handle& file);
  // Whether two places make the same new name in the same folder.
  static bool SameNewName(const Place& a, const Place& b);
};

}  // namespace baler

#endif  // BALER_DOSFS_POSIX_TEMPORARY_FILE_H
