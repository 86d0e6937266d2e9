#include "dosfs/windows/file.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "dosfs/text_filter.h"

namespace baler {
namespace {

// Reads and writes go in pieces a DWORD can count.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

}  // namespace

WindowsHandle::~WindowsHandle() {
  if (Valid()) CloseHandle(handle_);
}

WindowsHandle& WindowsHandle::operator=(WindowsHandle&& other) noexcept {
  if (this != &other) {
    if (Valid()) CloseHandle(handle_);
    handle_ = other.handle_;
    other.handle_ = INVALID_HANDLE_VALUE;
  }
  return *this;
}

bool WindowsHandle::Close() {
  const HANDLE handle = handle_;
  handle_ = INVALID_HANDLE_VALUE;
  return handle == INVALID_HANDLE_VALUE || CloseHandle(handle) != 0;
}

bool WriteAllTo(HANDLE handle, const void* data, std::size_t size) {
  const char* bytes = static_cast<const char*>(data);
  while (size > 0) {
    DWORD put = 0;
    if (!WriteFile(handle, bytes, static_cast<DWORD>(std::min(size, kMaxPiece)), &put, nullptr) || put == 0) {
      errno = put == 0 && GetLastError() == ERROR_SUCCESS ? EIO : ErrnoOf(GetLastError());
      return false;
    }
    bytes += put;
    size -= put;
  }
  return true;
}

long WindowsInputFile::Read(void* buffer, std::size_t size) {
  while (!ended_) {
    DWORD got = 0;
    if (!ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &got, nullptr)) {
      // A pipe whose writer has gone has ended, as on POSIX.
      return GetLastError() == ERROR_BROKEN_PIPE ? 0 : -1;
    }
    if (got == 0 || mode_ == OpenMode::Binary) return static_cast<long>(got);
    const std::size_t kept = FilterDosText(static_cast<char*>(buffer), got, ended_);
    if (kept > 0) return static_cast<long>(kept);
    // Nothing but carriage returns: read on, unless a Ctrl-Z ended the text.
  }
  return 0;
}

// A read at an offset moves a synchronous handle's position: it is put back.
long WindowsInputFile::ReadAt(void* buffer, std::size_t size, long long offset) {
  LARGE_INTEGER position{};
  if (!SetFilePointerEx(handle_.Get(), LARGE_INTEGER{}, &position, FILE_CURRENT)) return -1;
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  DWORD got = 0;
  const bool read = ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &got, &at) != 0;
  const bool endOfFile = !read && GetLastError() == ERROR_HANDLE_EOF;
  if (!SetFilePointerEx(handle_.Get(), position, nullptr, FILE_BEGIN)) return -1;
  if (endOfFile) return 0;
  return read ? static_cast<long>(got) : -1;
}

// The end of a file whose length is known is that length: no call needed.
long long WindowsInputFile::SeekEnd() {
  if (size_ >= 0) return size_;
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(handle_.Get(), LARGE_INTEGER{}, &end, FILE_END)) return -1;
  return end.QuadPart;
}

std::wstring Utf16(std::string_view text) {
  if (text.empty() || text.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int length = static_cast<int>(text.size());
  const int wide = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, nullptr, 0);
  if (wide <= 0) return {};
  std::wstring result(static_cast<std::size_t>(wide), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), length, result.data(), wide);
  return result;
}

std::wstring WideName(std::string_view name) {
  std::wstring result = Utf16(name);
  std::replace(result.begin(), result.end(), L'/', L'\\');
  return result;
}

std::string Utf8(std::wstring_view wide) {
  if (wide.empty() || wide.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) return {};
  const int length = static_cast<int>(wide.size());
  const int size = WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, nullptr, 0, nullptr, nullptr);
  if (size <= 0) return {};
  std::string result(static_cast<std::size_t>(size), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), length, result.data(), size, nullptr, nullptr);
  return result;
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
      {ERROR_NOT_ENOUGH_MEMORY, ENOMEM}, {ERROR_OUTOFMEMORY, ENOMEM},
  };
  for (const auto& known : kErrnos) {
    if (known.Error == error) return known.Errno;
  }
  return EIO;
}

}  // namespace baler
