#include "dosfs/text_input.h"

namespace baler {
namespace {

constexpr char kCarriageReturn = '\r';
constexpr char kCtrlZ = '\x1A';

}  // namespace

ReadResult TextInput::Read(void* buffer, std::size_t size) {
  char* const text = static_cast<char*>(buffer);
  while (!ended_) {
    const ReadResult got = binary_->Read(buffer, size);
    if (got.Bytes <= 0) return got;
    std::size_t kept = 0;
    for (std::size_t i = 0; i < static_cast<std::size_t>(got.Bytes); ++i) {
      const char c = text[i];
      if (c == kCarriageReturn) continue;
      if (c == kCtrlZ) {
        ended_ = true;
        break;
      }
      text[kept++] = c;
    }
    if (kept > 0) return {static_cast<long>(kept)};
    // Nothing but carriage returns: read on, unless a Ctrl-Z ended the text.
  }
  return {0};
}

}  // namespace baler
