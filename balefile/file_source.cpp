#include "file_source.h"

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace baler {
namespace {

std::string ErrorText(int error) { return std::generic_category().message(error); }

[[noreturn]] void CannotOpen(int error) {
  throw BaleFileError(BaleErrorKind::Open, "cannot open: " + ErrorText(error));
}
[[noreturn]] void NotRegular() { throw BaleFileError(BaleErrorKind::Open, "not a regular file"); }
[[noreturn]] void CannotRead(const std::string& why) { throw BaleFileError("cannot read: " + why); }
[[noreturn]] void CannotMap(int error) { throw BaleFileError("cannot map: " + ErrorText(error)); }

class HeldBytes final : public InPlaceSource {
 public:
  explicit HeldBytes(std::string bytes) : held_(std::move(bytes)) {
    bytes_ = reinterpret_cast<const unsigned char*>(held_.data());
    size_ = static_cast<int64_t>(held_.size());
  }

 private:
  std::string held_;
};

#ifdef _WIN32

// The errno value closest to a Windows error, for the message.
int ErrnoOf(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH:
    case ERROR_INVALID_DRIVE:
      return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return EACCES;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return ENOMEM;
    default:
      return EIO;
  }
}

// Reads and maps go in pieces a DWORD can count.
constexpr std::size_t kMaxPiece = std::size_t{1} << 30;

// The file, opened for reading; others may read, write and remove it.
class HostFile {
 public:
  explicit HostFile(const std::string& name) {
    std::filesystem::path path;
    try {
      path = std::filesystem::path(std::u8string(name.begin(), name.end()));
    } catch (const std::system_error&) {
      CannotOpen(ENOENT);  // not UTF-8: no such name on this host
    }
    // Looked at before it is opened, so that a pipe never blocks the open.
    std::error_code error;
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) CannotOpen(error.value());
    if (!std::filesystem::is_regular_file(status)) NotRegular();
    handle_ = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle_ == INVALID_HANDLE_VALUE) CannotOpen(ErrnoOf(GetLastError()));
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(handle_, &size)) {
      CloseHandle(handle_);
      CannotRead(ErrorText(EIO));
    }
    size_ = size.QuadPart;
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile() { CloseHandle(handle_); }

  HANDLE Handle() const { return handle_; }
  int64_t Size() const { return size_; }

 private:
  HANDLE handle_ = INVALID_HANDLE_VALUE;
  int64_t size_ = 0;
};

// Each read names its offset in the OVERLAPPED: the handle's file pointer,
// which such a read moves, is used by no read of this file.
class ReadByOffset final : public ByteSource {
 public:
  explicit ReadByOffset(const std::string& name) : file_(name) {}
  int64_t Size() const override { return file_.Size(); }
  void ReadAt(int64_t offset, void* buffer, std::size_t size) const override {
    auto* into = static_cast<char*>(buffer);
    while (size > 0) {
      OVERLAPPED at{};
      at.Offset = static_cast<DWORD>(static_cast<uint64_t>(offset) & 0xFFFFFFFFu);
      at.OffsetHigh = static_cast<DWORD>(static_cast<uint64_t>(offset) >> 32);
      DWORD got = 0;
      if (!ReadFile(file_.Handle(), into, static_cast<DWORD>(size < kMaxPiece ? size : kMaxPiece), &got, &at)) {
        const DWORD error = GetLastError();
        if (error != ERROR_HANDLE_EOF) CannotRead(ErrorText(ErrnoOf(error)));
      }
      if (got == 0) CannotRead("the file shrank");
      into += got;
      offset += got;
      size -= got;
    }
  }

 private:
  HostFile file_;
};

// The whole file as one read-only view. Windows refuses to shorten a file
// while a view of it is mapped.
class Mapped final : public InPlaceSource {
 public:
  explicit Mapped(const std::string& name) {
    const HostFile file(name);
    size_ = file.Size();
    if (size_ == 0) return;  // nothing to map, and a mapping of nothing is refused
    if (static_cast<uint64_t>(size_) > SIZE_MAX) CannotMap(ENOMEM);
    HANDLE mapping = CreateFileMappingW(file.Handle(), nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping == nullptr) CannotMap(ErrnoOf(GetLastError()));
    view_ = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    const DWORD error = GetLastError();
    CloseHandle(mapping);  // the view keeps the mapping
    if (view_ == nullptr) CannotMap(ErrnoOf(error));
    bytes_ = static_cast<const unsigned char*>(view_);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() override {
    if (view_ != nullptr) UnmapViewOfFile(view_);
  }

 private:
  void* view_ = nullptr;
};

#else

// The file, opened for reading, and its length.
class HostFile {
 public:
  explicit HostFile(const std::string& name) {
    // Looked at before it is opened, so that a pipe never blocks the open.
    struct stat status {};
    if (::stat(name.c_str(), &status) != 0) CannotOpen(errno);
    if (!S_ISREG(status.st_mode)) NotRegular();
    do {
      descriptor_ = ::open(name.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    } while (descriptor_ < 0 && errno == EINTR);
    if (descriptor_ < 0) CannotOpen(errno != 0 ? errno : EIO);
    // The file opened may be another than the one looked at.
    if (::fstat(descriptor_, &status) != 0) {
      const int error = errno;
      ::close(descriptor_);
      CannotRead(ErrorText(error));
    }
    if (!S_ISREG(status.st_mode)) {
      ::close(descriptor_);
      NotRegular();
    }
    size_ = static_cast<int64_t>(status.st_size);
  }
  HostFile(const HostFile&) = delete;
  HostFile& operator=(const HostFile&) = delete;
  ~HostFile() { ::close(descriptor_); }

  int Descriptor() const { return descriptor_; }
  int64_t Size() const { return size_; }

 private:
  int descriptor_ = -1;
  int64_t size_ = 0;
};

class ReadByOffset final : public ByteSource {
 public:
  explicit ReadByOffset(const std::string& name) : file_(name) {}
  int64_t Size() const override { return file_.Size(); }
  void ReadAt(int64_t offset, void* buffer, std::size_t size) const override {
    auto* into = static_cast<char*>(buffer);
    while (size > 0) {
      const ssize_t got = ::pread(file_.Descriptor(), into, size, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) CannotRead(ErrorText(errno));
      if (got == 0) CannotRead("the file shrank");
      into += got;
      offset += got;
      size -= static_cast<std::size_t>(got);
    }
  }

 private:
  HostFile file_;
};

// The whole file as one read-only shared mapping. A page of it that the
// file no longer holds (another process shortened the file) raises SIGBUS
// when it is touched.
class Mapped final : public InPlaceSource {
 public:
  explicit Mapped(const std::string& name) {
    const HostFile file(name);
    size_ = file.Size();
    if (size_ == 0) return;  // nothing to map, and a mapping of nothing is refused
    if (static_cast<uint64_t>(size_) > SIZE_MAX) CannotMap(ENOMEM);
    void* view = ::mmap(nullptr, static_cast<std::size_t>(size_), PROT_READ, MAP_SHARED, file.Descriptor(), 0);
    if (view == MAP_FAILED) CannotMap(errno);
    bytes_ = static_cast<const unsigned char*>(view);
  }
  Mapped(const Mapped&) = delete;
  Mapped& operator=(const Mapped&) = delete;
  ~Mapped() override {
    if (bytes_ != nullptr) ::munmap(const_cast<unsigned char*>(bytes_), static_cast<std::size_t>(size_));
  }
};

#endif

}  // namespace

void InPlaceSource::ReadAt(int64_t offset, void* buffer, std::size_t size) const {
  if (size > 0) std::memcpy(buffer, bytes_ + offset, size);
}

std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, bool mapped) {
  if (mapped) return std::make_unique<Mapped>(path);
  return std::make_unique<ReadByOffset>(path);
}

std::unique_ptr<ByteSource> MemorySource(std::string bytes) { return std::make_unique<HeldBytes>(std::move(bytes)); }

}  // namespace baler
