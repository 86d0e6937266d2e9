#include "packer/message_text.h"

#include <system_error>

#include "dosfs/disk_interface.h"

namespace baler {

std::string ReasonText(int error) {
  if (error == EINVAL) return "not a regular file";
  if (error == 0) return "cannot be opened";
  return std::generic_category().message(error);
}

std::string OutputOpenFailure(const std::string& name, int error) {
  if (error == kWrittenInPlaceByAnother) return "another run is writing " + Quoted(name) + " in place";
  return OpenFailure(name, error);
}

std::string WriteFailure(const std::string& name, int error) {
  return error != 0 ? Quoted(name) + ": " + std::generic_category().message(error) : std::string();
}

std::string ReadReason(int error) { return std::generic_category().message(error != 0 ? error : EIO); }

std::string WithThousands(std::size_t count) {
  const std::string digits = std::to_string(count);
  std::string text;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    // A comma goes before a digit when the digits left, itself included, are a multiple of three:
    // 1712 gets one at i = 1.
    if (i > 0 && (digits.size() - i) % 3 == 0) text += ',';
    text += digits[i];
  }
  return text;
}

std::string Counted(std::size_t count, std::string_view one, std::string_view many) {
  return WithThousands(count).append(" ").append(count == 1 ? one : many);
}

}  // namespace baler
