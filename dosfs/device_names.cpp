/*
 * Cuts a name at its first dot, drops the spaces before it, upper-cases the rest and compares that
 * with the device names.
 */
#include "dosfs/device_names.h"

#include "balefile/ascii_case.h"

namespace baler {

std::string DeviceNameOf(std::string_view component) {
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  std::string upper = UpperCased(base);
  for (const std::string_view device : {"CON", "PRN", "AUX", "NUL"}) {
    if (upper == device) return upper;
  }
  if (upper.size() < 4 || (upper.compare(0, 3, "COM") != 0 && upper.compare(0, 3, "LPT") != 0)) return {};
  // At least one byte is left here. COM10 leaves "10", which is neither one digit nor a
  // superscript, so it names no device.
  const std::string_view number = std::string_view(upper).substr(3);
  const bool digit = number.size() == 1 && number[0] >= '0' && number[0] <= '9';
  // Superscript one, two and three in UTF-8.
  const bool superscript = number == "\xC2\xB9" || number == "\xC2\xB2" || number == "\xC2\xB3";
  return digit || superscript ? upper : std::string();
}

}  // namespace baler
