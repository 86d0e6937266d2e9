#include "dosfs/posix/disk.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "balefile/format.h"
#include "dosfs/posix/file.h"
#include "dosfs/posix/open_file_limit.h"
#include "dosfs/posix/output_folder.h"
#include "dosfs/posix/temporary_file.h"

namespace baler {
namespace {

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool HasDrivePrefix(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

std::string Join(const std::string& directory, std::string_view component) {
  if (directory.empty()) return std::string(component);
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path += component;
  return path;
}

// Descriptors left for everything but the sources that stay open: the
// standard streams, the control file, the bale file, a directory being
// listed, sources opened again for their copy (a few at a time), and
// whatever the process inherited.
constexpr std::size_t kReservedDescriptors = 64;
// Enough for the most entries a bale file holds, and the reserve.
constexpr std::size_t kWantedDescriptors = kMaxEntries + kReservedDescriptors;

FileDescriptor OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOMEM) throw std::bad_alloc();
  return FileDescriptor(fd);
}

// The host paths of the file opened and of those passed over, or nothing.
std::vector<std::string> CaseMatchesOf(const PosixDisk::Resolved& resolved) {
  if (resolved.PassedOver.empty()) return {};
  std::vector<std::string> matches{resolved.Path};
  matches.insert(matches.end(), resolved.PassedOver.begin(), resolved.PassedOver.end());
  return matches;
}

}  // namespace

// "." is passed over and ".." takes back the component before it where the
// listing says that is a directory (not a link, whose ".." lies elsewhere,
// nor a file, where ".." is an error the system gives), so
// that every spelling of a directory resolves to one path and one listing,
// and the path never grows with the name.
std::optional<PosixDisk::Resolved> PosixDisk::Resolve(std::string_view name, bool createFolders) {
  Resolved resolved{std::string(), nullptr, {}};
  std::string& path = resolved.Path;
  // Where each component that ".." may take back starts in `path`.
  std::vector<std::size_t> removable;
  std::size_t at = 0;
  if (!name.empty() && IsSeparator(name[0])) {
    path = "/";
    at = 1;
  }
  const std::size_t root = path.size();
  auto append = [&](std::string_view component) {
    if (path.size() > root) path += '/';
    path += component;
  };
  while (at < name.size()) {
    std::size_t end = at;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    const std::string_view component = name.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == ".") continue;  // doubled separators, "here"
    resolved.Entry = nullptr;
    if (component == "..") {
      if (!removable.empty()) {
        path.resize(removable.back() > root ? removable.back() - 1 : root);
        removable.pop_back();
      } else if (root == 0 || path.size() > root) {
        append(component);  // above the start, or behind a link
      }                     // the root's ".." is the root
      continue;
    }
    const std::optional<DirectoryCache::Match> match = cache_.Find(path, component);
    if (!match) {
      if (!createFolders) return std::nullopt;
      const std::string parent = path;
      append(component);
      if (mkdir(path.c_str(), 0777) != 0 && errno != EEXIST) {
        if (errno == ENOMEM) throw std::bad_alloc();
        return std::nullopt;
      }
      cache_.NoteCreated(parent, component);
      removable.clear();  // made now, here or by another run: ".." goes to the system
      continue;
    }
    if (match->Alike > 1) {
      NotePassedOver(resolved, path, component, match->Real);
      resolved.PassedOverCount += match->Alike - 1;
    }
    const std::size_t start = path.size() > root ? path.size() + 1 : root;
    append(match->Real);
    resolved.Entry = match->Entry;
    if (match->Entry != nullptr && match->Entry->KnownDirectory) {
      removable.push_back(start);
    } else {
      removable.clear();  // anything else: ".." goes to the system
    }
  }
  return resolved;
}

void PosixDisk::NotePassedOver(Resolved& resolved, const std::string& directory, std::string_view component,
                               std::string_view taken) {
  for (const std::string_view fit : cache_.AlikeEntries(directory, component, kCaseMatchesShown + 1)) {
    if (fit != taken && resolved.PassedOver.size() < kCaseMatchesShown)
      resolved.PassedOver.push_back(Join(directory, fit));
  }
}

std::optional<std::string> PosixDisk::ResolveDirectory(std::string_view name) {
  if (name.empty()) return std::string();
  std::optional<Resolved> resolved = Resolve(name);
  if (!resolved) return std::nullopt;
  return std::move(resolved->Path);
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
  // Never waits for a writer: a pipe opens at once and is looked at first.
  FileDescriptor fd = OpenRetrying(resolved->Path.c_str(), O_RDONLY | O_NONBLOCK);
  if (!fd.Valid()) return nullptr;
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) return nullptr;
  const bool regular = S_ISREG(info.st_mode);
  if (S_ISDIR(info.st_mode) || (mode == OpenMode::Binary && !regular)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  // A text read of a pipe or a terminal waits for its data, as any read does.
  if (!regular && fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0) return nullptr;
  const FileIdentity identity = IdentityOf(info);
  inputs_.Add(identity);
  return std::make_unique<PosixInputFile>(std::move(fd), mode, regular ? info.st_size : -1,
                                          FileOrigin{identity, CaseMatchesOf(*resolved), resolved->PassedOverCount});
}

std::size_t PosixDisk::InputsThatMayStayOpen() {
  const std::size_t limit = RaiseOpenFileLimit(kWantedDescriptors);
  return limit > kReservedDescriptors ? limit - kReservedDescriptors : 0;
}

OpenedOutput PosixDisk::OpenForWriting(std::string_view name) {
  OpenedOutput result;
  if (name.empty() || HasDrivePrefix(name)) return result;

  std::size_t split = name.size();
  while (split > 0 && !IsSeparator(name[split - 1])) --split;
  const std::string_view last = name.substr(split);
  const std::optional<std::string> directory = ResolveDirectory(name.substr(0, split));
  if (last.empty() || !directory) return result;

  std::string target;
  int mode = -1;  // a new file: 0666 less the umask
  if (const std::optional<DirectoryCache::Match> existing = cache_.Find(*directory, last)) {
    target = Join(*directory, existing->Real);
    struct stat info {};
    if (stat(target.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return result;
    if (inputs_.Contains(IdentityOf(info))) {
      result.Status = OutputStatus::SameAsInput;
      return result;
    }
    if (!S_ISREG(info.st_mode)) {
      // A device or a pipe: written directly, nothing to replace.
      FileDescriptor fd = OpenRetrying(target.c_str(), O_WRONLY);
      if (!fd.Valid()) return result;
      result.Status = OutputStatus::Opened;
      result.File = std::make_unique<PosixOutputFile>(std::move(fd));
      return result;
    }
    struct stat link {};
    if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
      // The file the link points to is replaced; the link stays.
      std::unique_ptr<char, decltype(&free)> real(realpath(target.c_str(), nullptr), &free);
      if (!real) return result;
      target = real.get();
    }
    mode = static_cast<int>(info.st_mode & 07777);
  } else {
    target = Join(*directory, last);
  }
  std::unique_ptr<OutputFile> file = CreateReplacement(target, mode);
  if (!file) return result;
  cache_.NoteCreated(*directory, last);
  result.Status = OutputStatus::Opened;
  result.File = std::move(file);
  return result;
}

std::unique_ptr<OutputFolder> PosixDisk::OpenOutputFolder(std::string_view name) {
  if (HasDrivePrefix(name)) {
    errno = ENOENT;
    return nullptr;
  }
  std::optional<Resolved> resolved = Resolve(name, true);
  if (!resolved) return nullptr;
  if (resolved->Path.empty()) resolved->Path = ".";
  FileDescriptor fd = OpenRetrying(resolved->Path.c_str(), O_RDONLY | O_DIRECTORY);
  if (!fd.Valid()) return nullptr;
  return std::make_unique<PosixOutputFolder>(std::move(fd), std::move(resolved->Path), inputs_);
}

}  // namespace baler
