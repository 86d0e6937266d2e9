// Where a reader's bytes come from, inside the library: the host's file read
// by offset (pread on POSIX, ReadFile with an OVERLAPPED offset on Windows),
// so that no read moves a position another thread's read relies on; the
// host's file mapped into memory; or a block of memory the reader holds.
// The one part of the reader library that knows the host.
#ifndef BALER_BALEFILE_FILE_SOURCE_H
#define BALER_BALEFILE_FILE_SOURCE_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "bale_reader.h"

namespace baler {

// A source whose bytes stand in memory, at Bytes(), for as long as it lives.
class InPlaceSource : public ByteSource {
 public:
  int64_t Size() const final { return size_; }
  void ReadAt(int64_t offset, void* buffer, std::size_t size) const final;
  const unsigned char* Bytes() const { return bytes_; }

 protected:
  const unsigned char* bytes_ = nullptr;
  int64_t size_ = 0;
};

// The bale file at `path` (UTF-8 on Windows), read by offset, or mapped
// when `mapped` (then an InPlaceSource). Throws BaleFileError without the
// file's name: Open when it cannot be opened or is not a regular file, Read
// when its length cannot be had or it cannot be mapped.
std::unique_ptr<ByteSource> OpenFileSource(const std::string& path, bool mapped);

// The `bytes` themselves, held by the source.
std::unique_ptr<ByteSource> MemorySource(std::string bytes);

}  // namespace baler

#endif  // BALER_BALEFILE_FILE_SOURCE_H
