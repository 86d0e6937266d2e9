#include "dosfs/posix/file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "dosfs/write_all.h"

namespace baler {

long PosixInputFile::Read(void* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd_.Get(), buffer, size);
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

long PosixInputFile::ReadAt(void* buffer, std::size_t size, long long offset) {
  ssize_t got;
  do {
    got = pread(fd_.Get(), buffer, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return static_cast<long>(got);
}

// The end of a file whose length is known is that length: no call needed.
long long PosixInputFile::SeekEnd() {
  if (size_ >= 0) return size_;
  return lseek(fd_.Get(), 0, SEEK_END);
}

bool PosixOutputFile::Write(const void* data, std::size_t size) { return WriteAll(fd_.Get(), data, size); }

bool PosixOutputFile::Commit() { return fd_.Close(); }

}  // namespace baler
