#include "dosfs/posix/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <new>
#include <utility>

#include "dosfs/posix/file.h"
#include "dosfs/posix/temporary_file.h"

namespace baler {
namespace {

void ThrowOnExhaustedMemory() {
  if (errno == ENOMEM) throw std::bad_alloc();
}

// The subfolder `name` of the folder `at`; never a link.
FileDescriptor OpenSubfolder(int at, const std::string& name) {
  int fd;
  do {
    fd = openat(at, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) ThrowOnExhaustedMemory();
  return FileDescriptor(fd);
}

// A limit that fpathconf gives, or the largest there is where the folder
// sets none.
long LimitOf(int fd, int name) {
  const long limit = fpathconf(fd, name);
  return limit > 0 ? limit : LONG_MAX;
}

}  // namespace

long PosixOutputFolder::NameMax(const std::string& prefix, int fd) {
  const auto [known, added] = nameMax_.try_emplace(prefix, 0);
  if (added) known->second = LimitOf(fd, _PC_NAME_MAX);
  return known->second;
}

std::string_view PosixOutputFolder::Below(std::string_view relative) {
  if (pending_.empty()) return relative;
  below_ = pending_;
  below_ += relative;
  return below_;
}

CheckedTarget PosixOutputFolder::Check(std::string_view relative) {
  relative = Below(relative);
  // The kind, with its `error`, after every descriptor below is closed.
  int error = 0;
  const TargetKind kind = [&] {
    const auto failed = [&](int why) {
      error = why;
      return TargetKind::Failed;
    };
    if (pathMax_ == 0) pathMax_ = LimitOf(folder_.Get(), _PC_PATH_MAX);
    if (relative.size() >= static_cast<std::size_t>(pathMax_)) return failed(ENAMETOOLONG);  // with its NUL
    FileDescriptor held;  // the subfolder reached so far
    int at = folder_.Get();
    long nameMax = NameMax(std::string(), at);
    bool missing = false;  // a folder on the way is not there (yet)
    std::size_t start = 0;
    for (std::size_t slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1) {
      // Every component is measured, also those below a folder still to be
      // made, which takes what the deepest folder there takes.
      if (slash - start > static_cast<std::size_t>(nameMax)) return failed(ENAMETOOLONG);
      if (missing) continue;
      FileDescriptor next = OpenSubfolder(at, std::string(relative.substr(start, slash - start)));
      if (!next.Valid()) {
        if (errno == ENOENT) {
          missing = true;
          continue;
        }
        // A file or a link (never followed) on the way, or another reason.
        if (errno == ENOTDIR || errno == ELOOP) return TargetKind::Blocked;
        return failed(errno);
      }
      held = std::move(next);
      at = held.Get();
      nameMax = NameMax(std::string(relative.substr(0, slash)), at);
    }
    if (relative.size() - start > static_cast<std::size_t>(nameMax)) return failed(ENAMETOOLONG);
    if (missing) return TargetKind::Absent;
    const std::string name(relative.substr(start));
    struct stat info {};
    if (fstatat(at, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
      ThrowOnExhaustedMemory();
      return errno == ENOENT ? TargetKind::Absent : failed(errno);
    }
    if (!S_ISREG(info.st_mode)) return TargetKind::NotRegular;
    if (written_.Contains(IdentityOf(info))) return TargetKind::Written;
    if (inputs_.Contains(IdentityOf(info))) return TargetKind::Input;
    if (!MayBeWritten(at, name.c_str())) {
      error = errno;
      return TargetKind::Unwritable;
    }
    return TargetKind::Regular;
  }();
  return {kind, error};
}

OpenedOutput PosixOutputFolder::Create(std::string_view relative, bool replace) {
  // Not created, for the reason errno holds.
  const auto refused = [] {
    OpenedOutput result;  // CannotOpen
    result.Error = errno;
    return result;
  };
  relative = Below(relative);
  FileDescriptor at(fcntl(folder_.Get(), F_DUPFD_CLOEXEC, 0));
  if (!at.Valid()) return refused();
  std::size_t start = 0;
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1) {
    const std::string component(relative.substr(start, slash - start));
    if (mkdirat(at.Get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
      ThrowOnExhaustedMemory();
      return refused();
    }
    at = OpenSubfolder(at.Get(), component);
    if (!at.Valid()) return refused();
  }
  const std::string name(relative.substr(start));
  // A file that -f replaces may be written in place where the folder takes
  // no temporary file, but only a regular file of one name: never through
  // a link or into a file that has names elsewhere.
  // A file the user may not write is never replaced (see Check), however
  // the folder would take the new one.
  struct stat existing {};
  const bool regular =
      replace && fstatat(at.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(existing.st_mode);
  if (regular && !MayBeWritten(at.Get(), name.c_str())) return refused();
  const bool inPlace = regular && existing.st_nlink == 1;
  OwnedOutputPlace place = PlaceInFolder(std::move(at), name, inPlace ? &existing : nullptr, &written_);
  // Whether the folder keeps its names is asked once a folder, not once a
  // file.
  const auto [known, added] = keepsNames_.try_emplace(std::string(relative.substr(0, start)), false);
  if (added) known->second = host_output::KeepsItsNames(*place);
  place->KeepsNames = known->second;
  OpenedOutput result;
  result.File = CreateAtomicOutput(std::move(place), replace);
  if (!result.File) return refused();
  result.Status = OutputStatus::Opened;
  return result;
}

}  // namespace baler
