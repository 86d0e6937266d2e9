#include "dosfs/posix/output_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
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

}  // namespace

TargetKind PosixOutputFolder::Check(std::string_view relative) {
  FileDescriptor held;  // the subfolder reached so far
  int at = folder_.Get();
  std::size_t start = 0;
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1) {
    FileDescriptor next = OpenSubfolder(at, std::string(relative.substr(start, slash - start)));
    if (!next.Valid()) return errno == ENOENT ? TargetKind::Absent : TargetKind::Blocked;
    held = std::move(next);
    at = held.Get();
  }
  struct stat info {};
  if (fstatat(at, std::string(relative.substr(start)).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    ThrowOnExhaustedMemory();
    return errno == ENOENT ? TargetKind::Absent : TargetKind::Blocked;
  }
  if (!S_ISREG(info.st_mode)) return TargetKind::NotRegular;
  if (written_.Contains(IdentityOf(info))) return TargetKind::Written;
  return inputs_.Contains(IdentityOf(info)) ? TargetKind::Input : TargetKind::Regular;
}

std::unique_ptr<OutputFile> PosixOutputFolder::Create(std::string_view relative, bool replace) {
  FileDescriptor at(fcntl(folder_.Get(), F_DUPFD_CLOEXEC, 0));
  if (!at.Valid()) return nullptr;
  std::size_t start = 0;
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1) {
    const std::string component(relative.substr(start, slash - start));
    if (mkdirat(at.Get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
      ThrowOnExhaustedMemory();
      return nullptr;
    }
    at = OpenSubfolder(at.Get(), component);
    if (!at.Valid()) return nullptr;
  }
  const std::string name(relative.substr(start));
  // A file that -f replaces may be written in place where the folder takes
  // no temporary file, but only a regular file of one name: never through
  // a link or into a file that has names elsewhere.
  struct stat existing {};
  const bool inPlace = replace && fstatat(at.Get(), name.c_str(), &existing, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(existing.st_mode) && existing.st_nlink == 1;
  // Whether the folder keeps its names is asked once a folder, not once a
  // file.
  const auto [known, added] = keepsNames_.try_emplace(std::string(relative.substr(0, start)), false);
  if (added) known->second = KeepsItsNames(at.Get());
  return CreateOrWriteInPlace(std::move(at), name, replace, inPlace ? &existing : nullptr, std::nullopt, known->second,
                              &written_);
}

}  // namespace baler
