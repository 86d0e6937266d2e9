#include "dosfs/windows/temporary_file.h"

#include <cerrno>

#include "dosfs/pending_removals.h"

namespace baler {

std::unique_ptr<WindowsTemporaryFile> WindowsTemporaryFile::Create(const std::wstring& target, Placement placement) {
  static unsigned counter = 0;
  const std::size_t cut = target.find_last_of(L"\\:");
  const std::wstring folder = cut == std::wstring::npos ? std::wstring() : target.substr(0, cut + 1);
  const std::wstring last = cut == std::wstring::npos ? target : target.substr(cut + 1);
  // ".<name>.<pid>-<n>.tmp" beside the target, as on POSIX.
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::wstring temporary = folder;
    temporary += L'.';
    temporary += last;
    temporary += L'.';
    temporary += std::to_wstring(GetCurrentProcessId());
    temporary += L'-';
    temporary += std::to_wstring(counter++);
    temporary += L".tmp";
    WindowsHandle handle(CreateFileW(temporary.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr,
                                     CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
    if (handle.Valid()) {
      const int slot = RegisterPendingRemoval(Utf8(temporary));
      return std::unique_ptr<WindowsTemporaryFile>(
          new WindowsTemporaryFile(std::move(handle), std::move(temporary), target, placement, slot));
    }
    if (GetLastError() != ERROR_FILE_EXISTS) break;
  }
  errno = ErrnoOf(GetLastError());
  return nullptr;
}

WindowsTemporaryFile::~WindowsTemporaryFile() {
  if (committed_) return;
  handle_.Close();
  DeleteFileW(temporary_.c_str());
  ForgetPendingRemoval(slot_);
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
  ForgetPendingRemoval(slot_);
  committed_ = true;  // put in place or removed: nothing left to do
  return done;
}

}  // namespace baler
