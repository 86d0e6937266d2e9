// The names Windows keeps for devices: CON, PRN, AUX, NUL, COM0 to COM9 and
// LPT0 to LPT9 (also with a superscript 1, 2 or 3), in any case, alone or
// with any extension, and with spaces before the dot. A file of that name
// cannot be made there: opening one opens the device.
#ifndef BALER_DOSFS_DEVICE_NAMES_H
#define BALER_DOSFS_DEVICE_NAMES_H

#include <string>
#include <string_view>

namespace baler {

// The device name that `component` (one component of a name, UTF-8) stands
// for on Windows, upper-cased as the device is called ("PRN" for prn.bin),
// or "" when it names no device. Never fails.
std::string DeviceNameOf(std::string_view component);

}  // namespace baler

#endif  // BALER_DOSFS_DEVICE_NAMES_H
