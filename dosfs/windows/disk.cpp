#include "dosfs/windows/disk.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <utility>
#include <vector>

#include "balefile/format.h"
#include "dosfs/name_walk.h"
#include "dosfs/text_input.h"
#include "dosfs/windows/file.h"
#include "dosfs/windows/listing.h"
#include "dosfs/windows/output_folder.h"
#include "dosfs/windows/temporary_file.h"

namespace baler {
namespace {

// The Win32 path an output named `name` is written by: a device, a \\?\ or
// \\.\ path or a stream (see StartOf) as it stands; any other name as the
// extended-length path of its full path, "." and ".." taken as Win32 takes
// them, so that no component loses a trailing dot or space and the file
// written is the one named, as on POSIX. Empty (errno set) where the
// system cannot tell the folder the name starts from. Throws std::bad_alloc
// only.
std::wstring OutputPath(std::string_view name) {
  const WindowsNameStart start = StartOf(name);
  if (start.AsItStands) return WideName(name);
  WindowsListing where;  // lists nothing: only places the name
  if (!where.Place(start)) return {};
  std::string rest(start.Rest);
  std::replace(rest.begin(), rest.end(), '\\', '/');
  return ExtendedPath(where.Absolute(rest));
}

}  // namespace

OpenedInput WindowsDisk::OpenStandardInput(OpenMode mode) {
  const HANDLE process = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    return {nullptr, ErrnoOf(GetLastError())};
  }
  WindowsHandle handle(copy);
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle.Get()) == FILE_TYPE_DISK && GetFileInformationByHandle(handle.Get(), &info)) {
    identity = IdentityOf(info);
    inputs_.Add(identity);
  }
  return {InMode(std::make_unique<WindowsInputFile>(std::move(handle), -1, identity), mode)};
}

std::optional<WindowsDisk::Located> WindowsDisk::Locate(std::string_view name) {
  const WindowsNameStart start = StartOf(name);
  Located located;
  if (start.AsItStands) {
    located.Path = WideName(name);
    return located;
  }
  if (name.empty() || IsDosSeparator(name.back()) || !listing_.Place(start)) return std::nullopt;
  const WalkResult walked = WalkName(listing_, start.Rest, WalkOptions{}, kCaseMatchesShown);
  if (!walked.Found) return std::nullopt;
  const Walked& found = *walked.Found;
  located.Path = ExtendedPath(listing_.Absolute(found.Path));
  located.PassedOver = found.PassedOverCount;
  if (!found.PassedOver.empty()) {
    located.CaseMatches.push_back(start.Prefix + found.Path);
    for (const std::string& other : found.PassedOver) located.CaseMatches.push_back(start.Prefix + other);
  }
  return located;
}

OpenedInput WindowsDisk::OpenForReading(std::string_view name, OpenMode mode) {
  // Not valid UTF-8 (or empty): no file has the name.
  std::optional<Located> located = Utf16(name).empty() ? std::nullopt : Locate(name);
  if (!located) {
    return {nullptr, ENOENT};
  }
  const std::wstring& wide = located->Path;
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  const auto open = [&] {
    return CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  };
  WindowsHandle handle(open());
  // A named pipe (\\.\pipe\...) as a control file: where every instance of
  // it is taken, the open waits for its writer to offer the next one.
  while (!handle.Valid() && mode == OpenMode::Text && GetLastError() == ERROR_PIPE_BUSY &&
         WaitNamedPipeW(wide.c_str(), NMPWAIT_WAIT_FOREVER)) {
    handle = WindowsHandle(open());
  }
  if (!handle.Valid()) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    return {nullptr, directory ? EISDIR : ErrnoOf(error)};
  }
  if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
    if (mode == OpenMode::Binary) {
      return {nullptr, EINVAL};
    }
    return {InMode(std::make_unique<WindowsInputFile>(std::move(handle), -1), mode)};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.Get(), &info)) {
    return {nullptr, ErrnoOf(GetLastError())};
  }
  const FileIdentity identity = IdentityOf(info);
  inputs_.Add(identity);
  const long long size = static_cast<long long>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return {InMode(std::make_unique<WindowsInputFile>(std::move(handle), size, identity, ModifiedOf(info),
                                                    std::move(located->CaseMatches), located->PassedOver),
                 mode)};
}

namespace {

// The walk's case matches of `found`, as InputFile::CaseMatches gives them
// for a name with `prefix` (the drive or share it starts with).
std::vector<std::string> CaseMatchesOf(const std::string& prefix, const Walked& found) {
  std::vector<std::string> matches;
  if (found.PassedOver.empty()) return matches;
  matches.push_back(prefix + found.Path);
  for (const std::string& other : found.PassedOver) matches.push_back(prefix + other);
  return matches;
}

// Where the names the workers look up start: the current folder.
std::optional<WindowsListing::Placed> CurrentFolder() { return WindowsListing::PlaceOf(WindowsNameStart{}); }

}  // namespace

WalkResult WindowsDisk::LookUpListed(std::string_view name) {
  // A drive or a share starts elsewhere, and the names the system reads
  // itself are opened in their turn, as is a name that ends in a separator
  // (a folder's). Not valid UTF-8: no file has the name.
  if (name.empty() || IsDosSeparator(name.back()) || Utf16(name).empty()) return {};
  const WindowsNameStart start = StartOf(name);
  if (start.AsItStands || !start.Prefix.empty()) return {};
  std::optional<WindowsListing::Placed> place = CurrentFolder();
  if (!place) return {};
  WalkOptions options;
  options.ListsNothing = true;
  WindowsListing::View listed(listing_, *place);
  WalkResult result = WalkName(listed, start.Rest, options, kCaseMatchesShown);
  // The folder waited for by its full path, as ReadFolder lists it.
  if (result.Unlisted) result.Unlisted = Utf8(WindowsListing::AbsoluteIn(*place, *result.Unlisted));
  return result;
}

bool WindowsDisk::Listed(const std::string& folder) const { return listing_.ListedAt(Utf16(folder)); }

std::unique_ptr<ReadListing> WindowsDisk::ReadFolder(const std::string& folder) {
  try {
    return WindowsListing::ReadApart(Utf16(folder));
  } catch (const std::bad_alloc&) {
    return nullptr;  // listed again when first needed, where the failure counts
  }
}

void WindowsDisk::KeepListing(const std::string& folder, std::unique_ptr<ReadListing> listing) {
  listing_.Keep(Utf16(folder), std::move(listing));
}

FoundFile WindowsDisk::OpenFound(std::string_view /*name*/, const Walked& found) {
  const std::optional<WindowsListing::Placed> place = CurrentFolder();
  if (!place) return {};
  // By its \\?\ path, as OpenForReading opens what the walk found.
  const std::wstring wide = ExtendedPath(WindowsListing::AbsoluteIn(*place, found.Path));
  WindowsHandle handle(
      CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  // A failure is left to the open in the name's turn.
  if (!handle.Valid() || GetFileType(handle.Get()) != FILE_TYPE_DISK ||
      !GetFileInformationByHandle(handle.Get(), &info)) {
    return {};
  }
  const long long size = static_cast<long long>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return {reinterpret_cast<std::intptr_t>(handle.Release()), size, IdentityOf(info), ModifiedOf(info)};
}

namespace {

// The handle of a found file, owned; none once closed.
WindowsHandle HandleOf(const FoundFile& file) {
  if (file.Handle == FoundFile::kNone) return WindowsHandle();
  // The handle OpenFound kept as a number in the host-neutral FoundFile:
  // the pointer it was.
  return WindowsHandle(reinterpret_cast<HANDLE>(file.Handle));  // NOLINT(performance-no-int-to-ptr)
}

}  // namespace

void WindowsDisk::CloseFound(FoundFile& file) {
  const WindowsHandle closing = HandleOf(file);
  file.Handle = FoundFile::kNone;
}

std::unique_ptr<InputFile> WindowsDisk::TakeFound(std::string_view /*name*/, FoundFile file, Walked&& found) {
  WindowsHandle handle = HandleOf(file);  // closed should what follows throw
  inputs_.Add(file.Identity);
  // A name from the current folder: no prefix, as LookUpListed walks it.
  return std::make_unique<WindowsInputFile>(std::move(handle), file.Size, file.Identity, file.Modified,
                                            CaseMatchesOf(std::string(), found), found.PassedOverCount);
}

OpenedOutput WindowsDisk::OpenForWriting(std::string_view name, OutputKind kind) {
  OpenedOutput result;
  // Why it cannot be opened: `error`, or else the system's last error.
  auto failed = [&result](int error) {
    result.Error = error != 0 ? error : ErrnoOf(GetLastError());
    return std::move(result);
  };
  const std::wstring wide = WideName(name);
  if (wide.empty() || wide.back() == L'\\') return failed(wide.empty() ? ENOENT : EISDIR);
  std::wstring target = OutputPath(name);
  if (target.empty()) return failed(errno);
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return failed(EISDIR);
    // The existing file, through a link to the file it points to: looked at
    // without being opened for writing, so an input is never touched.
    WindowsHandle existing(
        CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!existing.Valid()) return failed(0);
    const DWORD type = GetFileType(existing.Get());
    // A pipe (\\.\pipe\NAME), where a device is asked for, is never opened.
    if (kind == OutputKind::FileOrDevice && type != FILE_TYPE_DISK && type != FILE_TYPE_CHAR) return failed(EINVAL);
    if (type != FILE_TYPE_DISK) {
      // A device (NUL, CON): written directly, nothing to replace.
      existing.Close();
      WindowsHandle device(CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
      if (!device.Valid()) return failed(0);
      result.Status = OutputStatus::Opened;
      result.File = std::make_unique<WindowsOutputFile>(std::move(device));
      return result;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(existing.Get(), &info)) return failed(0);
    if (inputs_.Contains(IdentityOf(info))) {
      result.Status = OutputStatus::SameAsInput;
      result.Input = IdentityOf(info);
      return result;
    }
    // Replaced under its own spelling and, behind a link, where it lies:
    // the final path where it names this very file (wine's drops a
    // trailing dot or space, naming another file or none), else the name
    // as given with its last component spelled as the folder lists it.
    wchar_t real[4 * MAX_PATH];
    const DWORD length = GetFinalPathNameByHandleW(existing.Get(), real, 4 * MAX_PATH, FILE_NAME_NORMALIZED);
    BY_HANDLE_FILE_INFORMATION there{};
    const WindowsHandle atFinal(length > 0 && length < 4 * MAX_PATH
                                    ? CreateFileW(std::wstring(real, length).c_str(), FILE_READ_ATTRIBUTES, kShareAll,
                                                  nullptr, OPEN_EXISTING, 0, nullptr)
                                    : INVALID_HANDLE_VALUE);
    if (atFinal.Valid() && GetFileInformationByHandle(atFinal.Get(), &there) && IdentityOf(there) == IdentityOf(info)) {
      target.assign(real, length);
    } else {
      WIN32_FIND_DATAW found{};
      const WindowsFindHandle find(FindFirstFileW(target.c_str(), &found));
      if (find.Valid()) target.replace(target.find_last_of(L'\\') + 1, std::wstring::npos, found.cFileName);
    }
  }
  std::unique_ptr<OutputFile> file = CreateAtomicOutput(PlaceOfReplacement(target), true);
  if (!file) return failed(errno);
  result.Status = OutputStatus::Opened;
  result.File = std::move(file);
  return result;
}

OpenedFolder WindowsDisk::OpenOutputFolder(std::string_view name) {
  if (WideName(name).empty()) {
    return {nullptr, ENOENT};
  }
  const std::wstring wide = OutputPath(name);
  if (wide.empty()) return {nullptr, errno};
  // A folder that is missing is made with the first file written (see
  // WindowsOutputFolder), so that a run refused after its checks makes none.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ? !Missing(GetLastError()) : !IsFolder(attributes)) {
    return {nullptr, attributes == INVALID_FILE_ATTRIBUTES ? ErrnoOf(GetLastError()) : ENOTDIR};
  }
  std::wstring folder = wide;
  if (folder.rfind(L"\\\\?\\", 0) != 0) {
    wchar_t full[4 * MAX_PATH];
    const DWORD length = GetFullPathNameW(wide.c_str(), 4 * MAX_PATH, full, nullptr);
    if (length == 0 || length >= 4 * MAX_PATH) {
      return {nullptr, ENAMETOOLONG};
    }
    folder.assign(full, length);
  }
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (folder.back() == L'\\') folder.pop_back();  // a drive's root: "C:" and "\\" rejoin them
  return {std::make_unique<WindowsOutputFolder>(std::move(folder), inputs_)};
}

bool WindowsDisk::NameBefore(std::string_view a, std::string_view b) const {
  const std::wstring left = Utf16(a);
  const std::wstring right = Utf16(b);
  // Names differing only in case are before each other in neither direction, which callers can
  // take as equality. A failed comparison returns 0 and so also reads as not before.
  return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(), static_cast<int>(right.size()),
                              TRUE) == CSTR_LESS_THAN;
}

}  // namespace baler
