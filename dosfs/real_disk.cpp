/*
 * Opens host files for names written DOS-style. A name is first tried as spelled, with backslashes
 * as slashes, and only if that finds nothing is it matched component by component through cache_.
 * OpenForReading notes the device and inode of each file it accepts in inputs_, and OpenForWriting
 * checks against them before it empties anything. An input is thus protected only from outputs
 * opened after it.
 */
#include "dosfs/real_disk.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "dosfs/host_file.h"

namespace baler {
namespace {

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Looks only at the second character, so "C:\OUT" counts, and so does a host file called "a:b";
// both open methods refuse such names.
bool HasDrivePrefix(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

// The name with every backslash turned into a slash: the host spelling of a
// name whose components all match exactly.
std::string HostSpelling(std::string_view name) {
  std::string path(name);
  std::replace(path.begin(), path.end(), '\\', '/');
  return path;
}

// An empty directory stands for the current folder, so "" and "a" give "a", not "/a"; "/" and "a"
// give "/a" without a doubled slash.
std::string Join(const std::string& directory, std::string_view component) {
  if (directory.empty()) return std::string(component);
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += component;
  return path;
}

// A missing component is worth a case-insensitive search; any other failure
// (permissions, a loop of links) would fail the same way under another case.
bool WorthSearching(int error) { return error == ENOENT || error == ENOTDIR; }

// On failure errno is still that of the last open, which the callers pass to WorthSearching.
int OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

}  // namespace

// Builds the path from the left, each component looked up in the folder found so far: if the disk
// holds "/Game/out.bal", then "\GAME\OUT.BAL" goes from "/" to "/Game" to the full path. One
// component without a match fails the whole name.
std::optional<std::string> RealDisk::Resolve(std::string_view name) {
  std::string path;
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
    // These are left for the host to interpret and are not looked up.
    if (component == "." || component == "..") {
      path = Join(path, component);
      continue;
    }
    std::optional<std::string> real = cache_.Find(path, component);
    if (!real) return std::nullopt;
    path = Join(path, *real);
  }
  return path;
}

std::optional<std::string> RealDisk::ResolveDirectory(std::string_view name) {
  if (name.empty()) return std::string();
  return Resolve(name);
}

// Inode numbers are unique only within a device, so both must match. A hard link or another
// spelling of an input matches too.
bool RealDisk::IsInput(const Identity& identity) const {
  return std::any_of(inputs_.begin(), inputs_.end(), [&](const Identity& input) {
    return input.Device == identity.Device && input.Inode == identity.Inode;
  });
}

std::unique_ptr<InputFile> RealDisk::OpenForReading(std::string_view name, OpenMode mode) {
  if (name.empty() || HasDrivePrefix(name)) return nullptr;
  const std::string exact = HostSpelling(name);
  int fd = OpenRetrying(exact.c_str(), O_RDONLY);
  if (fd < 0 && WorthSearching(errno)) {
    const std::optional<std::string> resolved = Resolve(name);
    // An identical path has just failed, so it is not tried again.
    if (resolved && *resolved != exact) fd = OpenRetrying(resolved->c_str(), O_RDONLY);
  }
  if (fd < 0) return nullptr;

  struct stat info {};
  // A read-only open succeeds on a folder too, so the type is checked here. Text mode also accepts
  // pipes and devices.
  const bool usable = fstat(fd, &info) == 0 &&
                      (mode == OpenMode::Binary ? S_ISREG(info.st_mode) : !S_ISDIR(info.st_mode));
  if (!usable) {
    close(fd);
    return nullptr;
  }
  inputs_.push_back({info.st_dev, info.st_ino});
  return std::make_unique<HostInputFile>(fd, mode);
}

OpenedOutput RealDisk::OpenForWriting(std::string_view name) {
  OpenedOutput result;
  if (name.empty() || HasDrivePrefix(name)) return result;

  // The file is opened without truncation first: it is emptied only once it
  // is known not to be one of this run's inputs.
  int fd = OpenRetrying(HostSpelling(name).c_str(), O_WRONLY);
  if (fd < 0 && WorthSearching(errno)) {
    // For "data\OUT.BAL" split stops at 5, giving the folder part "data\" and the last component
    // "OUT.BAL". A name that ends in a separator leaves the last component empty and is refused.
    std::size_t split = name.size();
    while (split > 0 && !IsSeparator(name[split - 1])) --split;
    const std::string_view last = name.substr(split);
    const std::optional<std::string> directory = ResolveDirectory(name.substr(0, split));
    if (last.empty() || !directory) return result;
    const std::optional<std::string> existing = cache_.Find(*directory, last);
    // A file that differs only in case is reused, so that no second one is created beside it.
    if (existing) {
      fd = OpenRetrying(Join(*directory, *existing).c_str(), O_WRONLY);
    } else {
      fd = OpenRetrying(Join(*directory, last).c_str(), O_WRONLY | O_CREAT, 0666);
      if (fd >= 0) cache_.NoteCreated(*directory, last);
    }
  }
  if (fd < 0) return result;

  struct stat info {};
  if (fstat(fd, &info) != 0 || S_ISDIR(info.st_mode)) {
    close(fd);
    return result;
  }
  // The check is on the open descriptor, so it holds for whatever file was really reached.
  if (IsInput({info.st_dev, info.st_ino})) {
    close(fd);
    result.Status = OutputStatus::SameAsInput;
    return result;
  }
  // Devices and pipes have no length to cut.
  if (S_ISREG(info.st_mode) && ftruncate(fd, 0) != 0) {
    close(fd);
    return result;
  }
  result.Status = OutputStatus::Opened;
  result.File = std::make_unique<HostOutputFile>(fd);
  return result;
}

}  // namespace baler
