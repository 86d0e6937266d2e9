// The bytes of the bale file between the last one written and the furthest
// one a reader may fill: a ring of whole output blocks, page-aligned, so
// that every write of a block is one aligned write of a whole block. Its
// size is chosen per run, between kSmallestSize and kLargestSize.
#ifndef BALER_PACKER_OUTPUT_WINDOW_H
#define BALER_PACKER_OUTPUT_WINDOW_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>

#include "packer/bale_writer.h"

namespace baler {

// The bale file goes out in writes of this size (the last one shorter), each
// starting at a multiple of it. Not larger: where the page cache takes a
// write into one folio as large as the write, a larger folio costs more to
// find than the write saves (figures in docs/performance.md, under
// kOutputBlockSize).
inline constexpr std::size_t kOutputBlockSize = std::size_t{64} << 10;

class OutputWindow {
 public:
  static constexpr std::size_t kSmallestSize = std::size_t{1} << 20;
  static constexpr std::size_t kLargestSize = std::size_t{4} << 20;
  static_assert(kSmallestSize % kOutputBlockSize == 0 && kLargestSize % kOutputBlockSize == 0, "no block wraps around");

  // A window of `size` bytes, a multiple of kOutputBlockSize between
  // kSmallestSize and kLargestSize. Throws std::bad_alloc.
  explicit OutputWindow(std::size_t size)
      : size_(size), bytes_(static_cast<unsigned char*>(::operator new(size + kSpill, kAlignment))) {}

  std::size_t Size() const { return size_; }

  // Where the file's byte at `position` goes. Room for a piece of at most
  // kCopyBufferSize bytes follows it, even at the ring's end (see Unwrap).
  unsigned char* At(int64_t position) const { return bytes_.get() + static_cast<std::size_t>(position) % size_; }

  // Moves whatever of the `size` bytes placed at At(position) ran past the
  // ring's end to the ring's start, where those positions belong. Never fails.
  void Unwrap(int64_t position, std::size_t size) const {
    const std::size_t end = static_cast<std::size_t>(position) % size_ + size;
    if (end > size_) std::memcpy(bytes_.get(), bytes_.get() + size_, end - size_);
  }

 private:
  static constexpr std::size_t kSpill = kCopyBufferSize;
  static constexpr std::align_val_t kAlignment{4096};
  struct Free {
    void operator()(unsigned char* bytes) const { ::operator delete(bytes, kAlignment); }
  };
  std::size_t size_;
  std::unique_ptr<unsigned char, Free> bytes_;
};

}  // namespace baler

#endif  // BALER_PACKER_OUTPUT_WINDOW_H
