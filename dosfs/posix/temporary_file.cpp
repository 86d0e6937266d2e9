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

#include "dosfs/posix/file.h"
#include "dosfs/temporary_name.h"
#include "dosfs/write_all.h"

namespace baler {
namespace {

constexpr int kAttempts = 100;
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
      if (put < 0 && errno != EINTR) return 0;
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
bool HandOver(int fd, const std::optional<ReplacedFile>& replaced) {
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

// A fresh file under a temporary name in `folder_`, put in place under
// `target_` at Commit.
class TemporaryFile final : public OutputFile {
 public:
  TemporaryFile(FileDescriptor folder, FileDescriptor file, TemporaryName temporary, std::string target, bool replace,
                std::optional<ReplacedFile> replaced, RunInputs* written)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        replace_(replace),
        replaced_(std::move(replaced)),
        written_(written) {}
  ~TemporaryFile() override { Discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Write(const void* data, std::size_t size) override { return WriteAll(file_.Get(), data, size); }
  void Reserve(int64_t size) override { reserved_ = ReserveRoom(file_.Get(), size); }
  // Only where all the room is set aside: then no write at an offset takes
  // another's room (on a full disk, writes out of order would fail at
  // other places than writes in order).
  bool WritesAtOffsets() const override { return reserved_; }
  WrittenAt WriteAt(const void* data, std::size_t size, int64_t offset) override {
    const std::size_t written = WriteAllAt(file_.Get(), data, size, static_cast<off_t>(offset));
    return {written, written == size ? 0 : errno};
  }
  bool Truncate(int64_t size) override { return ftruncate(file_.Get(), static_cast<off_t>(size)) == 0; }

  bool Commit() override {
    if (done_) return false;
    struct stat self {};
    if (!HandOver(file_.Get(), replaced_) || (written_ != nullptr && fstat(file_.Get(), &self) != 0) ||
        !file_.Close() || WouldReplaceWritten() || !PutInPlace()) {
      const int error = errno;
      Discard();
      errno = error;
      return false;
    }
    temporary_.Forget();
    done_ = true;
    if (written_ != nullptr) written_->Add(IdentityOf(self));
    return true;
  }
  // Written under a temporary name: never in place.
  bool InPlace() const override { return false; }

 private:
  bool reserved_ = false;
  // Whether the rename would replace a file this run put in place (EEXIST).
  bool WouldReplaceWritten() {
    if (written_ == nullptr || !replace_) return false;
    struct stat there {};
    if (fstatat(folder_.Get(), target_.c_str(), &there, AT_SYMLINK_NOFOLLOW) != 0 ||
        !written_->Contains(IdentityOf(there))) {
      return false;
    }
    errno = EEXIST;
    return true;
  }

  bool Rename() { return renameat(folder_.Get(), Temporary(), folder_.Get(), target_.c_str()) == 0; }
  const char* Temporary() const { return temporary_.Name().c_str(); }

  // Without `replace_`, a second link is made under the target's name, which
  // fails when that name exists, and the temporary name goes; on a file
  // system without hard links the name is checked, then renamed to.
  bool PutInPlace() {
    if (replace_) return Rename();
    if (linkat(folder_.Get(), Temporary(), folder_.Get(), target_.c_str(), 0) == 0) {
      unlinkat(folder_.Get(), Temporary(), 0);
      return true;
    }
    if (errno == EEXIST) return false;
    struct stat info {};
    if (fstatat(folder_.Get(), target_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return false;
    }
    return errno == ENOENT && Rename();
  }

  void Discard() {
    if (done_) return;
    file_.Close();
    unlinkat(folder_.Get(), Temporary(), 0);
    temporary_.Forget();
    done_ = true;
  }

  FileDescriptor folder_;  // open while the temporary name is registered
  FileDescriptor file_;
  TemporaryName temporary_;
  std::string target_;
  bool replace_;
  std::optional<ReplacedFile> replaced_;
  RunInputs* written_;  // or null
  bool done_ = false;   // committed or discarded
};

// An existing file written under its own name, because its folder takes no
// temporary file: what a failed run wrote stays. The file is locked from
// before its truncation until it is closed (see LockForWritingInPlace).
class InPlaceFile final : public OutputFile {
 public:
  explicit InPlaceFile(FileDescriptor fd) : fd_(std::move(fd)) {}
  bool Write(const void* data, std::size_t size) override { return WriteAll(fd_.Get(), data, size); }
  // What a failed run wrote stays, so no room is held beyond it.
  void Reserve(int64_t /*size*/) override {}
  bool Commit() override { return fd_.Close(); }
  bool InPlace() const override { return true; }

 private:
  FileDescriptor fd_;
};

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
bool RenameRefused(int folder, const std::string& name, const struct stat& existing) {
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

// The existing file `name` in the open folder `folder` opened for writing,
// locked, stripped of its setuid, setgid and sticky bits and cut to
// nothing, when it is still the regular file `existing` describes; null
// (errno set) otherwise: ESTALE where another file has the name by now,
// kWrittenInPlaceByAnother where another run is writing it in place. Never
// blocks: a pipe put there meanwhile opens at once and is refused, and a
// lock held elsewhere refuses the file.
std::unique_ptr<OutputFile> OpenInPlace(int folder, const std::string& name, const struct stat& existing) {
  int fd;
  do {
    fd = openat(folder, name.c_str(), O_WRONLY | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return nullptr;
  }
  FileDescriptor file(fd);
  struct stat info {};
  if (fstat(fd, &info) != 0) return nullptr;
  if (info.st_dev != existing.st_dev || info.st_ino != existing.st_ino || !S_ISREG(info.st_mode)) {
    errno = ESTALE;  // replaced meanwhile: not the file that was looked at
    return nullptr;
  }
  if (!LockForWritingInPlace(fd)) return nullptr;
  // As a file put in place by rename, it is never setuid, setgid or sticky
  // with the new bytes, not even for a moment. Where the process may not
  // change the mode (the file is another user's), the system drops setuid
  // and an executable's setgid itself at the truncation, as for every such
  // writer.
  if ((info.st_mode & ~kPermissionBits & 07777) != 0 && fchmod(fd, info.st_mode & kPermissionBits) != 0 &&
      errno != EPERM) {
    return nullptr;
  }
  if (ftruncate(fd, 0) != 0) return nullptr;
  return std::make_unique<InPlaceFile>(std::move(file));
}

}  // namespace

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

std::unique_ptr<OutputFile> CreateTemporaryFor(FileDescriptor folder, const std::string& target, bool replace,
                                               std::optional<ReplacedFile> replaced, RunInputs* written) {
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    // Registered before the file exists, by the folder's descriptor and the
    // name within it, so that no signal can leave it behind.
    TemporaryName temporary("", target, folder.Get());
    if (!temporary.Registered()) {
      errno = EMFILE;
      return nullptr;
    }
    int fd;
    do {
      fd = openat(folder.Get(), temporary.Name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int error = errno;
      temporary.Forget();
      if (error == ENOMEM) throw std::bad_alloc();
      if (error == EEXIST) continue;
      errno = error;
      return nullptr;
    }
    return std::make_unique<TemporaryFile>(std::move(folder), FileDescriptor(fd), std::move(temporary), target, replace,
                                           std::move(replaced), written);
  }
  errno = EEXIST;
  return nullptr;
}

bool KeepsItsNames(int folder) {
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

std::unique_ptr<OutputFile> CreateOrWriteInPlace(FileDescriptor folder, const std::string& name, bool replace,
                                                 const struct stat* existing, std::optional<ReplacedFile> replaced,
                                                 bool keepsNames, RunInputs* written) {
  if (keepsNames) {
    // A temporary file there could never be renamed nor removed.
    if (existing != nullptr) return OpenInPlace(folder.Get(), name, *existing);
    errno = EPERM;
    return nullptr;
  }
  if (existing != nullptr && RenameRefused(folder.Get(), name, *existing))
    return OpenInPlace(folder.Get(), name, *existing);
  const int at = folder.Get();
  FileDescriptor kept(existing != nullptr ? fcntl(at, F_DUPFD_CLOEXEC, 0) : -1);
  std::unique_ptr<OutputFile> file = CreateTemporaryFor(std::move(folder), name, replace, std::move(replaced), written);
  if (file || existing == nullptr || !kept.Valid() || (errno != EACCES && errno != EPERM && errno != EROFS)) {
    return file;
  }
  return OpenInPlace(kept.Get(), name, *existing);
}

std::unique_ptr<OutputFile> CreateReplacement(const std::string& target, const struct stat* existing) {
  const std::size_t slash = target.rfind('/');
  const std::string hostFolder = slash == std::string::npos ? std::string() : target.substr(0, slash == 0 ? 1 : slash);
  FileDescriptor folder = OpenFolderOf(hostFolder);
  if (!folder.Valid()) return nullptr;
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  std::optional<ReplacedFile> replaced;
  if (existing != nullptr) replaced = TakeOver(target, *existing);
  const bool keepsNames = KeepsItsNames(folder.Get());
  return CreateOrWriteInPlace(std::move(folder), name, true, existing, std::move(replaced), keepsNames);
}

}  // namespace baler
