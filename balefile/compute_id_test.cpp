/*
 * Pins the IDs of known texts and their printed form, so that a change to the chunking, rotation
 * or byte order shows as a wrong constant.
 */
#include "balefile/compute_id.h"

#include <gtest/gtest.h>

#include <string>

namespace baler {
namespace {

struct IdCase {
  std::string Text;
  uint32_t Id;
};

TEST(ComputeIdTest, KnownTexts) {
  // "ABCDE" by hand: the first chunk 0x44434241 rotated left by one is 0x88868482, and adding the
  // last chunk 0x45 gives 0x888684C7.
  const IdCase cases[] = {
      {"", 0x00000000},
      {"A", 0x00000041},
      {"ABCD", 0x44434241},  // one chunk, no all-zero chunk after it
      {"ABCDE", 0x888684C7},
      {"ABCDEFGH", 0xD0CDCAC7},
      {std::string(4, '\xFF'), 0xFFFFFFFF},
      {std::string(5, '\xFF'), 0x000000FE},  // the addition wraps
      {"UNITS.SHP", 0xE1CB964B},
      {"UNITS.TMP", 0xEBCD964B},
      {"C:\\GAME\\UNITS.SHP", 0x39B9A487},
      {"C:\\GAME\\UNITS.TMP", 0x43BBA487},
      {"MAP.DAT", 0x5CF4C3DE},
      {"HELP.TXT", 0xF4F0DEBE},
      {"LOGO.PCX", 0xF6D1EEC6},
      {"\xE9", 0x000000E9},  // bytes are unsigned
  };
  for (const IdCase& c : cases) {
    EXPECT_EQ(static_cast<uint32_t>(ComputeId(c.Text)), c.Id) << "text '" << c.Text << "'";
  }
}

TEST(ComputeIdTest, HashesOnlyTheGivenLength) {
  const char text[] = "UNITS.SHPXYZ";
  // The ninth byte starts a new chunk; the X, Y and Z behind it must not enter that chunk.
  EXPECT_EQ(static_cast<uint32_t>(ComputeId(text, 9)), 0xE1CB964Bu);
}

TEST(HexIdTest, EightUpperCaseDigitsOfTheUnsignedValue) {
  EXPECT_EQ(HexId(0), "00000000");
  EXPECT_EQ(HexId(0x0A1B2C3D), "0A1B2C3D");
  EXPECT_EQ(HexId(static_cast<int32_t>(0xF4F0DEBEu)), "F4F0DEBE");
  EXPECT_EQ(HexId(-1), "FFFFFFFF");
  EXPECT_EQ(HexId(INT32_MIN), "80000000");
}

}  // namespace
}  // namespace baler
