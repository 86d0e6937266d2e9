#include "packer/control_names.h"

#include "packer/message_text.h"

namespace baler {
namespace {

constexpr std::size_t kReadSize = std::size_t{64} * 1024;

constexpr bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

ControlNames::ControlNames(InputFile& file) : file_(file), buffer_(kReadSize) {}

bool ControlNames::Next(std::string& name) {
  name.clear();
  bool inName = false;
  bool cut = false;  // a NUL byte ended the name
  while (true) {
    if (at_ == size_ && !Refill()) return inName;
    const char c = buffer_[at_++];
    if (IsWhitespace(c)) {
      if (inName) return true;
      continue;
    }
    inName = true;
    if (c == '\0') cut = true;
    if (!cut) name += c;
  }
}

bool ControlNames::Refill() {
  const long got = file_.Read(buffer_.data(), buffer_.size());
  if (got < 0) throw MessageText("Could not read input file");
  at_ = 0;
  size_ = static_cast<std::size_t>(got);
  return got > 0;
}

}  // namespace baler
