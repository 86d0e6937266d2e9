/*
 * Serves reads from memory and discards writes. Each opened input owns a copy of its bytes,
 * translated once when it is made, so that Read and SeekEnd work on the same final text and
 * position. Nothing written can be read back.
 */
#include "fuzz/memory_disk.h"

#include <algorithm>
#include <cstring>

namespace baler::fuzz {
namespace {

class MemoryInput final : public InputFile {
 public:
  MemoryInput(std::string bytes, OpenMode mode) : bytes_(std::move(bytes)) {
    // Every carriage return goes, even one without a newline after it.
    if (mode == OpenMode::Text) {
      std::string text;
      for (char c : bytes_) {
        if (c == '\x1A') break;
        if (c != '\r') text += c;
      }
      bytes_ = std::move(text);
    }
  }
  long Read(void* buffer, std::size_t size) override {
    // at_ never passes the end, so the subtraction cannot wrap; at the end the count is 0.
    const std::size_t count = std::min(size, bytes_.size() - at_);
    std::memcpy(buffer, bytes_.data() + at_, count);
    at_ += count;
    return static_cast<long>(count);
  }
  long long SeekEnd() override {
    at_ = bytes_.size();
    return static_cast<long long>(bytes_.size());
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

class NullOutput final : public OutputFile {
 public:
  bool Write(const void*, std::size_t) override { return true; }
  bool Close() override { return true; }
};

}  // namespace

std::unique_ptr<InputFile> MemoryDisk::OpenForReading(std::string_view name, OpenMode mode) {
  auto held = Files.find(std::string(name));
  if (held != Files.end()) return std::make_unique<MemoryInput>(held->second, mode);
  // Held names were looked up first, so even an empty name opens if Files has it.
  if (OnlyHeldFiles || name.empty() || (name.size() >= 2 && name[1] == ':')) return nullptr;
  // The size depends only on the name's length, so opening a name again gives the same bytes;
  // seven characters give an empty file.
  return std::make_unique<MemoryInput>(std::string(name.size() % 7, 'x'), mode);
}

OpenedOutput MemoryDisk::OpenForWriting(std::string_view) {
  return {OutputStatus::Opened, std::make_unique<NullOutput>()};
}

}  // namespace baler::fuzz
