/*
 * Collects a stream's characters in a fixed buffer and hands them to a descriptor. Single
 * characters and runs both pass through Put, which decides when to call Flush. Flush and oversized
 * pieces end in Write, the one place that records an error.
 */
#include "dosfs/descriptor_stream.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "dosfs/write_all.h"

namespace baler {

Buffering BufferingFor(int fd) { return isatty(fd) == 1 ? Buffering::Line : Buffering::Block; }

DescriptorStreamBuffer::~DescriptorStreamBuffer() { Flush(); }

DescriptorStreamBuffer::int_type DescriptorStreamBuffer::overflow(int_type c) {
  if (traits_type::eq_int_type(c, traits_type::eof())) return Flush() ? traits_type::not_eof(c) : traits_type::eof();
  const char ch = traits_type::to_char_type(c);
  return Put(&ch, 1) ? c : traits_type::eof();
}

std::streamsize DescriptorStreamBuffer::xsputn(const char* data, std::streamsize size) {
  return Put(data, static_cast<std::size_t>(size)) ? size : 0;
}

int DescriptorStreamBuffer::sync() { return Flush() ? 0 : -1; }

bool DescriptorStreamBuffer::Put(const char* data, std::size_t size) {
  if (size == 0) return true;
  if (used_ + size > kSize) {
    if (!Flush()) return false;
    // What was held has gone out first, so order is kept. A piece of 8192 bytes or more then skips
    // the buffer.
    if (size >= kSize) return Write(data, size);
  }
  std::memcpy(buffer_ + used_, data, size);
  used_ += size;
  if (buffering_ == Buffering::Line && std::memchr(data, '\n', size) != nullptr) return Flush();
  return true;
}

bool DescriptorStreamBuffer::Flush() {
  const std::size_t held = used_;
  // Emptied before the write, so a failed write is not repeated by a later flush or the
  // destructor.
  used_ = 0;
  return held == 0 || Write(buffer_, held);
}

bool DescriptorStreamBuffer::Write(const char* data, std::size_t size) {
  // Cleared so that an old errno is not taken for this failure's; EIO stands in when none is set.
  errno = 0;
  if (WriteAll(fd_, data, size)) return true;
  if (firstError_ == 0) firstError_ = errno != 0 ? errno : EIO;
  return false;
}

}  // namespace baler
