/*
 * Opens files by DOS-style names on a POSIX host, looking up each component in a directory cache
 * to get its real spelling. Reads and writes share two records: the cache, which is told of
 * created files, and the list of input identities. An input has to be opened before an output that
 * might name the same file, because the check covers only inputs already recorded. Outputs
 * therefore open untruncated, are compared with that list, and are cut last.
 */
#include "dosfs/posix_disk.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>

#include "dosfs/host_file.h"

namespace baler {
namespace {

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrivePrefix(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

std::string Join(const std::string& directory, std::string_view component) {
  // An empty directory stands for the current one, so the component stays relative instead of
  // gaining a leading slash.
  if (directory.empty()) return std::string(component);
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += component;
  return path;
}

FileDescriptor OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return FileDescriptor(fd);
}

}  // namespace

std::optional<PosixDisk::Resolved> PosixDisk::Resolve(std::string_view name) {
  Resolved resolved{std::string(), nullptr};
  std::string& path = resolved.Path;
  std::size_t at = 0;
  if (!name.empty() && IsSeparator(name[0])) {
    path = "/";
    at = 1;
  }
  while (at < name.size()) {
    std::size_t end = at;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view component = name.substr(at, end - at);
    at = end + 1;
    if (component.empty()) continue;  // doubled separators
    // Entry may describe the final component only: after "SUB\.." it is null, not the entry of
    // SUB.
    resolved.Entry = nullptr;
    if (component == "." || component == "..") {
      path = Join(path, component);
      continue;
    }
    // A component without a match fails the whole name, so OpenForWriting resolves just the
    // directory part and looks up the last component itself.
    const std::optional<DirectoryCache::Match> match = cache_.Find(path, component);
    if (!match) return std::nullopt;
    path = Join(path, match->Real);
    resolved.Entry = match->Entry;
  }
  return resolved;
}

std::optional<std::string> PosixDisk::ResolveDirectory(std::string_view name) {
  if (name.empty()) return std::string();
  std::optional<Resolved> resolved = Resolve(name);
  if (!resolved) return std::nullopt;
  return std::move(resolved->Path);
}

// Device and inode together recognize an input reached under another name, such as a hard link.
bool PosixDisk::IsInput(dev_t device, ino_t inode) const {
  return std::any_of(inputs_.begin(), inputs_.end(),
                     [&](const Identity& input) { return input.Device == device && input.Inode == inode; });
}

std::unique_ptr<InputFile> PosixDisk::OpenForReading(std::string_view name, OpenMode mode) {
  if (name.empty() || HasDrivePrefix(name)) {
    errno = ENOENT;
    return nullptr;
  }
  const std::optional<Resolved> resolved = Resolve(name);
  if (!resolved) {
    errno = ENOENT;
    return nullptr;
  }
  FileDescriptor fd = OpenRetrying(resolved->Path.c_str(), O_RDONLY);
  if (!fd.Valid()) return nullptr;
  DirectoryEntry* entry = resolved->Entry;
  // The flag is set below once an open has recorded the file's identity, so a repeated binary open
  // needs neither the fstat nor a second record.
  if (mode == OpenMode::Binary && entry != nullptr && entry->KnownRegular) {
    return std::make_unique<HostInputFile>(std::move(fd), mode);
  }

  struct stat info {};
  const bool usable =
      fstat(fd.Get(), &info) == 0 && (mode == OpenMode::Binary ? S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode));
  if (!usable) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  inputs_.push_back({info.st_dev, info.st_ino});
  if (entry != nullptr && S_ISREG(info.st_mode)) entry->KnownRegular = true;
  // Text mode also admits devices and pipes, which have no useful length and pass -1.
  return std::make_unique<HostInputFile>(std::move(fd), mode, S_ISREG(info.st_mode) ? info.st_size : -1);
}

OpenedOutput PosixDisk::OpenForWriting(std::string_view name) {
  OpenedOutput result;
  if (name.empty() || HasDrivePrefix(name)) return result;

  // For "OUT\A.TXT" split ends at 4: the directory part is "OUT\" and the last component "A.TXT".
  // A name ending in a separator leaves the last component empty and is refused.
  std::size_t split = name.size();
  while (split > 0 && !IsSeparator(name[split - 1])) --split;
  const std::string_view last = name.substr(split);
  const std::optional<std::string> directory = ResolveDirectory(name.substr(0, split));
  if (last.empty() || !directory) return result;
  // An existing file is opened without truncation: it is emptied only once
  // it is known not to be one of this run's inputs.
  FileDescriptor fd;
  if (const std::optional<DirectoryCache::Match> existing = cache_.Find(*directory, last)) {
    fd = OpenRetrying(Join(*directory, existing->Real).c_str(), O_WRONLY);
  } else {
    // Without O_EXCL, a file that appeared after the lookup is opened, not refused, and still goes
    // through the input check below.
    fd = OpenRetrying(Join(*directory, last).c_str(), O_WRONLY | O_CREAT, 0666);
    if (fd.Valid()) cache_.NoteCreated(*directory, last);
  }
  if (!fd.Valid()) return result;

  struct stat info {};
  if (fstat(fd.Get(), &info) != 0 || S_ISDIR(info.st_mode)) return result;
  if (IsInput(info.st_dev, info.st_ino)) {
    result.Status = OutputStatus::SameAsInput;
    return result;
  }
  // Devices and pipes have no length to cut, and an empty file needs no
  // cut (which would also make some file systems flush it all on close).
  if (S_ISREG(info.st_mode) && info.st_size > 0 && ftruncate(fd.Get(), 0) != 0) return result;
  result.Status = OutputStatus::Opened;
  result.File = std::make_unique<HostOutputFile>(std::move(fd));
  return result;
}

}  // namespace baler
