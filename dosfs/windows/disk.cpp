#include "dosfs/windows/disk.h"

#include <algorithm>
#include <cerrno>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "balefile/format.h"
#include "dosfs/device_names.h"
#include "dosfs/text_input.h"
#include "dosfs/windows/file.h"
#include "dosfs/windows/output_folder.h"
#include "dosfs/windows/temporary_file.h"

namespace baler {

std::unique_ptr<InputFile> WindowsDisk::OpenStandardInput(OpenMode mode) {
  const HANDLE process = GetCurrentProcess();
  HANDLE copy = nullptr;
  if (!DuplicateHandle(process, GetStdHandle(STD_INPUT_HANDLE), process, &copy, 0, FALSE, DUPLICATE_SAME_ACCESS)) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  WindowsHandle handle(copy);
  FileIdentity identity;
  BY_HANDLE_FILE_INFORMATION info{};
  if (GetFileType(handle.Get()) == FILE_TYPE_DISK && GetFileInformationByHandle(handle.Get(), &info)) {
    identity = IdentityOf(info);
    inputs_.Add(identity);
  }
  return InMode(std::make_unique<WindowsInputFile>(std::move(handle), -1, identity), mode);
}

std::unique_ptr<InputFile> WindowsDisk::OpenForReading(std::string_view name, OpenMode mode) {
  const std::wstring wide = WideName(name);
  if (wide.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // Without FILE_FLAG_BACKUP_SEMANTICS a directory does not open.
  WindowsHandle handle(
      CreateFileW(wide.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!handle.Valid()) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(wide.c_str());
    const bool directory = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
    errno = directory ? EISDIR : ErrnoOf(error);
    return nullptr;
  }
  if (GetFileType(handle.Get()) != FILE_TYPE_DISK) {
    if (mode == OpenMode::Binary) {
      errno = EINVAL;
      return nullptr;
    }
    return InMode(std::make_unique<WindowsInputFile>(std::move(handle), -1), mode);
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(handle.Get(), &info)) {
    errno = ErrnoOf(GetLastError());
    return nullptr;
  }
  const FileIdentity identity = IdentityOf(info);
  inputs_.Add(identity);
  const long long size = static_cast<long long>((uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow);
  return InMode(std::make_unique<WindowsInputFile>(std::move(handle), size, identity, ModifiedOf(info)), mode);
}

namespace {

// A name's folder as the Win32 API takes it ("" for the current one) and
// its last component.
std::pair<std::wstring, std::wstring> SplitLast(const std::wstring& wide) {
  const std::size_t at = wide.find_last_of(L"\\:");
  if (at == std::wstring::npos) return {std::wstring(), wide};
  return {wide.substr(0, at + 1), wide.substr(at + 1)};
}

std::wstring Upper(std::wstring text) {
  if (!text.empty()) CharUpperBuffW(text.data(), static_cast<DWORD>(text.size()));
  return text;
}

// The names, in upper case, of the plain files that the folder's listing
// shows (no folder, link or device). Empty where it cannot be listed.
std::unordered_set<std::wstring> PlainFilesIn(const std::wstring& folder) {
  std::unordered_set<std::wstring> files;
  WIN32_FIND_DATAW found{};
  const std::wstring pattern = folder + L"*";
  const WindowsFindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                                nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find.Valid()) return files;
  do {
    constexpr DWORD kNotPlain = FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DEVICE;
    if ((found.dwFileAttributes & kNotPlain) == 0) files.insert(Upper(found.cFileName));  // may throw; find closes
  } while (FindNextFileW(find.Get(), &found));
  return files;
}

}  // namespace

namespace {

// A folder's plain files as ReadFolder read them.
struct PlainListing final : ReadListing {
  std::unordered_set<std::wstring> Files;
};

// What a name found ahead ends at: a plain file, as its folder's listing
// shows it.
const FolderEntry kPlainFile{std::string(), false, true};

}  // namespace

WalkResult WindowsDisk::LookUpListed(std::string_view name) {
  WalkResult result;
  const std::wstring wide = WideName(name);
  if (wide.empty()) return result;
  auto [folder, leaf] = SplitLast(wide);
  leaf = Upper(std::move(leaf));
  if (leaf.empty() || !DeviceNameOf(Utf8(leaf)).empty()) return result;
  const auto listed = plainFiles_.find(Upper(folder));
  if (listed == plainFiles_.end()) {
    result.Stopped = true;
    result.Unlisted = Utf8(folder);
    return result;
  }
  if (listed->second.count(leaf) != 0) result.Found = Walked{Utf8(wide), &kPlainFile, {}, 0};
  return result;
}

bool WindowsDisk::Listed(const std::string& folder) const { return plainFiles_.count(Upper(Utf16(folder))) != 0; }

std::unique_ptr<ReadListing> WindowsDisk::ReadFolder(const std::string& folder) {
  try {
    auto listing = std::make_unique<PlainListing>();
    listing->Files = PlainFilesIn(Utf16(folder));
    return listing;
  } catch (const std::bad_alloc&) {
    return nullptr;  // its names are opened in their turn
  }
}

void WindowsDisk::KeepListing(const std::string& folder, std::unique_ptr<ReadListing> listing) {
  auto* plain = dynamic_cast<PlainListing*>(listing.get());
  if (plain != nullptr) plainFiles_.emplace(Upper(Utf16(folder)), std::move(plain->Files));
}

FoundFile WindowsDisk::OpenFound(std::string_view /*name*/, const Walked& found) {
  const std::wstring wide = Utf16(found.Path);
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

std::unique_ptr<InputFile> WindowsDisk::TakeFound(std::string_view /*name*/, FoundFile file, Walked&& /*found*/) {
  WindowsHandle handle = HandleOf(file);  // closed should what follows throw
  inputs_.Add(file.Identity);
  return std::make_unique<WindowsInputFile>(std::move(handle), file.Size, file.Identity, file.Modified);
}

std::size_t WindowsDisk::InputsThatMayStayOpen() { return kMaxEntries; }

OpenedOutput WindowsDisk::OpenForWriting(std::string_view name, OutputKind kind) {
  OpenedOutput result;
  // Why it cannot be opened: `error`, or else the system's last error.
  auto failed = [&result](int error) {
    result.Error = error != 0 ? error : ErrnoOf(GetLastError());
    return std::move(result);
  };
  std::wstring target = WideName(name);
  if (target.empty() || target.back() == L'\\') return failed(target.empty() ? ENOENT : EISDIR);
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
    // Replaced under its own spelling and, behind a link, where it lies.
    wchar_t real[4 * MAX_PATH];
    const DWORD length = GetFinalPathNameByHandleW(existing.Get(), real, 4 * MAX_PATH, FILE_NAME_NORMALIZED);
    if (length > 0 && length < 4 * MAX_PATH) target.assign(real, length);
  }
  std::unique_ptr<WindowsTemporaryFile> file = WindowsTemporaryFile::Create(target);
  if (!file) return failed(errno);
  result.Status = OutputStatus::Opened;
  result.File = std::move(file);
  return result;
}

std::unique_ptr<OutputFolder> WindowsDisk::OpenOutputFolder(std::string_view name) {
  const std::wstring wide = WideName(name);
  if (wide.empty()) {
    errno = ENOENT;
    return nullptr;
  }
  // A folder that is missing is made with the first file written (see
  // WindowsOutputFolder), so that a run refused after its checks makes none.
  const DWORD attributes = GetFileAttributesW(wide.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES ? !Missing(GetLastError()) : !IsFolder(attributes)) {
    errno = attributes == INVALID_FILE_ATTRIBUTES ? ErrnoOf(GetLastError()) : ENOTDIR;
    return nullptr;
  }
  wchar_t full[4 * MAX_PATH];
  const DWORD length = GetFullPathNameW(wide.c_str(), 4 * MAX_PATH, full, nullptr);
  if (length == 0 || length >= 4 * MAX_PATH) {
    errno = ENAMETOOLONG;
    return nullptr;
  }
  std::wstring folder(full, length);
  while (folder.size() > 3 && folder.back() == L'\\') folder.pop_back();
  if (folder.back() == L'\\') folder.pop_back();  // a drive's root: "C:" and "\\" rejoin them
  return std::make_unique<WindowsOutputFolder>(std::move(folder), inputs_);
}

bool WindowsDisk::NameBefore(std::string_view a, std::string_view b) const {
  const std::wstring left = Utf16(a);
  const std::wstring right = Utf16(b);
  return CompareStringOrdinal(left.data(), static_cast<int>(left.size()), right.data(), static_cast<int>(right.size()),
                              TRUE) == CSTR_LESS_THAN;
}

}  // namespace baler
