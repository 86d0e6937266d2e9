/*
 * Looks up and creates files below an output folder by walking a relative name one '/' component
 * at a time from an open descriptor. Create makes missing subfolders, then opens a fresh temporary
 * file beside the target and hands it to a FolderFile. Its Commit gives the file the target's
 * name; without a successful Commit, the destructor removes it. The temporary name stays
 * registered for removal from before the file exists until it is renamed or deleted.
 */
#include "dosfs/folder_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "dosfs/pending_removals.h"
#include "dosfs/replacement_file.h"

namespace baler {
namespace {

constexpr int kAttempts = 100;

// Reads errno, so it has to come straight after the failed call.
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

// A fresh file under a temporary name in the folder `folder_`, put in place
// under `target` at Commit.
class FolderFile final : public OutputFile {
 public:
  FolderFile(FileDescriptor folder, FileDescriptor file, std::string temporary, std::string target, bool replace,
             int slot)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        replace_(replace),
        slot_(slot) {}
  ~FolderFile() override { Discard(); }
  FolderFile(const FolderFile&) = delete;
  FolderFile& operator=(const FolderFile&) = delete;

  bool Write(const void* data, std::size_t size) override { return WriteAll(file_.Get(), data, size); }

  bool Commit() override {
    // An empty name means the file was already committed or discarded, so a second Commit fails.
    if (temporary_.empty()) return false;
    if (!file_.Close() || !PutInPlace()) {
      // Saved because the close and unlink in Discard may overwrite the errno the caller is to
      // see.
      const int error = errno;
      Discard();
      errno = error;
      return false;
    }
    ForgetPendingRemoval(slot_);
    // Makes the Discard in the destructor do nothing, so the finished file is left alone.
    temporary_.clear();
    return true;
  }

 private:
  bool Rename() { return renameat(folder_.Get(), temporary_.c_str(), folder_.Get(), target_.c_str()) == 0; }

  // Without `replace_`, a second link is made under the target's name, which
  // fails when that name exists, and the temporary name goes; on a file
  // system without hard links the name is checked, then renamed to.
  bool PutInPlace() {
    if (replace_) return Rename();
    if (linkat(folder_.Get(), temporary_.c_str(), folder_.Get(), target_.c_str(), 0) == 0) {
      unlinkat(folder_.Get(), temporary_.c_str(), 0);
      return true;
    }
    if (errno == EEXIST) return false;
    struct stat info {};
    if (fstatat(folder_.Get(), target_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
      errno = EEXIST;
      return false;
    }
    // Only a target known to be missing is renamed to, since a rename would replace an existing
    // one; any other stat failure is passed on in errno.
    return errno == ENOENT && Rename();
  }

  void Discard() {
    if (temporary_.empty()) return;
    file_.Close();
    unlinkat(folder_.Get(), temporary_.c_str(), 0);
    ForgetPendingRemoval(slot_);
    temporary_.clear();
  }

  FileDescriptor folder_;
  FileDescriptor file_;
  std::string temporary_;  // empty once committed or discarded
  std::string target_;
  bool replace_;
  int slot_;  // of the pending removal
};

}  // namespace

// For "a/b/c.dat" the loop opens a, then b within a, and the stat after it looks at c.dat within
// b. A missing subfolder gives Absent; one that is a link or a plain file gives Blocked. A link as
// the last component is not followed and counts as NotRegular.
TargetKind PosixOutputFolder::Check(std::string_view relative) {
  FileDescriptor held;  // the subfolder reached so far
  int at = folder_.Get();
  std::size_t start = 0;
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1) {
    FileDescriptor next = OpenSubfolder(at, std::string(relative.substr(start, slash - start)));
    if (!next.Valid()) return errno == ENOENT ? TargetKind::Absent : TargetKind::Blocked;
    // Closes the previous subfolder, which is no longer needed once the next is open.
    held = std::move(next);
    at = held.Get();
  }
  struct stat info {};
  if (fstatat(at, std::string(relative.substr(start)).c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    ThrowOnExhaustedMemory();
    return errno == ENOENT ? TargetKind::Absent : TargetKind::Blocked;
  }
  if (!S_ISREG(info.st_mode)) return TargetKind::NotRegular;
  return isInput_(info.st_dev, info.st_ino) ? TargetKind::Input : TargetKind::Regular;
}

std::unique_ptr<OutputFile> PosixOutputFolder::Create(std::string_view relative, bool replace) {
  // A duplicate, so that the walk can replace `at` and the FolderFile can own it while folder_
  // stays open.
  FileDescriptor at(fcntl(folder_.Get(), F_DUPFD_CLOEXEC, 0));
  if (!at.Valid()) return nullptr;
  std::string hostFolder = path_;
  std::size_t start = 0;
  for (std::size_t slash; (slash = relative.find('/', start)) != std::string_view::npos; start = slash + 1) {
    const std::string component(relative.substr(start, slash - start));
    // An existing name is accepted here; OpenSubfolder then fails if it isn't a real folder.
    if (mkdirat(at.Get(), component.c_str(), 0777) != 0 && errno != EEXIST) {
      ThrowOnExhaustedMemory();
      return nullptr;
    }
    at = OpenSubfolder(at.Get(), component);
    if (!at.Valid()) return nullptr;
    hostFolder += "/" + component;
  }
  const std::string target(relative.substr(start));
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    std::string temporary = NextTemporaryName(target);
    // Registered before it exists, so that no signal can leave it behind.
    std::string host = hostFolder;
    host.append("/").append(temporary);
    const int slot = RegisterPendingRemoval(host);
    int fd;
    do {
      // O_EXCL makes a name that is already taken fail with EEXIST instead of opening that file,
      // and the loop goes on to another name.
      fd = openat(at.Get(), temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int error = errno;
      ForgetPendingRemoval(slot);
      if (error == ENOMEM) throw std::bad_alloc();
      if (error == EEXIST) continue;
      errno = error;
      return nullptr;
    }
    return std::make_unique<FolderFile>(std::move(at), FileDescriptor(fd), std::move(temporary), target, replace, slot);
  }
  errno = EEXIST;
  return nullptr;
}

}  // namespace baler
