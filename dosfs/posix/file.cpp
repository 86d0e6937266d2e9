#include "dosfs/posix/file.h"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "dosfs/write_all.h"

namespace baler {

namespace {

// A read's result, the host's error with it where it failed.
ReadResult Got(ssize_t got) { return {static_cast<long>(got), got < 0 ? errno : 0}; }

// A write's or a close's result, likewise.
Outcome Done(bool ok) { return {ok, ok ? 0 : errno}; }

}  // namespace

ReadResult PosixInputFile::Read(void* buffer, std::size_t size) {
  ssize_t got;
  do {
    got = read(fd_.Get(), buffer, size);
  } while (got < 0 && errno == EINTR);
  return Got(got);
}

ReadResult PosixInputFile::ReadAt(void* buffer, std::size_t size, long long offset) {
  ssize_t got;
  do {
    got = pread(fd_.Get(), buffer, size, static_cast<off_t>(offset));
  } while (got < 0 && errno == EINTR);
  return Got(got);
}

// The end of a file whose length is known is that length: no call needed.
SeekResult PosixInputFile::SeekEnd() {
  if (size_ >= 0) return {size_};
  const off_t end = lseek(fd_.Get(), 0, SEEK_END);
  return {static_cast<long long>(end), end < 0 ? errno : 0};
}

bool PosixInputFile::ZeroSizeHoldsData() {
  if (!fd_.Valid()) return origin_ && origin_->ZeroSizeHoldsData;
  return InputFile::ZeroSizeHoldsData();
}

void PosixInputFile::HintInOrder() {
  if (fd_.Valid()) posix_fadvise(fd_.Get(), 0, 0, POSIX_FADV_SEQUENTIAL);
}

Outcome PosixOutputFile::Write(const void* data, std::size_t size) { return Done(WriteAll(fd_.Get(), data, size)); }

Outcome PosixOutputFile::Commit() { return Done(fd_.Close()); }

}  // namespace baler
