/*
 * Writes whole buffers to Win32 handles and turns Win32 errors into errno values. Both writers
 * hand WriteAllWith a callback that makes one WriteFile call and returns the bytes moved, or 0
 * once errno is set through ErrnoOf.
 */
#include "dosfs/windows/handle.h"

#include <algorithm>
#include <cerrno>

#include "dosfs/write_all.h"

namespace baler {
namespace {

// Writes go in pieces a DWORD can count.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

}  // namespace

bool WriteAllTo(HANDLE handle, const void* data, std::size_t size) {
  return WriteAllWith(data, size, [handle](const char* bytes, std::size_t count) -> std::size_t {
    DWORD put = 0;
    // The cap comes before the cast: a count of exactly 4 GiB would otherwise become a DWORD of 0.
    if (!WriteFile(handle, bytes, static_cast<DWORD>(std::min(count, kMaxPiece)), &put, nullptr) || put == 0) {
      errno = put == 0 && GetLastError() == ERROR_SUCCESS ? EIO : ErrnoOf(GetLastError());
      return 0;
    }
    return put;
  });
}

std::size_t WriteAllAt(HANDLE handle, const void* data, std::size_t size, long long offset) {
  std::size_t written = 0;
  WriteAllWith(data, size, [&](const char* bytes, std::size_t count) -> std::size_t {
    // Counts the pieces already written: offset 0xFFFFFFF0 with 0x20 written gives 0x100000010, so
    // Offset is 0x10 and OffsetHigh 1.
    const auto at = static_cast<unsigned long long>(offset) + written;
    OVERLAPPED where{};
    where.Offset = static_cast<DWORD>(at & 0xFFFFFFFFu);
    where.OffsetHigh = static_cast<DWORD>(at >> 32);
    DWORD put = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(std::min(count, kMaxPiece)), &put, &where) || put == 0) {
      errno = put == 0 && GetLastError() == ERROR_SUCCESS ? EIO : ErrnoOf(GetLastError());
      return 0;
    }
    written += put;
    return put;
  });
  // After a failure this still counts the pieces that went through, so the loop's own result is
  // not needed.
  return written;
}

int ErrnoOf(DWORD error) {
  static constexpr struct {
    DWORD Error;
    int Errno;
  } kErrnos[] = {
      {ERROR_FILE_NOT_FOUND, ENOENT},    {ERROR_PATH_NOT_FOUND, ENOENT},   {ERROR_INVALID_NAME, ENOENT},
      {ERROR_BAD_NETPATH, ENOENT},       {ERROR_INVALID_DRIVE, ENOENT},    {ERROR_FILE_EXISTS, EEXIST},
      {ERROR_ALREADY_EXISTS, EEXIST},    {ERROR_ACCESS_DENIED, EACCES},    {ERROR_SHARING_VIOLATION, EACCES},
      {ERROR_DISK_FULL, ENOSPC},         {ERROR_HANDLE_DISK_FULL, ENOSPC}, {ERROR_DIRECTORY, EISDIR},
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM}, {ERROR_OUTOFMEMORY, ENOMEM},      {ERROR_FILE_TOO_LARGE, EFBIG},
  };
  for (const auto& known : kErrnos) {
    if (known.Error == error) return known.Errno;
  }
  // Unlisted codes end here, ERROR_SUCCESS among them.
  return EIO;
}

}  // namespace baler
