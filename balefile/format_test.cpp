/*
 * Pins the bale file's layout arithmetic and byte order to literal numbers and bytes, so that a
 * change to either fails here even if encoding and decoding still agree with each other.
 */
#include "balefile/format.h"

#include <gtest/gtest.h>

#include <array>

namespace baler {
namespace {

TEST(FormatTest, OffsetsOfTheLayout) {
  // Three index entries of 12 bytes after the 6-byte header: 6 + 36 = 42; 321 bytes of data then
  // end at 363.
  EXPECT_EQ(DataStart(3), 42);
  EXPECT_EQ(BaleFileSize(3, 321), 363);
  EXPECT_EQ(BaleFileSize(1, 0), 18);
  EXPECT_EQ(IndexEntryStart(0), 6);
  EXPECT_EQ(IndexEntryStart(2), 30);
  EXPECT_EQ(BaleFileSize(kMaxEntries, 0), 6 + 12 * 16383);
}

TEST(FormatTest, LittleEndianBothWays) {
  std::array<unsigned char, kHeaderSize> header{};
  EncodeHeader(header.data(), {3, 321});
  // 321 is 0x0141, so its low byte 0x41 comes first, straight after the two bytes of Count.
  EXPECT_EQ(header, (std::array<unsigned char, 6>{0x03, 0x00, 0x41, 0x01, 0x00, 0x00}));
  const BaleHeader back = DecodeHeader(header.data());
  EXPECT_EQ(back.Count, 3);
  EXPECT_EQ(back.DataSize, 321);

  const struct {
    BaleIndexEntry Entry;
    std::array<unsigned char, kIndexEntrySize> Bytes;
  } cases[] = {
      {{static_cast<int32_t>(0xF4F0DEBE), 16, 5}, {0xBE, 0xDE, 0xF0, 0xF4, 0x10, 0, 0, 0, 0x05, 0, 0, 0}},
      {{0x5CF4C3DE, 21, 300}, {0xDE, 0xC3, 0xF4, 0x5C, 0x15, 0, 0, 0, 0x2C, 0x01, 0, 0}},
      {{-1, INT32_MAX, 0}, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    std::array<unsigned char, kIndexEntrySize> bytes{};
    EncodeIndexEntry(bytes.data(), c.Entry);
    EXPECT_EQ(bytes, c.Bytes);
    EXPECT_EQ(DecodeIndexEntry(bytes.data()), c.Entry);
  }
  // A count is read as it stands, never negative: 0xFFFF is 65535 and
  // 40,000 is 40,000 (both above the most a sound file holds).
  const unsigned char most[kHeaderSize] = {0xFF, 0xFF, 0, 0, 0, 0};
  EXPECT_EQ(DecodeHeader(most).Count, 65535);
  // 0x9C40 has its top bit set: read as signed 16 bits it would be -25536.
  const unsigned char forty[kHeaderSize] = {0x40, 0x9C, 0, 0, 0, 0};
  EXPECT_EQ(DecodeHeader(forty).Count, 40000);
}

}  // namespace
}  // namespace baler
