#include "dosfs/windows/temporary_file.h"

#include <cerrno>

#include "dosfs/windows/wide_names.h"

namespace baler {

std::unique_ptr<WindowsTemporaryFile> WindowsTemporaryFile::Create(const std::wstring& target, Placement placement) {
  const std::size_t cut = target.find_last_of(L"\\:");
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
  const std::string folderName = Utf8(folder);
  const std::string last = Utf8(cut == std::wstring::npos ? target : target.substr(cut + 1));
  DWORD error = ERROR_FILE_EXISTS;
  for (int attempt = 0; attempt < 100 && error == ERROR_FILE_EXISTS; ++attempt) {
    TemporaryName name(folderName, last);  // registered before the file exists
    if (!name.Registered()) {
      // Too long a path to be removed on Ctrl-C: refused before writing.
      errno = ENAMETOOLONG;
      return nullptr;
    }
    std::wstring temporary = folder + Utf16(name.Name());
    WindowsHandle handle(CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.Valid()) {
      return std::unique_ptr<WindowsTemporaryFile>(
          new WindowsTemporaryFile(std::move(handle), std::move(temporary), target, placement, std::move(name)));
    }
    error = GetLastError();
  }
  errno = ErrnoOf(error);
  return nullptr;
}

void WindowsTemporaryFile::Reserve(int64_t size) {
  if (size <= 0) return;
  const int error = errno;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = size;
  reserved_ = SetFileInformationByHandle(handle_.Get(), FileAllocationInfo, &allocation, sizeof allocation) != 0;
  errno = error;
}

bool WindowsTemporaryFile::Truncate(int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (SetFileInformationByHandle(handle_.Get(), FileEndOfFileInfo, &end, sizeof end) != 0) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

WindowsTemporaryFile::~WindowsTemporaryFile() {
  if (committed_) return;
  handle_.Close();
  DeleteFileW(temporary_.c_str());
  name_.Forget();
}

bool WindowsTemporaryFile::Commit() {
  bool done = handle_.Close();
  if (done) {
    switch (placement_) {
      case Placement::ReplaceKeepingAttributes:
        // ReplaceFileW needs a target that exists; a new one is moved into place.
        done =
            ReplaceFileW(target_.c_str(), temporary_.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr,
                         nullptr) != 0 ||
            MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        break;
      case Placement::Replace:
        done =
            MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
        break;
      case Placement::New:
        done = MoveFileExW(temporary_.c_str(), target_.c_str(), MOVEFILE_WRITE_THROUGH) != 0;
        break;
    }
  }
  if (!done) {
    errno = ErrnoOf(GetLastError());
    DeleteFileW(temporary_.c_str());
  }
  name_.Forget();
  committed_ = true;  // put in place or removed: nothing left to do
  return done;
}

}  // namespace baler
