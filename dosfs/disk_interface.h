// The seam through which the packer touches files. Every file of a run (the
// control file, every source and the bale file) is opened here, so tests can
// swap in a disk that fails, shrinks or removes files on cue.
//
// Every call here that can fail gives its failure back as a value, in the
// struct it returns beside its result: `Error`, the host's error code as
// errno names it (ENOENT, EMFILE, ENOSPC, ...; the Windows host maps its
// errors to the same codes), 0 where the call succeeded or the disk gave
// no reason. What errno holds after a call is no part of its result: no
// code above dosfs/ reads it.
#ifndef BALER_DOSFS_DISK_INTERFACE_H
#define BALER_DOSFS_DISK_INTERFACE_H

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "balefile/ascii_case.h"
#include "dosfs/name_walk.h"

namespace baler {

// Text mode drops every carriage return and ends the input at the first
// Ctrl-Z byte; binary mode delivers the bytes as they stand.
enum class OpenMode { Text, Binary };

// Which file an open file is, as the host tells files apart: two names of
// one file (a name given twice, in another case, or through a hard link)
// give equal identities.
struct FileIdentity {
  uint64_t Device = 0;
  uint64_t Inode = 0;
  bool Known = false;  // false where the disk did not learn it
  bool operator==(const FileIdentity&) const = default;
};

// When a file's bytes last changed, as an open learned it: nanoseconds
// since the host's epoch. Two opens of a file that did not change in
// between give equal times.
struct FileTime {
  int64_t Nanoseconds = 0;
  bool Known = false;  // false where the disk did not learn it
  bool operator==(const FileTime&) const = default;
};

// How many of the entries a name passed over InputFile::CaseMatches names.
inline constexpr std::size_t kCaseMatchesShown = 3;

// What InputFile::Read and ReadAt did: `Bytes` read, 0 at the end of the
// input, or -1 when the read failed, with its Error.
struct ReadResult {
  long Bytes = 0;
  int Error = 0;
};

// What InputFile::SeekEnd found: the position at the end, or -1 when the
// host could not tell, with its Error.
struct SeekResult {
  long long End = -1;
  int Error = 0;
};

// What a call on an output that writes, finishes or cuts it did: Ok, or
// not, with its Error.
struct Outcome {
  bool Ok = false;
  int Error = 0;
};

class InputFile {
 public:
  virtual ~InputFile() = default;
  // Reads up to `size` bytes into `buffer`: the number of bytes read, 0 at
  // the end of the input, or -1 when the read fails (Error why).
  virtual ReadResult Read(void* buffer, std::size_t size) = 0;
  // Reads up to `size` bytes at `offset` into `buffer` without moving the
  // position that Read uses; binary mode only: the number of bytes read, 0
  // at or past the end, or -1 when the read fails (Error why).
  virtual ReadResult ReadAt(void* buffer, std::size_t size, long long offset) = 0;
  // Moves to the end of the file: the position there, or -1 (Error why).
  virtual SeekResult SeekEnd() = 0;
  // For a file whose SeekEnd gave 0: whether it has bytes to read all the
  // same (a file the host makes up as it is read, as /proc's and many of
  // /sys's are): a read of its first byte gives one. Binary mode only; a
  // file that the disk measured and closed again tells what it learned
  // then. Never fails: a read that fails says no.
  virtual bool ZeroSizeHoldsData() {
    unsigned char byte = 0;
    return ReadAt(&byte, 1, 0).Bytes > 0;
  }
  // Tells the host that the file will be read from start to end (a large
  // source, whose read-ahead may then grow). A hint: never fails; a host
  // that takes no such hint, and a file measured and closed again, ignore
  // it.
  virtual void HintInOrder() {}
  // The file's identity as the open learned it, without asking the host
  // again; unknown (Known false) where the disk cannot tell.
  virtual FileIdentity Identity() const = 0;
  // When the file's bytes last changed, as the open learned it, without
  // asking the host again; unknown (Known false) where the disk cannot
  // tell.
  virtual FileTime Modified() const = 0;
  // When the name fitted several directory entries that differ only in the
  // case of a to z: the host path of the file opened, then the host paths of
  // the first entries passed over, in byte order (at most kCaseMatchesShown
  // for each component). Empty when the name fitted one entry, and always
  // on a disk whose host matches names without regard to case itself.
  virtual std::vector<std::string> CaseMatches() const = 0;
  // The host's path of the file opened, each component spelled as on disk
  // (for a dependency file); empty where the disk does not know one.
  virtual std::string HostPath() const = 0;
  // How many entries were passed over in all (0 when the name fitted one).
  virtual std::size_t CasesPassedOver() const = 0;
  // Frees what the file keeps of where and how it was found, for a file
  // that is only read from here on: the caller asks none of Identity,
  // Modified, CaseMatches, HostPath and CasesPassedOver after it (a file
  // that freed them tells nothing, unknown or empty). Each file says what
  // it frees; one that keeps nothing worth freeing does nothing. Never
  // fails.
  virtual void ForgetOrigin() = 0;
};

// A file that DiskInterface::OpenFound opened ahead: the host's handle of
// it as a number, and what the open learned. A plain value, so that the
// threads that open files ahead take no memory for them (on a host whose
// allocator gives each thread room of its own, that room would count
// against a small address space).
struct FoundFile {
  static constexpr std::intptr_t kNone = -1;
  std::intptr_t Handle = kNone;  // a descriptor, a HANDLE; kNone once closed
  long long Size = -1;           // -1: not opened
  FileIdentity Identity;
  FileTime Modified;
  // Of a file of size 0 closed again: whether a read of its first byte gave
  // one then (InputFile::ZeroSizeHoldsData).
  bool ZeroSizeHoldsData = false;
};

// A file being written. A regular file is written under a temporary name and
// takes its name's place only at Commit; an output destroyed without a
// successful Commit leaves the old file (or none) as it was. A device or a
// pipe is written directly: what was written to it stays.
class OutputFile {
 public:
  virtual ~OutputFile() = default;
  // Writes all `size` bytes; not Ok when any of them could not be written
  // (Error why: ENOSPC, EFBIG, EIO for a write that moved nothing, ...).
  virtual Outcome Write(const void* data, std::size_t size) = 0;
  // Tells the host, before the first Write, that the file will end up
  // `size` bytes long, so that it may set the room aside in one step (the
  // writes after are cheaper). A hint: it never fails, and changes neither
  // the file's bytes nor its size; where the room is not there, the write
  // that does not fit fails as it would have. Hosts that cannot set room
  // aside ignore it, as do files a failed run would leave holding room
  // they never use (one written in place) and devices.
  virtual void Reserve(int64_t size) = 0;
  // Finishes the file after its last byte: closes it and puts it in place.
  // Not Ok when the close or the replacement fails (the old file then
  // stays; Error why, EEXIST where a file took the name meanwhile and
  // nothing may be replaced), or when it was committed already (Error 0).
  virtual Outcome Commit() = 0;
  // True for an existing regular file written under its own name because
  // its folder takes no temporary file (or would refuse the rename): a
  // failed run leaves it incomplete. Such a file is locked from its opening
  // to its Commit (or its end), so that no other run writes it meanwhile.
  // Never fails.
  virtual bool InPlace() const = 0;
  // Whether this output and `other`, both opened by one disk and not yet
  // committed, end as one file: both replace the same existing regular file
  // (by identity: under any name, case or link), or both create the same
  // new name in the same folder. False for a device or a pipe, and where
  // the disk cannot tell. Asks the host only when called. Never fails.
  virtual bool SameFileAs(const OutputFile& /*other*/) const { return false; }
  // Whether WriteAt and Truncate may be used: a regular file written under
  // a temporary name whose room for all its bytes Reserve set aside, so
  // that writes at offsets, in any order and from several threads at once,
  // fail (if ever) where writes in order would: no write of one range takes
  // the room of another. False for a device, a pipe, a file written in
  // place, where the room was not set aside and on hosts that cannot tell.
  // Never fails.
  virtual bool WritesAtOffsets() const { return false; }
  // What WriteAt did: `Written` bytes from the offset on, and where it
  // stopped short, the Error of the write that failed at offset + Written;
  // 0 when all were written.
  struct WrittenAt {
    std::size_t Written = 0;
    int Error = 0;
  };
  // Writes all `size` bytes at `offset`, without moving the position Write
  // uses, retrying interrupted and partial writes; several threads may
  // write disjoint ranges at once. Only where WritesAtOffsets is true (a
  // file that does not write at offsets writes nothing: Error ENOTSUP).
  virtual WrittenAt WriteAt(const void* /*data*/, std::size_t /*size*/, int64_t /*offset*/) { return {0, ENOTSUP}; }
  // Cuts the file back to its first `size` bytes, where WritesAtOffsets is
  // true: what a copy written at offsets that failed leaves, as writes in
  // order would have left it. Not Ok when the host refuses (Error why;
  // ENOTSUP where the file does not write at offsets).
  virtual Outcome Truncate(int64_t /*size*/) { return {false, ENOTSUP}; }
};

// The Error of an output refused because another run is writing that
// file in place (it holds the file's lock); the file is left to it, as it
// is.
inline constexpr int kWrittenInPlaceByAnother = EWOULDBLOCK;

enum class OutputStatus {
  Opened,
  CannotOpen,
  // The name leads to a file already opened for reading in this run (under
  // any name, case or link): it is left untouched.
  SameAsInput,
};

struct OpenedOutput {
  OutputStatus Status = OutputStatus::CannotOpen;
  std::unique_ptr<OutputFile> File;
  // CannotOpen: why, where the host said (kWrittenInPlaceByAnother among
  // them), else 0.
  int Error = 0;
  // SameAsInput: the identity of that input, as the disk learned it
  // (unknown where it did not).
  FileIdentity Input;
};

// What a name opened for writing may be, besides a regular file or a name
// that no file has yet.
enum class OutputKind {
  // Any file but a directory: a device or a named pipe is written directly
  // (the open of a pipe waits for its reader).
  AnyFile,
  // A device too (the null device), written directly; anything else (a
  // named pipe, a socket) is refused without being opened (CannotOpen,
  // EINVAL: "not a regular file"), so that nothing waits for a reader.
  FileOrDevice,
};

// What a name inside an output folder stands for now.
enum class TargetKind {
  Absent,
  Regular,
  // A regular file already opened for reading in this run (by device and
  // inode, under any name or link).
  Input,
  // A directory, symbolic link, device, pipe or socket.
  NotRegular,
  // A folder on the way to it is not a folder (a file, or a link: never
  // followed).
  Blocked,
  // A regular file that this folder's outputs put in place, under this name
  // or under another that the folder takes as the same (one that folds
  // more than a to z: é and É).
  Written,
  // The name, or a folder's on the way, is one the host keeps for a device
  // (on Windows: PRN.BIN, CON, NUL.TXT; see dosfs/device_names.h).
  Reserved,
  // A regular file that the user may not open for writing (its mode, owner
  // or access list, a read-only file system): never replaced, although its
  // folder would take a new file. The Error says why.
  Unwritable,
  // The name could not be looked at (no search permission, no descriptor
  // left), or could never be made: a component longer than its folder
  // takes, or the whole name longer than a path from the folder may be
  // (ENAMETOOLONG). The Error says why.
  Failed,
};

// What OutputFolder::Check found: the Kind, and for Unwritable and Failed
// the Error that says why (0 for the others).
struct CheckedTarget {
  TargetKind Kind = TargetKind::Failed;
  int Error = 0;
};

// A folder that receives fresh regular files and nothing else: each file is
// written under a temporary name created exclusively beside its target and
// takes the target's place only at Commit, so nothing that sits in the
// folder (a link, a device, a pipe, a hard link to a file elsewhere) is ever
// opened or written through. Names inside it are relative: components
// separated by '/', none empty, "." or "..".
class OutputFolder {
 public:
  virtual ~OutputFolder() = default;
  // What `relative` names now, found without following any link. Never
  // fails: a name that cannot be looked at or made is Failed, with the
  // Error why.
  virtual CheckedTarget Check(std::string_view relative) = 0;
  // Creates the folders on the way to `relative` that are missing (never
  // through a link), then a fresh temporary file beside it. Its Commit puts
  // the file in place: over an existing target when `replace` is set,
  // otherwise only where no file has the name (else Commit fails with
  // EEXIST). An output destroyed without a successful Commit removes the
  // temporary file. Where the host writes an existing target in place
  // instead (see OutputFile::InPlace), `replace` being set, another run
  // writing it in place at the time refuses it (Error
  // kWrittenInPlaceByAnother). Status Opened with the File, or CannotOpen
  // with the Error why, when a folder or the file cannot be created (never
  // SameAsInput). Throws std::bad_alloc when memory runs out.
  virtual OpenedOutput Create(std::string_view relative, bool replace) = 0;
};

// What DiskInterface::OpenForReading and OpenStandardInput opened: the
// File, or null with the Error why.
struct OpenedInput {
  std::unique_ptr<InputFile> File;
  int Error = 0;
};

// What DiskInterface::OpenOutputFolder opened: the Folder, or null with the
// Error why.
struct OpenedFolder {
  std::unique_ptr<OutputFolder> Folder;
  int Error = 0;
};

// Whether `a` sorts before `b` byte by byte with a to z read as A to Z.
// Never fails.
inline bool FoldedNameBefore(std::string_view a, std::string_view b) {
  const std::size_t common = a.size() < b.size() ? a.size() : b.size();
  for (std::size_t i = 0; i < common; ++i) {
    const auto left = static_cast<unsigned char>(UpperCaseChar(a[i]));
    const auto right = static_cast<unsigned char>(UpperCaseChar(b[i]));
    if (left != right) return left < right;
  }
  return a.size() < b.size();
}

// What a host lets a process hold at once, as it stands when asked
// (DiskInterface::Limits).
struct HostLimits {
  // How many more files or folders could be opened now before an open fails
  // for want of a descriptor: the limit on open descriptors less those the
  // process holds now, the ones it inherited counted. SIZE_MAX where the
  // host sets no such limit.
  std::size_t FreeHandles = SIZE_MAX;
  // How many of those the disk's own calls may hold at once beyond the files
  // and folders they give the caller: the folder a lookup lists to find a
  // name. A folder listed in parts at once (ReadFolderPart) holds one per
  // part being read besides.
  std::size_t HostHandles = 0;
};

class DiskInterface {
 public:
  virtual ~DiskInterface() = default;
  // Opens a DOS-style name for reading. A binary-mode open accepts regular
  // files only, and never waits; a text-mode open accepts anything but a
  // directory, and opens a named pipe as its reader does, once a writer
  // comes (the open waits for one). No File when the name matches no file
  // that can be opened; the Error then says why: ENOENT when no file has
  // the name, EISDIR for a directory, EINVAL for a file that is not regular
  // in binary mode, EMFILE or ENFILE where a folder on the way could not be
  // listed for want of a descriptor, or the open's own error.
  virtual OpenedInput OpenForReading(std::string_view name, OpenMode mode) = 0;
  // Opens a DOS-style name for writing in binary mode. The target is the
  // existing file whose name matches in any case (through a symbolic link,
  // the file it points to), otherwise a new file with the name's last
  // component as typed. A regular or new file is replaced only at Commit
  // (see OutputFile), with the old file's permissions; anything else that
  // is not a directory is written directly. Nothing is created or changed
  // when the target is one of this run's inputs (SameAsInput), or not of
  // the `kind` asked for. Throws std::bad_alloc when memory runs out.
  virtual OpenedOutput OpenForWriting(std::string_view name, OutputKind kind = OutputKind::AnyFile) = 0;
  // Opens the folder that a DOS-style name names (any case, either
  // separator), creating the components that are missing as typed, for
  // fresh files (see OutputFolder). No Folder when it cannot be opened or
  // created, with the Error why; a disk that writes no folders gives none,
  // with ENOTSUP. Throws std::bad_alloc when memory runs out.
  virtual OpenedFolder OpenOutputFolder(std::string_view name) = 0;
  // Whether the name `a` sorts before `b` as this disk's folders compare
  // names: byte by byte with a to z read as A to Z on POSIX and in the test
  // disks (FoldedNameBefore), and on Windows by the system's case rules
  // (CompareStringOrdinal ignoring case), so that two names are one file
  // there exactly when neither sorts first. Never fails.
  virtual bool NameBefore(std::string_view a, std::string_view b) const = 0;
  // Opens standard input for reading in `mode`, as a control file named
  // "-" is read; a regular file behind it counts as one of the run's inputs.
  // No File where there is none, with the Error why; a disk without one
  // gives none, with ENOTSUP. Throws std::bad_alloc when memory runs out.
  virtual OpenedInput OpenStandardInput(OpenMode mode) = 0;
  // The host's limits now (see HostLimits). Where the host limits the
  // descriptors a process holds below `wanted`, that limit is first raised
  // toward the most the system allows it (to at most `wanted`); 0 raises
  // nothing. Never fails: a limit the host cannot read is given as none
  // free (POSIX) or as no limit (a host that sets none).
  virtual HostLimits Limits(std::size_t wanted) = 0;
  // The calls below let the packer's workers look names up and open them
  // ahead of their turn, on several threads (see packer/sources_ahead.h).
  // Each is a host call with nothing scheduled in it; a disk that finds
  // names otherwise gives nothing to open ahead (the defaults), and every
  // name is then opened in its turn.
  //
  // Looks the DOS-style `name` up as OpenForReading would, through the
  // folders listed so far only (WalkOptions::ListsNothing): where the walk
  // meets a folder not listed yet it stops, with that folder in Unlisted
  // where it is known to be one. May run on several threads at once, and
  // beside ReadFolder and the calls on found files below, while no other
  // call runs. Throws std::bad_alloc when memory runs out.
  virtual WalkResult LookUpListed(std::string_view /*name*/) { return {}; }
  // Whether the folder `folder` (as LookUpListed gives it) was listed
  // already. Never fails.
  virtual bool Listed(const std::string& /*folder*/) const { return false; }
  // Reads the listing of `folder` for KeepListing; on any thread, several
  // at once. Null where it cannot be read now (no descriptor, no memory):
  // the folder is then listed when a lookup first needs it. Never fails.
  virtual std::unique_ptr<ReadListing> ReadFolder(const std::string& /*folder*/) { return nullptr; }
  // Keeps a listing ReadFolder or JoinFolderParts read, for the lookups from
  // here on (one listed in between stays as it was). Throws std::bad_alloc.
  virtual void KeepListing(const std::string& /*folder*/, std::unique_ptr<ReadListing> /*listing*/) {}
  // A large folder's listing read in parts at once, each part on a thread
  // of its own: how the host can cut it, and the listing of one part.
  //
  // Where the listing of `folder` can be cut into parts by position and
  // the folder takes at least `fromBytes` bytes, a record of its listing
  // cut into `parts` parts, to read (ReadFolderPart) and join
  // (JoinFolderParts);
  // null otherwise (a smaller folder, a host or file system whose
  // positions allow no cut, a folder that cannot be looked at): it is then
  // read whole (ReadFolder). POSIX cuts a folder on ext4 on Linux, whose
  // listing's positions are its names' hashes. On any thread. Throws
  // std::bad_alloc when memory runs out.
  virtual std::unique_ptr<FolderParts> SplitFolder(const std::string& /*folder*/, long long /*fromBytes*/,
                                                   std::size_t /*parts*/) {
    return nullptr;
  }
  // Reads the part `part` (0 to parts - 1) of `split` into it; on any
  // thread, several at once, each a part of its own; takes no heap memory.
  // False where the part could not be read as the split expects: no
  // descriptor (EMFILE, ENFILE), no memory, positions that did not rise
  // within the part's range, or any other failure. The folder is then read
  // whole (ReadFolder), or left to the lookup that needs it: a part that
  // fails never makes it a folder that cannot be listed. Never fails.
  virtual bool ReadFolderPart(FolderParts& /*split*/, std::size_t /*part*/) { return false; }
  // The listing of the folder from `split`, every part of which was read,
  // as one listing gives it (each entry once), for KeepListing; null where
  // a part was not read. Throws std::bad_alloc when memory runs out.
  virtual std::unique_ptr<ReadListing> JoinFolderParts(std::unique_ptr<FolderParts> /*split*/) { return nullptr; }
  // Opens the file that LookUpListed found for `name`, where its listing
  // says it is a regular file, in binary mode, and learns its length,
  // identity and time. On any thread, several at once. Size -1 where it
  // cannot be opened or is not a regular file (the open in the name's turn
  // then meets that). Never fails; takes no memory on POSIX (on Windows,
  // throws std::bad_alloc when memory runs out).
  virtual FoundFile OpenFound(std::string_view /*name*/, const Walked& /*found*/) { return {}; }
  // Tells the host that the `size` bytes from `offset` of an open found
  // file will be read soon. A hint: on any thread, never fails.
  virtual void HintFound(const FoundFile& /*file*/, long long /*offset*/, long long /*size*/) {}
  // Closes the handle of a found file (Handle becomes kNone); what its open
  // learned stays, and of a file of size 0 what a read of its first byte
  // gives (ZeroSizeHoldsData). On any thread, never fails.
  virtual void CloseFound(FoundFile& /*file*/) {}
  // The InputFile of a found file (opened for `name` at `found`), as
  // OpenForReading(name, OpenMode::Binary) would have given it then, and
  // counted as an input of the run; one whose handle was closed tells its
  // length, identity and time, and reads nothing. Throws std::bad_alloc
  // when memory runs out (the handle then closed).
  virtual std::unique_ptr<InputFile> TakeFound(std::string_view /*name*/, FoundFile /*file*/, Walked&& /*found*/) {
    return nullptr;
  }
  // Whether the entry found can be looked at (its inode read), as an open
  // would first. On any thread. Never fails.
  virtual bool StatFound(const Walked& /*found*/) { return false; }
  // Makes room for up to `inputs` more inputs of the run, and for
  // `heldAtOnce` descriptors held at once (the descriptor table), before
  // several threads open them: a hint, never fails.
  virtual void ExpectInputs(std::size_t /*inputs*/, std::size_t /*heldAtOnce*/) {}
  // Drops the folder listings the disk keeps and its record of the files
  // opened for reading (both only grow while names are looked up and
  // opened): a later lookup lists its folder again, and a later
  // OpenForWriting no longer tells an earlier input (never SameAsInput for
  // one). Files open stay open and read as before. A disk that keeps
  // neither does nothing. Never fails.
  virtual void DropListingsAndInputs() = 0;
};

}  // namespace baler

#endif  // BALER_DOSFS_DISK_INTERFACE_H
