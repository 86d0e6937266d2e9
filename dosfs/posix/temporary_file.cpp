#include "dosfs/posix/temporary_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <utility>

#include "dosfs/temporary_name.h"
#include "dosfs/write_all.h"

namespace baler {
namespace {

constexpr int kAttempts = 100;

// A fresh file under a temporary name in `folder_`, put in place under
// `target_` at Commit.
class TemporaryFile final : public OutputFile {
 public:
  TemporaryFile(FileDescriptor folder, FileDescriptor file, TemporaryName temporary, std::string target, bool replace)
      : folder_(std::move(folder)),
        file_(std::move(file)),
        temporary_(std::move(temporary)),
        target_(std::move(target)),
        replace_(replace) {}
  ~TemporaryFile() override { Discard(); }
  TemporaryFile(const TemporaryFile&) = delete;
  TemporaryFile& operator=(const TemporaryFile&) = delete;

  bool Write(const void* data, std::size_t size) override { return WriteAll(file_.Get(), data, size); }

  bool Commit() override {
    if (done_) return false;
    if (!file_.Close() || !PutInPlace()) {
      const int error = errno;
      Discard();
      errno = error;
      return false;
    }
    temporary_.Forget();
    done_ = true;
    return true;
  }

 private:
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

  FileDescriptor folder_;
  FileDescriptor file_;
  TemporaryName temporary_;
  std::string target_;
  bool replace_;
  bool done_ = false;  // committed or discarded
};

}  // namespace

std::unique_ptr<OutputFile> CreateTemporaryFor(FileDescriptor folder, const std::string& hostFolder,
                                               const std::string& target, bool replace, int mode) {
  const std::string prefix = hostFolder.empty() ? std::string() : hostFolder + '/';
  for (int attempt = 0; attempt < kAttempts; ++attempt) {
    TemporaryName temporary(prefix, target);  // registered before the file exists
    int fd;
    do {
      fd = openat(folder.Get(), temporary.Name().c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      const int error = errno;
      temporary.Forget();
      if (error == ENOMEM) throw std::bad_alloc();
      if (error == EEXIST) continue;
      errno = error;
      return nullptr;
    }
    FileDescriptor file(fd);
    if (mode >= 0 && fchmod(fd, static_cast<mode_t>(mode)) != 0) {
      const int error = errno;
      unlinkat(folder.Get(), temporary.Name().c_str(), 0);
      temporary.Forget();
      errno = error;
      return nullptr;
    }
    return std::make_unique<TemporaryFile>(std::move(folder), std::move(file), std::move(temporary), target, replace);
  }
  errno = EEXIST;
  return nullptr;
}

std::unique_ptr<OutputFile> CreateReplacement(const std::string& target, int mode) {
  const std::size_t slash = target.rfind('/');
  std::string hostFolder = slash == std::string::npos ? std::string() : target.substr(0, slash == 0 ? 1 : slash);
  int fd;
  do {
    fd = open(hostFolder.empty() ? "." : hostFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    if (errno == ENOMEM) throw std::bad_alloc();
    return nullptr;
  }
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  return CreateTemporaryFor(FileDescriptor(fd), hostFolder, name, true, mode);
}

}  // namespace baler
