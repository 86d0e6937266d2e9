// A test-only FUSE file system over a backing folder whose names compare
// without case, as NTFS, FAT or a case-folding ext4 folder compare them: the
// 26 letters a to z match A to Z, and so do the lower-case letters of
// Latin-1 written in UTF-8 (é, C3 A9, matches É, C3 89). A name is stored
// as it was created; looking up, creating, linking or renaming to a name
// finds the stored name that folds alike. Run in the foreground, one thread:
//   baler_casefold_fs BACKING MOUNTPOINT -f -s
#define FUSE_USE_VERSION 31

#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

namespace {

std::string backing;  // the backing folder's absolute path

// The name as the folder compares it.
std::string Folded(std::string_view name) {
  std::string folded(name);
  for (std::size_t i = 0; i < folded.size(); ++i) {
    auto c = static_cast<unsigned char>(folded[i]);
    if (c >= 'a' && c <= 'z') {
      folded[i] = static_cast<char>(c - 'a' + 'A');
    } else if (c == 0xC3 && i + 1 < folded.size()) {
      const auto next = static_cast<unsigned char>(folded[i + 1]);
      if (next >= 0xA0 && next <= 0xBE && next != 0xB7) folded[i + 1] = static_cast<char>(next - 0x20);
      ++i;
    }
  }
  return folded;
}

// The stored name in the backing folder `folder` that folds like `name`, or
// `name` itself when none does.
std::string Stored(const std::string& folder, std::string_view name) {
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return std::string(name);
  const std::string wanted = Folded(name);
  std::string found(name);
  while (const dirent* entry = readdir(dir)) {
    if (Folded(entry->d_name) == wanted) {
      found = entry->d_name;
      break;
    }
  }
  closedir(dir);
  return found;
}

// The backing path of a path inside the mount, each component as stored.
std::string Real(const char* path) {
  std::string real = backing;
  std::string_view rest(path);
  while (!rest.empty()) {
    while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    const std::size_t end = rest.find('/');
    const std::string_view component = rest.substr(0, end);
    if (component.empty()) break;
    const std::string stored = Stored(real, component);
    real += '/';
    real += stored;
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  return real;
}

int Result(int rc) { return rc < 0 ? -errno : rc; }

int GetAttr(const char* path, struct stat* info, fuse_file_info* /*fi*/) {
  return Result(lstat(Real(path).c_str(), info));
}

int ReadDir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t /*offset*/, fuse_file_info* /*fi*/,
            fuse_readdir_flags /*flags*/) {
  DIR* dir = opendir(Real(path).c_str());
  if (dir == nullptr) return -errno;
  while (const dirent* entry = readdir(dir))
    fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  closedir(dir);
  return 0;
}

int MakeDir(const char* path, mode_t mode) { return Result(mkdir(Real(path).c_str(), mode)); }
int RemoveDir(const char* path) { return Result(rmdir(Real(path).c_str())); }
int Unlink(const char* path) { return Result(unlink(Real(path).c_str())); }
int SymLink(const char* target, const char* path) { return Result(symlink(target, Real(path).c_str())); }
int Link(const char* from, const char* to) { return Result(link(Real(from).c_str(), Real(to).c_str())); }
int Chmod(const char* path, mode_t mode, fuse_file_info* /*fi*/) { return Result(chmod(Real(path).c_str(), mode)); }
int Chown(const char* path, uid_t uid, gid_t gid, fuse_file_info* /*fi*/) {
  return Result(lchown(Real(path).c_str(), uid, gid));
}
int Truncate(const char* path, off_t size, fuse_file_info* fi) {
  return Result(fi != nullptr ? ftruncate(static_cast<int>(fi->fh), size) : truncate(Real(path).c_str(), size));
}
int Utimens(const char* path, const timespec times[2], fuse_file_info* /*fi*/) {
  return Result(utimensat(AT_FDCWD, Real(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int ReadLink(const char* path, char* buffer, size_t size) {
  const ssize_t got = readlink(Real(path).c_str(), buffer, size - 1);
  if (got < 0) return -errno;
  buffer[got] = '\0';
  return 0;
}

int Rename(const char* from, const char* to, unsigned int flags) {
  if (flags != 0) return -EINVAL;
  return Result(rename(Real(from).c_str(), Real(to).c_str()));
}

int Create(const char* path, mode_t mode, fuse_file_info* fi) {
  const int fd = open(Real(path).c_str(), fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Open(const char* path, fuse_file_info* fi) {
  const int fd = open(Real(path).c_str(), fi->flags);
  if (fd < 0) return -errno;
  fi->fh = static_cast<uint64_t>(fd);
  return 0;
}

int Read(const char* /*path*/, char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t got = pread(static_cast<int>(fi->fh), buffer, size, offset);
  return got < 0 ? -errno : static_cast<int>(got);
}

int Write(const char* /*path*/, const char* buffer, size_t size, off_t offset, fuse_file_info* fi) {
  const ssize_t put = pwrite(static_cast<int>(fi->fh), buffer, size, offset);
  return put < 0 ? -errno : static_cast<int>(put);
}

int Release(const char* /*path*/, fuse_file_info* fi) { return Result(close(static_cast<int>(fi->fh))); }
void* Init(fuse_conn_info* /*connection*/, fuse_config* config) {
  // Inode numbers from the backing folder, and nothing cached: every lookup
  // asks the folder how it compares.
  config->use_ino = 1;
  config->entry_timeout = 0;
  config->attr_timeout = 0;
  config->negative_timeout = 0;
  return nullptr;
}

int Fsync(const char* /*path*/, int /*data*/, fuse_file_info* fi) { return Result(fsync(static_cast<int>(fi->fh))); }
int StatFs(const char* path, struct statvfs* info) { return Result(statvfs(Real(path).c_str(), info)); }

}  // namespace

int main(int argc, char* argv[]) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s BACKING MOUNTPOINT [FUSE OPTIONS]\n", argv[0]);
    return 2;
  }
  char* real = realpath(argv[1], nullptr);
  if (real == nullptr) {
    std::perror(argv[1]);
    return 2;
  }
  backing = real;
  std::free(real);
  fuse_operations operations{};
  operations.getattr = GetAttr;
  operations.readlink = ReadLink;
  operations.mkdir = MakeDir;
  operations.unlink = Unlink;
  operations.rmdir = RemoveDir;
  operations.symlink = SymLink;
  operations.rename = Rename;
  operations.link = Link;
  operations.chmod = Chmod;
  operations.chown = Chown;
  operations.truncate = Truncate;
  operations.open = Open;
  operations.read = Read;
  operations.write = Write;
  operations.statfs = StatFs;
  operations.release = Release;
  operations.fsync = Fsync;
  operations.readdir = ReadDir;
  operations.create = Create;
  operations.utimens = Utimens;
  operations.init = Init;
  // The backing folder's argument is the helper's own; FUSE takes the rest.
  argv[1] = argv[0];
  return fuse_main(argc - 1, argv + 1, &operations, nullptr);
}
