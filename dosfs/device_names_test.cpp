/*
 * Runs a table of names through DeviceNameOf, with an empty string expected where no device is
 * meant.
 */
#include "dosfs/device_names.h"

#include <gtest/gtest.h>

namespace baler {
namespace {

TEST(DeviceNameOfTest, DeviceNamesInAnyCaseWithAnyExtension) {
  struct Row {
    const char* Component;
    const char* Device;
  };
  // The last row shares its first byte, C2, with the superscripts and differs only in the second,
  // so a test of the first byte alone would fail here.
  const Row rows[] = {
      {"PRN.BIN", "PRN"},
      {"con", "CON"},
      {"Nul.txt", "NUL"},
      {"aux.tar.gz", "AUX"},
      {"COM1", "COM1"},
      {"lpt9.dat", "LPT9"},
      {"COM0.BIN", "COM0"},
      {"NUL .TXT", "NUL"},
      {"com\xC2\xB9", "COM\xC2\xB9"},
      {"LPT\xC2\xB3.X", "LPT\xC2\xB3"},
      // Not devices: longer or other names, a number past 9, a leading space.
      {"PRNX.BIN", ""},
      {"CONSOLE", ""},
      {"COM10", ""},
      {"LPT", ""},
      {"COMA", ""},
      {" NUL", ""},
      {"X.PRN", ""},
      {"", ""},
      {"com\xC2\xB4", ""},
  };
  for (const Row& row : rows) EXPECT_EQ(DeviceNameOf(row.Component), row.Device) << row.Component;
}

}  // namespace
}  // namespace baler
