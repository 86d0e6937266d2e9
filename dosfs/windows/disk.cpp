#include "dosfs/windows/disk.h"

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "dosfs/text_input.h"
#include "dosfs/windows/file.h"
#include "dosfs/windows/output_folder.h"
#include "dosfs/windows/temporary_file.h"

namespace baler {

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
  return InMode(std::make_unique<WindowsInputFile>(std::move(handle), size, identity), mode);
}

OpenedOutput WindowsDisk::OpenForWriting(std::string_view name) {
  OpenedOutput result;
  std::wstring target = WideName(name);
  if (target.empty() || target.back() == L'\\') return result;
  const DWORD attributes = GetFileAttributesW(target.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return result;
    // The existing file, through a link to the file it points to: looked at
    // without being opened for writing, so an input is never touched.
    WindowsHandle existing(
        CreateFileW(target.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
    if (!existing.Valid()) return result;
    if (GetFileType(existing.Get()) != FILE_TYPE_DISK) {
      // A device (NUL, CON): written directly, nothing to replace.
      existing.Close();
      WindowsHandle device(CreateFileW(target.c_str(), GENERIC_WRITE, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr));
      if (!device.Valid()) return result;
      result.Status = OutputStatus::Opened;
      result.File = std::make_unique<WindowsOutputFile>(std::move(device));
      return result;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(existing.Get(), &info)) return result;
    if (inputs_.Contains(IdentityOf(info))) {
      result.Status = OutputStatus::SameAsInput;
      return result;
    }
    // Replaced under its own spelling and, behind a link, where it lies.
    wchar_t real[4 * MAX_PATH];
    const DWORD length = GetFinalPathNameByHandleW(existing.Get(), real, 4 * MAX_PATH, FILE_NAME_NORMALIZED);
    if (length > 0 && length < 4 * MAX_PATH) target.assign(real, length);
  }
  std::unique_ptr<WindowsTemporaryFile> file = WindowsTemporaryFile::Create(target);
  if (!file) return result;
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
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(wide), error);
  if (!IsFolder(GetFileAttributesW(wide.c_str()))) {
    errno = error ? ErrnoOf(static_cast<DWORD>(error.value())) : ENOTDIR;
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
