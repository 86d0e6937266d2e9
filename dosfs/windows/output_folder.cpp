#include "dosfs/windows/output_folder.h"

#include <cerrno>
#include <utility>

#include "dosfs/device_names.h"

#include "dosfs/windows/file.h"
#include "dosfs/windows/temporary_file.h"

namespace baler {
namespace {

// The longest component a Windows folder takes, in UTF-16 units.
constexpr std::size_t kMostInName = 255;
// What the temporary file's name beside a target adds to the target's path
// at most (".", "." and the process ID, "-", the count, ".tmp").
constexpr std::size_t kTemporaryRoom = 32;

// How many units of `path` its extended-length prefix takes ("\\?\", or
// "\\?\UNC\" for the "\\" it stands for).
std::size_t PrefixOf(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return 6;
  return path.rfind(L"\\\\?\\", 0) == 0 ? 4 : 0;
}

// Makes the folder `path` (full, without a trailing separator) and the
// folders on its way that are missing, each component as spelled. True
// where it was made or is there; else false with the last error set.
bool MakeFolders(const std::wstring& path) {
  if (CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS) return true;
  if (GetLastError() != ERROR_PATH_NOT_FOUND) return false;
  const std::size_t cut = path.find_last_of(L'\\');
  // Never above the root ("\\?\C:\", "\\?\UNC\server\share\").
  if (cut == std::wstring::npos || cut <= PrefixOf(path) + 2 || !MakeFolders(path.substr(0, cut))) return false;
  return CreateDirectoryW(path.c_str(), nullptr) || GetLastError() == ERROR_ALREADY_EXISTS;
}

// A file not created, for `error`.
OpenedOutput Refused(int error) {
  OpenedOutput result;  // CannotOpen
  result.Error = error;
  return result;
}

}  // namespace

CheckedTarget WindowsOutputFolder::Check(std::string_view relative) {
  const std::wstring wide = Utf16(relative);
  if (wide.empty()) return {TargetKind::Blocked};
  // A device's name opens the device, whatever follows it: never looked at.
  for (std::size_t start = 0;;) {
    const std::size_t slash = relative.find('/', start);
    if (!DeviceNameOf(relative.substr(start, slash - start)).empty()) return {TargetKind::Reserved};
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  // Every component is measured, and the whole path with its temporary
  // file's room and its NUL (so that it is a path that other programs can
  // open without the \\?\ prefix, which takes fewer than MAX_PATH), before
  // anything on the way is looked at.
  const auto failed = [](int error) { return CheckedTarget{TargetKind::Failed, error}; };
  if (folder_.size() - PrefixOf(folder_) + 1 + wide.size() + kTemporaryRoom >= MAX_PATH) return failed(ENAMETOOLONG);
  for (std::size_t start = 0;;) {
    const std::size_t slash = wide.find(L'/', start);
    if ((slash == std::wstring::npos ? wide.size() : slash) - start > kMostInName) return failed(ENAMETOOLONG);
    if (slash == std::wstring::npos) break;
    start = slash + 1;
  }
  std::wstring path = folder_;
  std::size_t start = 0;
  for (std::size_t slash; (slash = wide.find(L'/', start)) != std::wstring::npos; start = slash + 1) {
    path += L'\\';
    path += wide.substr(start, slash - start);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
      const DWORD error = GetLastError();
      return Missing(error) ? CheckedTarget{TargetKind::Absent} : failed(ErrnoOf(error));
    }
    if (!IsFolder(attributes)) return {TargetKind::Blocked};
  }
  path += L'\\';
  path += wide.substr(start);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    const DWORD error = GetLastError();
    return Missing(error) ? CheckedTarget{TargetKind::Absent} : failed(ErrnoOf(error));
  }
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return {TargetKind::NotRegular};
  WindowsHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return failed(ErrnoOf(GetLastError()));
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) return {TargetKind::NotRegular};
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) return failed(ErrnoOf(GetLastError()));
  if (inputs_.Contains(IdentityOf(info))) return {TargetKind::Input};
  // A read-only file is not the user's to write, as the system decides it.
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
    return {TargetKind::Unwritable, EACCES};
  }
  return {TargetKind::Regular};
}

OpenedOutput WindowsOutputFolder::Create(std::string_view relative, bool replace) {
  const std::wstring wide = Utf16(relative);
  if (wide.empty()) {
    return Refused(EINVAL);
  }
  if (!made_) {
    const DWORD error = MakeFolders(folder_) ? ERROR_SUCCESS : GetLastError();
    if (!IsFolder(GetFileAttributesW(folder_.c_str()))) {
      return Refused(error != ERROR_SUCCESS ? ErrnoOf(error) : ENOTDIR);
    }
    made_ = true;
  }
  std::wstring path = folder_;
  std::size_t start = 0;
  for (std::size_t slash; (slash = wide.find(L'/', start)) != std::wstring::npos; start = slash + 1) {
    path += L'\\';
    path += wide.substr(start, slash - start);
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      return Refused(ErrnoOf(GetLastError()));
    }
    if (!IsFolder(GetFileAttributesW(path.c_str()))) {
      return Refused(ENOTDIR);
    }
  }
  path += L'\\';
  path += wide.substr(start);
  OpenedOutput result;
  result.File = CreateAtomicOutput(PlaceInFolder(std::move(path)), replace);
  if (!result.File) return Refused(errno);
  result.Status = OutputStatus::Opened;
  return result;
}

}  // namespace baler
