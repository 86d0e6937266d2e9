/*
 * Cuts the input into names from one 64 KiB buffer, in which the bytes from at_ up to size_ are
 * still to be looked at. Next skips separators, passes the name's bytes to Take and calls Refill
 * when the buffer is used up, so a name may span several reads. What one call leaves in the buffer
 * serves the next.
 */
#include "packer/control_names.h"

#include <cstring>

#include "packer/message_text.h"

namespace baler {
namespace {

constexpr std::size_t kReadSize = std::size_t{64} * 1024;

constexpr bool IsWhitespace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

}  // namespace

ControlNames::ControlNames(InputFile& file, bool nulSeparated)
    : file_(file), nulSeparated_(nulSeparated), buffer_(kReadSize) {}

bool ControlNames::IsSeparator(char c) const { return nulSeparated_ ? c == '\0' : IsWhitespace(c); }

void ControlNames::Take(std::string& name, const char* piece, std::size_t size) {
  if (nulSeparated_) {
    name.append(piece, size);
  } else if (heldNul_) {
    unread_.append(piece, size);
  } else {
    // Only the first NUL cuts the name: ab, NUL, cd gives ab and puts cd in unread_, where later
    // pieces of the run follow.
    const auto* nul = static_cast<const char*>(std::memchr(piece, '\0', size));
    if (nul == nullptr) {
      name.append(piece, size);
    } else {
      name.append(piece, nul);
      unread_.append(nul + 1, piece + size);
      heldNul_ = true;
    }
  }
}

bool ControlNames::Next(std::string& name) {
  name.clear();
  unread_.clear();
  heldNul_ = false;
  if (tooLong_) return false;  // the reading ended there
  bool inName = false;
  std::size_t taken = 0;  // the bytes of the name's run so far
  while (true) {
    if (at_ == size_ && !Refill()) return inName;
    const char* const data = buffer_.data();
    if (!inName) {
      while (at_ < size_ && IsSeparator(data[at_])) ++at_;
      if (at_ == size_) continue;
      inName = true;
    }
    // The name's run of bytes within the buffer goes in at once.
    std::size_t end = at_;
    if (nulSeparated_) {
      const auto* nul = static_cast<const char*>(std::memchr(data + at_, '\0', size_ - at_));
      end = nul != nullptr ? static_cast<std::size_t>(nul - data) : size_;
    } else {
      while (end < size_ && !IsWhitespace(data[end])) ++end;
    }
    if (taken + (end - at_) > kMaxListedName) {
      // taken never passes the limit, so the subtraction cannot wrap: with 4000 bytes taken and
      // 200 more here, 97 are passed on, one beyond the 4096.
      Take(name, data + at_, kMaxListedName + 1 - taken);
      tooLong_ = true;
      return true;
    }
    Take(name, data + at_, end - at_);
    taken += end - at_;
    at_ = end;
    // A name that reaches the buffer's end goes round again; a separator at the start of the next
    // piece then ends it with nothing added.
    if (end < size_) {
      ++at_;  // the separator that ends the name
      return true;
    }
  }
}

bool ControlNames::Refill() {
  const ReadResult got = file_.Read(buffer_.data(), buffer_.size());
  if (got.Bytes < 0) {
    // With the read's Error, for a caller that words the reason itself.
    throw MessageText(MessageKind::Read, "Could not read input file", ReadReason(got.Error), got.Error);
  }
  at_ = 0;
  size_ = static_cast<std::size_t>(got.Bytes);
  return got.Bytes > 0;
}

}  // namespace baler
