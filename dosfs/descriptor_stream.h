// A stream buffer over a descriptor the program was given (standard output
// or the error stream), buffered as C's stdio buffers such a stream: by line
// for a terminal, so that each line shows as soon as it is complete, and by
// block otherwise, so that a pipe or a file costs one write per buffer.
#ifndef BALER_DOSFS_DESCRIPTOR_STREAM_H
#define BALER_DOSFS_DESCRIPTOR_STREAM_H

#include <cstddef>
#include <streambuf>

namespace baler {

enum class Buffering { Line, Block };

// Line buffering for a descriptor that is a terminal, block buffering
// otherwise. Never fails.
Buffering BufferingFor(int fd);

class DescriptorStreamBuffer final : public std::streambuf {
 public:
  static constexpr std::size_t kSize = 8192;

  // Writes to `fd`, which it does not own and never closes.
  DescriptorStreamBuffer(int fd, Buffering buffering) : fd_(fd), buffering_(buffering) {}
  // Writes out what is still held; a failure then is lost.
  ~DescriptorStreamBuffer() override;
  DescriptorStreamBuffer(const DescriptorStreamBuffer&) = delete;
  DescriptorStreamBuffer& operator=(const DescriptorStreamBuffer&) = delete;

  // The errno of the first write that failed (ENOSPC for a full disk, EPIPE
  // for a closed pipe whose signal is ignored), kept whatever happens after
  // it; 0 while every write succeeded.
  int FirstError() const { return firstError_; }

 protected:
  // The stream's own calls. A failed write drops what was held and makes
  // the stream report the failure (badbit); nothing throws.
  int_type overflow(int_type c) override;
  std::streamsize xsputn(const char* data, std::streamsize size) override;
  int sync() override;

 private:
  // Holds `size` bytes, writing out first when they would not fit and at
  // once after a line feed when buffering by line. False when a write failed.
  bool Put(const char* data, std::size_t size);
  bool Flush();
  // Writes `size` bytes to the descriptor, keeping the first failure's errno.
  bool Write(const char* data, std::size_t size);

  int fd_;
  Buffering buffering_;
  // Every character goes through Put: the stream's own put area stays
  // empty, so that no character can slip past the line-feed test.
  char buffer_[kSize] = {};
  std::size_t used_ = 0;
  int firstError_ = 0;
};

}  // namespace baler

#endif  // BALER_DOSFS_DESCRIPTOR_STREAM_H
