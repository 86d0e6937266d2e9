#include "packer/control_names.h"

#include <cerrno>
#include <cstring>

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
    const char* const data = buffer_.data();
    if (!inName) {
      while (at_ < size_ && IsWhitespace(data[at_])) ++at_;
      if (at_ == size_) continue;
      inName = true;
    }
    // The name's run of bytes within the buffer goes in at once.
    std::size_t end = at_;
    while (end < size_ && !IsWhitespace(data[end])) ++end;
    if (!cut) {
      const auto* nul = static_cast<const char*>(std::memchr(data + at_, '\0', end - at_));
      name.append(data + at_, nul != nullptr ? nul : data + end);
      cut = nul != nullptr;
    }
    at_ = end;
    if (end < size_) {
      ++at_;  // the whitespace that ends the name
      return true;
    }
  }
}

bool ControlNames::Refill() {
  const long got = file_.Read(buffer_.data(), buffer_.size());
  if (got < 0) {
    const int error = errno;
    MessageText failure("Could not read input file", ReadReason(error));
    errno = error;  // for a caller that words the reason itself
    throw failure;
  }
  at_ = 0;
  size_ = static_cast<std::size_t>(got);
  return got > 0;
}

}  // namespace baler
