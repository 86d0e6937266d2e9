#include "dosfs/posix/disk.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <utility>

#include "dosfs/posix/file.h"
#include "dosfs/posix/open_file_limit.h"
#include "dosfs/posix/output_folder.h"
#include "dosfs/posix/temporary_file.h"
#include "dosfs/text_input.h"

namespace baler {
namespace {

constexpr bool IsSeparator(char c) { return IsDosSeparator(c); }

// The folder a name spells, up to and with its last separator ("" for none).
std::string_view FolderOf(std::string_view name) {
  std::size_t cut = name.size();
  while (cut > 0 && !IsSeparator(name[cut - 1])) --cut;
  return name.substr(0, cut);
}

bool HasDrivePrefix(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

std::string Join(const std::string& directory, std::string_view component) {
  return JoinHostPath(directory, component);
}

FileDescriptor OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOMEM) throw std::bad_alloc();
  return FileDescriptor(fd);
}

// An output that could not be opened, with the reason errno holds.
OpenedOutput Failed() {
  if (errno == ENOMEM) throw std::bad_alloc();
  OpenedOutput result;
  result.Error = errno;
  return result;
}

// Where a chain of symbolic links from `path` that leads nowhere ends: the
// path of the missing file its last link names. Nothing (errno set) for a
// loop, a chain that reaches a file after all, or any failure but a missing
// file.
std::optional<std::string> DanglingLinkTarget(std::string path) {
  constexpr int kMostLinks = 40;  // as the system follows at most
  for (int hops = 0; hops < kMostLinks; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode)) {
      errno = EEXIST;
      return std::nullopt;
    }
    std::string value(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t got = readlink(path.c_str(), value.data(), value.size());
    if (got <= 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    if (value.front() != '/') {
      const std::size_t slash = path.rfind('/');
      value.insert(0, slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    }
    path = std::move(value);
  }
  errno = ELOOP;
  return std::nullopt;
}

// The host paths of the file opened and of those passed over, or nothing.
std::vector<std::string> CaseMatchesOf(const PosixDisk::Resolved& resolved) {
  if (resolved.PassedOver.empty()) return {};
  std::vector<std::string> matches{resolved.Path};
  matches.insert(matches.end(), resolved.PassedOver.begin(), resolved.PassedOver.end());
  return matches;
}

}  // namespace

std::optional<PosixDisk::Resolved> PosixDisk::Resolve(std::string_view name, bool createFolders) {
  WalkOptions options;
  options.CreateFolders = createFolders;
  return std::move(WalkName(cache_, name, options, kCaseMatchesShown).Found);
}

std::optional<std::string> PosixDisk::ResolveDirectory(std::string_view name) {
  if (name.empty()) return std::string();
  std::optional<Resolved> resolved = Resolve(name);
  if (!resolved) return std::nullopt;
  return std::move(resolved->Path);
}

OpenedInput PosixDisk::OpenForReading(std::string_view name, OpenMode mode) {
  // A name that ends in a separator names a folder, never a file: as on
  // Windows, no file is found.
  if (name.empty() || HasDrivePrefix(name) || IsSeparator(name.back())) {
    return {nullptr, ENOENT};
  }
  WalkResult walk = WalkName(cache_, name, WalkOptions{}, kCaseMatchesShown);
  // Where a folder on the way could not be listed for want of a
  // descriptor, a name not found there fails for that reason.
  if (!walk.Found) {
    return {nullptr, walk.ListingError != 0 ? walk.ListingError : ENOENT};
  }
  const std::optional<Resolved>& resolved = walk.Found;
  // A name that leads back to the current folder ("." or "d/..") walks to
  // the empty path, which is the folder itself.
  const char* path = resolved->Path.empty() ? "." : resolved->Path.c_str();
  // A source (binary) never waits for a writer: a pipe opens at once and is
  // looked at first, and refused. A control file (text) is read as any
  // reader reads it: the open of a named pipe waits for its writer, so
  // that the names it writes are read, not an end met before it came.
  FileDescriptor fd = OpenRetrying(path, mode == OpenMode::Binary ? O_RDONLY | O_NONBLOCK : O_RDONLY);
  if (!fd.Valid()) {
    const int error = errno;
    return {nullptr, walk.ListingError != 0 && (error == ENOENT || error == ENOTDIR) ? walk.ListingError : error};
  }
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) return {nullptr, errno};
  const bool regular = S_ISREG(info.st_mode);
  if (S_ISDIR(info.st_mode) || (mode == OpenMode::Binary && !regular)) {
    return {nullptr, S_ISDIR(info.st_mode) ? EISDIR : EINVAL};
  }
  const FileIdentity identity = IdentityOf(info);
  inputs_.Add(identity);
  return {InMode(
      std::make_unique<PosixInputFile>(
          std::move(fd), regular ? info.st_size : -1,
          FileOrigin{identity, CaseMatchesOf(*resolved), resolved->PassedOverCount, resolved->Path, ModifiedOf(info)}),
      mode)};
}

WalkResult PosixDisk::LookUpListed(std::string_view name) {
  if (name.empty() || HasDrivePrefix(name)) return {};
  WalkOptions options;
  options.ListsNothing = true;
  return WalkName(cache_, name, options, kCaseMatchesShown);
}

std::unique_ptr<ReadListing> PosixDisk::ReadFolder(const std::string& folder) {
  try {
    return DirectoryCache::ReadApart(folder);
  } catch (const std::bad_alloc&) {
    return nullptr;  // listed again when first needed, where the failure counts
  }
}

void PosixDisk::KeepListing(const std::string& folder, std::unique_ptr<ReadListing> listing) {
  cache_.Keep(folder, std::move(listing));
}

FoundFile PosixDisk::OpenFound(std::string_view /*name*/, const Walked& found) {
  int fd;
  do {
    fd = open(found.Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  FileDescriptor owned(fd);
  struct stat info {};
  if (!owned.Valid() || fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return {};
  return {owned.Release(), info.st_size, IdentityOf(info), ModifiedOf(info)};
}

void PosixDisk::HintFound(const FoundFile& file, long long offset, long long size) {
  if (file.Handle == FoundFile::kNone || size <= 0) return;
  posix_fadvise(static_cast<int>(file.Handle), static_cast<off_t>(offset), static_cast<off_t>(size),
                POSIX_FADV_WILLNEED);
}

void PosixDisk::CloseFound(FoundFile& file) {
  const FileDescriptor closing(static_cast<int>(file.Handle));
  if (file.Size == 0 && closing.Valid()) {
    // What a read of its first byte gives is seen now, as the caller would
    // see it with the file open.
    unsigned char byte = 0;
    file.ZeroSizeHoldsData = pread(closing.Get(), &byte, 1, 0) > 0;
  }
  file.Handle = FoundFile::kNone;
}

std::unique_ptr<InputFile> PosixDisk::TakeFound(std::string_view /*name*/, FoundFile file, Walked&& found) {
  FileDescriptor fd(static_cast<int>(file.Handle));  // closes it should what follows throw
  inputs_.Add(file.Identity);
  std::vector<std::string> matches = CaseMatchesOf(found);
  return std::make_unique<PosixInputFile>(std::move(fd), file.Size,
                                          FileOrigin{file.Identity, std::move(matches), found.PassedOverCount,
                                                     std::move(found.Path), file.Modified, file.ZeroSizeHoldsData});
}

bool PosixDisk::StatFound(const Walked& found) {
  struct stat info {};
  return stat(found.Path.c_str(), &info) == 0;
}

void PosixDisk::ExpectInputs(std::size_t inputs, std::size_t heldAtOnce) {
  inputs_.Reserve(inputs);
  GrowDescriptorTable(heldAtOnce);
}

OpenedInput PosixDisk::OpenStandardInput(OpenMode mode) {
  FileDescriptor fd(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!fd.Valid()) return {nullptr, errno};
  FileOrigin origin;
  struct stat info {};
  if (fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
    origin.Identity = IdentityOf(info);
    inputs_.Add(origin.Identity);
  }
  return {InMode(std::make_unique<PosixInputFile>(std::move(fd), -1, std::move(origin)), mode)};
}

void PosixDisk::DropListingsAndInputs() {
  // The heap's free pages are not given back (malloc_trim: see
  // docs/performance.md, PosixDisk::DropListingsAndInputs).
  cache_ = DirectoryCache();
  inputs_ = RunInputs();
}

HostLimits PosixDisk::Limits(std::size_t wanted) {
  const std::size_t limit = wanted > 0 ? RaiseOpenFileLimit(wanted) : SIZE_MAX;
  // What is free now, the descriptors the process inherited counted.
  return {std::min(limit, FreeDescriptors()), 1};
}

OpenedOutput PosixDisk::OpenForWriting(std::string_view name, OutputKind kind) {
  OpenedOutput result;
  result.Error = ENOENT;
  if (name.empty() || HasDrivePrefix(name)) return result;

  const std::string_view folder = FolderOf(name);
  const std::string_view last = name.substr(folder.size());
  const std::optional<std::string> directory = ResolveDirectory(folder);
  if (!directory) return result;
  if (last.empty()) {
    result.Error = EISDIR;  // a name that ends in a separator names a folder
    return result;
  }

  std::string target;
  struct stat info {};
  bool exists = false;
  if (const std::optional<DirectoryCache::Match> existing = cache_.Find(*directory, last)) {
    target = Join(*directory, existing->Real);
    if (stat(target.c_str(), &info) != 0) {
      // A symbolic link that leads nowhere: the file it names is created.
      std::optional<std::string> named = DanglingLinkTarget(target);
      if (!named) return Failed();
      target = std::move(*named);
    } else {
      if (S_ISDIR(info.st_mode)) {
        result.Error = EISDIR;
        return result;
      }
      if (inputs_.Contains(IdentityOf(info))) {
        result.Status = OutputStatus::SameAsInput;
        result.Input = IdentityOf(info);
        return result;
      }
      if (kind == OutputKind::FileOrDevice && !S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) &&
          !S_ISBLK(info.st_mode)) {
        result.Error = EINVAL;  // a pipe or a socket, never opened
        return result;
      }
      if (!S_ISREG(info.st_mode)) {
        // A device or a pipe: written directly, nothing to replace.
        FileDescriptor fd = OpenRetrying(target.c_str(), O_WRONLY);
        if (!fd.Valid()) return Failed();
        result.Status = OutputStatus::Opened;
        result.File = std::make_unique<PosixOutputFile>(std::move(fd));
        return result;
      }
      struct stat link {};
      if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The file the link points to is replaced; the link stays.
        std::unique_ptr<char, decltype(&free)> real(realpath(target.c_str(), nullptr), &free);
        if (!real) return Failed();
        target = real.get();
      }
      // A file the user could not open for writing is refused, as the write
      // in place would be.
      if (!MayBeWritten(AT_FDCWD, target.c_str())) return Failed();
      exists = true;
    }
  } else {
    target = Join(*directory, last);
  }
  OwnedOutputPlace place = PlaceOfReplacement(target, exists ? &info : nullptr);
  std::unique_ptr<OutputFile> file = place ? CreateAtomicOutput(std::move(place), true) : nullptr;
  if (!file) return Failed();
  // A new name as typed; an existing file (or a link's) keeps its entry.
  if (target == Join(*directory, last) && !exists) cache_.NoteCreated(*directory, last);
  result.Status = OutputStatus::Opened;
  result.File = std::move(file);
  return result;
}

OpenedFolder PosixDisk::OpenOutputFolder(std::string_view name) {
  if (HasDrivePrefix(name)) {
    return {nullptr, ENOENT};
  }
  // The folders that are missing are made with the first file written
  // (see PosixOutputFolder), so that a run refused after its checks makes
  // none: the deepest folder of the name that exists is opened, and the
  // components after it are kept as typed. Where one of those is "..", the
  // folders are made now, for ".." to step back over them.
  std::vector<std::string_view> components;  // none empty
  for (std::size_t at = 0; at < name.size();) {
    std::size_t end = at;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (end > at) components.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  const std::size_t root = !name.empty() && IsSeparator(name[0]) ? 1 : 0;
  std::optional<Resolved> resolved;
  std::string pending;
  bool stepsBack = false;
  for (std::size_t k = components.size() + 1; k-- > 0 && !resolved;) {
    const std::size_t found =
        k == 0 ? root : static_cast<std::size_t>(components[k - 1].data() - name.data()) + components[k - 1].size();
    if (!(resolved = Resolve(name.substr(0, found)))) continue;
    for (std::size_t i = k; i < components.size(); ++i) {
      stepsBack = stepsBack || components[i] == "..";
      if (components[i] != ".") (pending += components[i]) += '/';
    }
  }
  if (stepsBack) {
    resolved = Resolve(name, true);
    pending.clear();
  }
  if (!resolved) return {nullptr, errno};
  if (resolved->Path.empty()) resolved->Path = ".";
  FileDescriptor fd = OpenRetrying(resolved->Path.c_str(), O_RDONLY | O_DIRECTORY);
  if (!fd.Valid()) return {nullptr, errno};
  return {std::make_unique<PosixOutputFolder>(std::move(fd), std::move(pending), inputs_)};
}

}  // namespace baler
