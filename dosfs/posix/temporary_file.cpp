#include "dosfs/posix/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/xattr.h>
#else
#include <sys/file.h>
#endif

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <new>
#include <utility>

#include "dosfs/atomic_output.h"
#include "dosfs/posix/file.h"
#include "dosfs/temporary_name.h"
#include "dosfs/write_all.h"

namespace baler {
namespace {

constexpr mode_t kPermissionBits = 0777;

// Sets aside the blocks of the file's first `size` bytes, its size left as
// it is, where the host can (Linux: on ext4, 1 GiB then goes out in about
// three quarters of the time, no block being reserved write by write).
// Never fails: a file system without it, or without the room, is left as it
// was (tmpfs) or holds what it could set aside, which the writes then fill;
// errno is kept. True where all of the room was set aside.
bool ReserveRoom(int fd, int64_t size) {
#ifdef __linux__
  const int error = errno;
  const bool reserved = size > 0 && fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(size)) == 0;
  errno = error;
  return reserved;
#else
  (void)fd;
  (void)size;
  return false;
#endif
}

// Writes all `size` bytes of `data` to the descriptor `fd` at `offset`
// (pwrite: the file's position stays), retrying interrupted and partial
// writes. Returns how many bytes were written from `offset` on: `size`, or
// fewer when a write failed (errno set).
std::size_t WriteAllAt(int fd, const void* data, std::size_t size, off_t offset) {
  std::size_t written = 0;
  WriteAllWith(data, size, [&](const char* bytes, std::size_t count) -> std::size_t {
    for (;;) {
      const auto put = pwrite(fd, bytes, count, offset + static_cast<off_t>(written));
      if (put > 0) {
        written += static_cast<std::size_t>(put);
        return static_cast<std::size_t>(put);
      }
      if (put == 0) return NothingMoved();
      if (errno != EINTR) return 0;
    }
  });
  return written;
}

// The mode of a new file: 0666 less the umask, read once (no other thread
// creates a file at that moment: the umask is put back at once).
mode_t NewFileMode() {
  static const mode_t mode = [] {
    const mode_t mask = umask(022);
    umask(mask);
    return static_cast<mode_t>(0666 & ~mask);
  }();
  return mode;
}

// Errors of a copied attribute that mean the host or this file system does
// not take it, or not from this process: the attribute is left out.
bool AttributeNotTaken(int error) { return error == ENOTSUP || error == EPERM || error == EACCES || error == EINVAL; }

// Gives the file open as `fd` what it takes over from the file it replaces:
// the attributes first (a POSIX ACL sets mode bits too), the owner and
// group where the process may (EPERM passed over), the mode last. False
// (errno set) on any other failure.
bool GiveWhatItTakesOver(int fd, const std::optional<ReplacedFile>& replaced) {
  if (!replaced) return fchmod(fd, NewFileMode()) == 0;
#ifdef __linux__
  for (const auto& [name, value] : replaced->Attributes) {
    if (fsetxattr(fd, name.c_str(), value.data(), value.size(), 0) != 0 && !AttributeNotTaken(errno)) return false;
  }
#endif
  if (fchown(fd, replaced->Owner, replaced->Group) != 0) {
    if (errno != EPERM) return false;
    // Not the owner: the group alone, where the process is one of its members.
    if (fchown(fd, static_cast<uid_t>(-1), replaced->Group) != 0 && errno != EPERM) return false;
  }
  return fchmod(fd, replaced->Mode) == 0;
}

// Takes the lock that marks the open file `fd` as written in place, held
// until the file is closed, by this run alone: on Linux a lock of the open
// file description (F_OFD_SETLK), which no other descriptor of the process
// lifts when it is closed, as it would a record lock; flock elsewhere.
// Never waits: false, errno kWrittenInPlaceByAnother, while another run
// holds it. A file system that takes no locks (ENOLCK, EINVAL, ENOTSUP:
// some network and FUSE file systems) has the file written unlocked, as
// before.
bool LockForWritingInPlace(int fd) {
#ifdef F_OFD_SETLK
  struct flock lock {};
  lock.l_type = F_WRLCK;
  lock.l_whence = SEEK_SET;  // from the first byte to beyond the last
  if (fcntl(fd, F_OFD_SETLK, &lock) == 0) return true;
#else
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
#endif
  const auto oneOf = [](std::initializer_list<int> errors) {
    return std::find(errors.begin(), errors.end(), errno) != errors.end();
  };
  // ENOTSUP and EOPNOTSUPP, EAGAIN and EWOULDBLOCK are one value on some
  // hosts, two on others.
  if (oneOf({ENOLCK, EINVAL, ENOTSUP, EOPNOTSUPP})) return true;
  if (oneOf({EACCES, EAGAIN, EWOULDBLOCK})) errno = kWrittenInPlaceByAnother;
  return false;
}

FileDescriptor OpenFolderOf(const std::string& hostFolder) {
  int fd;
  do {
    fd = open(hostFolder.empty() ? "." : hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOMEM) throw std::bad_alloc();
  return FileDescriptor(fd);
}

// Whether the rename over `existing` in the open folder `folder` would be
// refused: a file mounted over its name from another file system (a bind
// mount) is never renamed over, and in a sticky folder only the file's
// owner, the folder's owner and root may replace a file.
bool RenameRefusedOver(int folder, const std::string& name, const struct stat& existing) {
  struct stat info {};
  if (fstat(folder, &info) != 0) return false;
  if (info.st_dev != existing.st_dev) return true;
#ifdef STATX_ATTR_MOUNT_ROOT
  // A file bound over another on the same file system has the folder's
  // device: only the system can tell it is a mount.
  struct statx extended {};
  if (statx(folder, name.c_str(), AT_SYMLINK_NOFOLLOW, 0, &extended) == 0 &&
      (extended.stx_attributes_mask & extended.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0) {
    return true;
  }
#else
  static_cast<void>(name);
#endif
  if ((info.st_mode & S_ISVTX) == 0) return false;
  const uid_t self = geteuid();
  return self != 0 && existing.st_uid != self && info.st_uid != self;
}

// Whether the folder open as `folder` keeps every name made in it: an
// append-only or immutable folder (Linux: FS_IOC_GETFLAGS; the BSDs:
// st_flags). False where the host cannot tell. errno is kept.
bool FolderKeepsItsNames(int folder) {
  const int error = errno;
  bool keeps = false;
#if defined(__linux__) && defined(FS_IOC_GETFLAGS)
  int flags = 0;
  keeps = ioctl(folder, FS_IOC_GETFLAGS, &flags) == 0 && (flags & (FS_APPEND_FL | FS_IMMUTABLE_FL)) != 0;
#elif defined(UF_APPEND) && defined(SF_APPEND) && defined(UF_IMMUTABLE) && defined(SF_IMMUTABLE)
  struct stat info {};
  keeps = fstat(folder, &info) == 0 && (info.st_flags & (UF_APPEND | SF_APPEND | UF_IMMUTABLE | SF_IMMUTABLE)) != 0;
#else
  static_cast<void>(folder);
#endif
  errno = error;
  return keeps;
}

// Reads what the file at host path `path`, whose stat is `info`, hands on.
// Attributes that cannot be read are left out. Throws std::bad_alloc only.
ReplacedFile TakeOver(const std::string& path, const struct stat& info) {
  ReplacedFile replaced{info.st_mode & kPermissionBits, info.st_uid, info.st_gid, {}};
#ifdef __linux__
  const ssize_t size = llistxattr(path.c_str(), nullptr, 0);
  if (size <= 0) return replaced;
  std::string names(static_cast<std::size_t>(size), '\0');
  const ssize_t listed = llistxattr(path.c_str(), names.data(), names.size());
  if (listed <= 0) return replaced;
  names.resize(static_cast<std::size_t>(listed));
  for (std::size_t at = 0; at < names.size();) {
    const std::string name(names.c_str() + at);
    at += name.size() + 1;
    const ssize_t length = lgetxattr(path.c_str(), name.c_str(), nullptr, 0);
    if (length < 0) continue;
    std::string value(static_cast<std::size_t>(length), '\0');
    const ssize_t got = lgetxattr(path.c_str(), name.c_str(), value.data(), value.size());
    if (got < 0) continue;
    value.resize(static_cast<std::size_t>(got));
    replaced.Attributes.emplace_back(name, std::move(value));
  }
#else
  static_cast<void>(path);
#endif
  return replaced;
}

// Renames the temporary file to the target.
bool Rename(const OutputPlace& place, const TemporaryName& temporary) {
  return renameat(place.Folder.Get(), temporary.Name().c_str(), place.Folder.Get(), place.Name.c_str()) == 0;
}

// Whether the rename would replace a file this run put in place (EEXIST).
bool WouldReplaceWritten(const OutputPlace& place, bool replace) {
  if (place.Written == nullptr || !replace) return false;
  struct stat there {};
  if (fstatat(place.Folder.Get(), place.Name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
      !place.Written->Contains(IdentityOf(there))) {
    return false;
  }
  errno = EEXIST;
  return true;
}

}  // namespace

void OutputPlaceDeleter::operator()(OutputPlace* place) const { delete place; }

OwnedOutputPlace PlaceOfReplacement(const std::string& target, const struct stat* existing) {
  const std::size_t slash = target.rfind('/');
  const std::string hostFolder = slash == std::string::npos ? std::string() : target.substr(0, slash == 0 ? 1 : slash);
  FileDescriptor folder = OpenFolderOf(hostFolder);
  if (!folder.Valid()) return nullptr;
  OwnedOutputPlace place(new OutputPlace);
  place->Folder = std::move(folder);
  place->Name = slash == std::string::npos ? target : target.substr(slash + 1);
  if (existing != nullptr) {
    place->Existing = *existing;
    place->Replaced = TakeOver(target, *existing);
  }
  return place;
}

OwnedOutputPlace PlaceInFolder(FileDescriptor folder, std::string name, const struct stat* existing,
                               RunInputs* written) {
  OwnedOutputPlace place(new OutputPlace);
  place->Folder = std::move(folder);
  place->Name = std::move(name);
  if (existing != nullptr) place->Existing = *existing;
  place->Written = written;
  return place;
}

namespace host_output {

TemporaryName NameTemporary(const OutputPlace& place) { return TemporaryName("", place.Name, place.Folder.Get()); }

int UnregisteredError() { return EMFILE; }

bool CreateTemporary(OutputPlace& place, const TemporaryName& temporary) {
  int fd;
  do {
    fd = openat(place.Folder.Get(), temporary.Name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC,
                0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOMEM) throw std::bad_alloc();
  place.File = FileDescriptor(fd);
  return place.File.Valid();
}

bool Write(OutputPlace& place, const void* data, std::size_t size) { return WriteAll(place.File.Get(), data, size); }

bool Reserve(OutputPlace& place, int64_t size) { return ReserveRoom(place.File.Get(), size); }

std::size_t WriteAt(OutputPlace& place, const void* data, std::size_t size, int64_t offset) {
  return WriteAllAt(place.File.Get(), data, size, static_cast<off_t>(offset));
}

bool Truncate(OutputPlace& place, int64_t size) { return ftruncate(place.File.Get(), static_cast<off_t>(size)) == 0; }

bool HandOver(OutputPlace& place) {
  if (!GiveWhatItTakesOver(place.File.Get(), place.Replaced)) return false;
  if (place.Written == nullptr) return true;
  // Learnt before the close, to be added to the files written once in
  // place.
  struct stat self {};
  if (fstat(place.File.Get(), &self) != 0) return false;
  place.Self = IdentityOf(self);
  return true;
}

bool Close(OutputPlace& place) { return place.File.Close(); }

bool PutInPlace(OutputPlace& place, const TemporaryName& temporary, bool replace) {
  if (WouldReplaceWritten(place, replace)) return false;
  bool done = false;
  if (replace) {
    done = Rename(place, temporary);
  } else if (linkat(place.Folder.Get(), temporary.Name().c_str(), place.Folder.Get(), place.Name.c_str(), 0) == 0) {
    // A second link under the target's name, made only where that name is
    // free; the temporary name goes.
    unlinkat(place.Folder.Get(), temporary.Name().c_str(), 0);
    done = true;
  } else if (errno != EEXIST) {
    // No hard links here: the name is checked, then renamed to.
    struct stat info {};
    if (fstatat(place.Folder.Get(), place.Name.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
    } else {
      done = errno == ENOENT && Rename(place, temporary);
    }
  }
  if (done && place.Written != nullptr) place.Written->Add(place.Self);
  return done;
}

void Remove(const OutputPlace& place, const TemporaryName& temporary) {
  unlinkat(place.Folder.Get(), temporary.Name().c_str(), 0);
}

bool KeepsItsNames(OutputPlace& place) {
  if (!place.KeepsNames) place.KeepsNames = FolderKeepsItsNames(place.Folder.Get());
  return *place.KeepsNames;
}

bool InPlaceCandidate(const OutputPlace& place) { return place.Existing.has_value(); }

bool RenameRefused(const OutputPlace& place) {
  return RenameRefusedOver(place.Folder.Get(), place.Name, *place.Existing);
}

bool TakesNoTemporary(int error) { return error == EACCES || error == EPERM || error == EROFS; }

bool OpenInPlace(OutputPlace& place) {
  int fd;
  do {
    fd = openat(place.Folder.Get(), place.Name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return false;
  }
  FileDescriptor file(fd);
  const struct stat& existing = *place.Existing;
  struct stat info {};
  if (fstat(fd, &info) != 0) return false;
  if (info.st_dev != existing.st_dev || info.st_ino != existing.st_ino || !S_ISREG(info.st_mode)) {
    errno = ESTALE;  // replaced meanwhile: not the file that was looked at
    return false;
  }
  if (!LockForWritingInPlace(fd)) return false;
  // As a file put in place by rename, it is never setuid, setgid or sticky
  // with the new bytes, not even for a moment. Where the process may not
  // change the mode (the file is another user's), the system drops setuid
  // and an executable's setgid itself at the truncation, as for every such
  // writer.
  if ((info.st_mode & ~kPermissionBits & 07777) != 0 && fchmod(fd, info.st_mode & kPermissionBits) != 0 &&
      errno != EPERM) {
    return false;
  }
  if (ftruncate(fd, 0) != 0) return false;
  place.File = std::move(file);
  return true;
}

FileIdentity TargetIdentity(const OutputPlace& place) {
  struct stat there {};
  if (fstatat(place.Folder.Get(), place.Name.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0) return {};
  return IdentityOf(there);
}

FileIdentity OpenIdentity(const OutputPlace& place) {
  struct stat info {};
  return fstat(place.File.Get(), &info) == 0 ? IdentityOf(info) : FileIdentity{};
}

bool SameNewName(const OutputPlace& a, const OutputPlace& b) {
  if (a.Name != b.Name) return false;
  struct stat first {};
  struct stat second {};
  return fstat(a.Folder.Get(), &first) == 0 && fstat(b.Folder.Get(), &second) == 0 &&
         IdentityOf(first) == IdentityOf(second);
}

}  // namespace host_output
}  // namespace baler
