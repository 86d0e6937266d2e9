/*
 * Tells what stands at a slash-separated name below a folder, and starts a file to be written
 * there. Check and Create both turn the name into UTF-16 and extend folder_ one component at a
 * time, refusing any step that is not a real folder. Check changes nothing on disk, while Create
 * makes the folders that are missing and leaves the file itself to WindowsTemporaryFile. Device
 * names and the run's inputs are told apart by Check alone.
 */
#include "dosfs/windows/output_folder.h"

#include <cerrno>

#include "dosfs/device_names.h"

#include "dosfs/windows/file.h"
#include "dosfs/windows/temporary_file.h"

namespace baler {

TargetKind WindowsOutputFolder::Check(std::string_view relative) {
  const std::wstring wide = Utf16(relative);
  if (wide.empty()) return TargetKind::Blocked;
  // A device's name opens the device, whatever follows it: never looked at.
  for (std::size_t start = 0;;) {
    // On the last component `slash` is npos, and substr cuts the huge count down to what is left.
    const std::size_t slash = relative.find('/', start);
    if (!DeviceNameOf(relative.substr(start, slash - start)).empty()) return TargetKind::Reserved;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  std::wstring path = folder_;
  std::size_t start = 0;
  // With folder_ "C:\out" and the name "a/b/c.txt", the loop looks at "C:\out\a" and "C:\out\a\b";
  // "c.txt" is added after it.
  for (std::size_t slash; (slash = wide.find(L'/', start)) != std::wstring::npos; start = slash + 1) {
    path += L'\\';
    path += wide.substr(start, slash - start);
    const DWORD attributes = GetFileAttributesW(path.c_str());
    // With a folder on the way missing, the target is missing too. Any other error leaves that
    // unknown, hence Blocked.
    if (attributes == INVALID_FILE_ATTRIBUTES)
      return Missing(GetLastError()) ? TargetKind::Absent : TargetKind::Blocked;
    if (!IsFolder(attributes)) return TargetKind::Blocked;
  }
  path += L'\\';
  path += wide.substr(start);
  const DWORD attributes = GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return Missing(GetLastError()) ? TargetKind::Absent : TargetKind::Blocked;
  if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) return TargetKind::NotRegular;
  // Asks for attributes only and shares everything, so that a file in use elsewhere can still be
  // identified. The reparse flag opens a link itself, should one have appeared since the
  // attributes were read.
  WindowsHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                 FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (!file.Valid()) return TargetKind::Blocked;
  if (GetFileType(file.Get()) != FILE_TYPE_DISK) return TargetKind::NotRegular;
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file.Get(), &info)) return TargetKind::Blocked;
  return inputs_.Contains(IdentityOf(info)) ? TargetKind::Input : TargetKind::Regular;
}

std::unique_ptr<OutputFile> WindowsOutputFolder::Create(std::string_view relative, bool replace) {
  const std::wstring wide = Utf16(relative);
  if (wide.empty()) {
    errno = EINVAL;
    return nullptr;
  }
  std::wstring path = folder_;
  std::size_t start = 0;
  for (std::size_t slash; (slash = wide.find(L'/', start)) != std::wstring::npos; start = slash + 1) {
    path += L'\\';
    path += wide.substr(start, slash - start);
    // ERROR_ALREADY_EXISTS also comes back when a plain file or a link has the name, so the folder
    // test below decides.
    if (!CreateDirectoryW(path.c_str(), nullptr) && GetLastError() != ERROR_ALREADY_EXISTS) {
      errno = ErrnoOf(GetLastError());
      return nullptr;
    }
    if (!IsFolder(GetFileAttributesW(path.c_str()))) {
      errno = ENOTDIR;
      return nullptr;
    }
  }
  path += L'\\';
  path += wide.substr(start);
  return WindowsTemporaryFile::Create(
      path, replace ? WindowsTemporaryFile::Placement::Replace : WindowsTemporaryFile::Placement::New);
}

}  // namespace baler
