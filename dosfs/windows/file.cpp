#include "dosfs/windows/file.h"

#include <algorithm>
#include <cerrno>
#include <limits>

namespace baler {
namespace {

// Reads and writes go in pieces a DWORD can count.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

}  // namespace

ReadResult WindowsInputFile::Read(void* buffer, std::size_t size) {
  if (size_ >= 0) {
    const ReadResult got = ReadAt(buffer, size, position_);
    if (got.Bytes > 0) position_ += got.Bytes;
    return got;
  }
  DWORD got = 0;
  if (!ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &got, nullptr)) {
    // A pipe whose writer has gone has ended, as on POSIX.
    const DWORD error = GetLastError();
    if (error == ERROR_BROKEN_PIPE) return {0};
    return {-1, ErrnoOf(error)};
  }
  return {static_cast<long>(got)};
}

std::string WindowsInputFile::HostPath() const {
  std::wstring path(MAX_PATH, L'\0');
  DWORD length = GetFinalPathNameByHandleW(handle_.Get(), path.data(), static_cast<DWORD>(path.size()), 0);
  if (length >= path.size()) {
    path.resize(length + 1);
    length = GetFinalPathNameByHandleW(handle_.Get(), path.data(), static_cast<DWORD>(path.size()), 0);
  }
  if (length == 0 || length >= path.size()) return {};
  path.resize(length);
  if (path.rfind(L"\\\\?\\", 0) == 0) path.erase(0, 4);
  std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
  folder.resize(GetCurrentDirectoryW(static_cast<DWORD>(folder.size()), folder.data()));
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  if (folder.size() < path.size() && CompareStringOrdinal(path.data(), static_cast<int>(folder.size()), folder.data(),
                                                          static_cast<int>(folder.size()), TRUE) == CSTR_EQUAL) {
    path.erase(0, folder.size());
  }
  std::string text = Utf8(path);
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

// The offset goes in the OVERLAPPED: the handle's file pointer, which such
// a read moves, is used by no read of this file.
ReadResult WindowsInputFile::ReadAt(void* buffer, std::size_t size, long long offset) {
  if (offset < 0) return {-1, EINVAL};
  OVERLAPPED at{};
  at.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset) & 0xFFFFFFFFu);
  at.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  DWORD got = 0;
  if (ReadFile(handle_.Get(), buffer, static_cast<DWORD>(std::min(size, kMaxPiece)), &got, &at)) {
    return {static_cast<long>(got)};
  }
  const DWORD error = GetLastError();
  if (error == ERROR_HANDLE_EOF) return {0};
  return {-1, ErrnoOf(error)};  // as a failed read says why on POSIX
}

// The end of a file whose length is known is that length: no call needed.
SeekResult WindowsInputFile::SeekEnd() {
  if (size_ >= 0) return {size_};
  LARGE_INTEGER end{};
  if (!SetFilePointerEx(handle_.Get(), LARGE_INTEGER{}, &end, FILE_END)) return {-1, ErrnoOf(GetLastError())};
  return {end.QuadPart};
}

}  // namespace baler
