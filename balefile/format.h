// The bale file's layout: a header (Count as 16 bits, DataSize as 32), an
// index of Count entries (ID, Offset, Size, 32 bits each) in ascending signed
// order of ID, then the data area. Every number is little-endian. This file
// is the one place that knows the offsets and the byte order.
#ifndef BALER_BALEFILE_FORMAT_H
#define BALER_BALEFILE_FORMAT_H

#include <cstdint>

namespace baler {

inline constexpr int kHeaderSize = 6;
inline constexpr int kIndexEntrySize = 12;
// The index of one bale file holds at most this many entries.
inline constexpr int kMaxEntries = 16383;
// No Offset, Size or DataSize, nor the file's length, may reach 2^31.
inline constexpr int64_t kMaxBaleFileSize = INT32_MAX;

// Where the data area starts in a file of `count` entries.
constexpr int64_t DataStart(int64_t count) { return kHeaderSize + kIndexEntrySize * count; }
// The length of a file of `count` entries and `dataSize` bytes of data.
constexpr int64_t BaleFileSize(int64_t count, int64_t dataSize) { return DataStart(count) + dataSize; }
// Where index entry `k` starts.
constexpr int64_t IndexEntryStart(int64_t k) { return kHeaderSize + kIndexEntrySize * k; }

// One index entry as it stands in the file.
struct BaleIndexEntry {
  int32_t ID;
  int32_t Offset;  // from the start of the data area
  int32_t Size;
};

constexpr bool operator==(const BaleIndexEntry& a, const BaleIndexEntry& b) {
  return a.ID == b.ID && a.Offset == b.Offset && a.Size == b.Size;
}
constexpr bool operator!=(const BaleIndexEntry& a, const BaleIndexEntry& b) { return !(a == b); }

struct BaleHeader {
  uint16_t Count;  // read as it stands: 0 to 65535, of which 1 to kMaxEntries are sound
  int32_t DataSize;
};

// Little-endian access to `at`, which must hold the field's bytes.
constexpr void PutLittle16(unsigned char* at, uint16_t value) {
  at[0] = static_cast<unsigned char>(value);
  at[1] = static_cast<unsigned char>(value >> 8);
}
constexpr void PutLittle32(unsigned char* at, uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}
constexpr uint16_t GetLittle16(const unsigned char* at) { return static_cast<uint16_t>(at[0] | at[1] << 8); }
constexpr uint32_t GetLittle32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// The header's and an index entry's bytes, kHeaderSize and kIndexEntrySize
// of them at `at`.
constexpr void EncodeHeader(unsigned char* at, const BaleHeader& header) {
  PutLittle16(at, header.Count);
  PutLittle32(at + 2, static_cast<uint32_t>(header.DataSize));
}
constexpr BaleHeader DecodeHeader(const unsigned char* at) {
  return {GetLittle16(at), static_cast<int32_t>(GetLittle32(at + 2))};
}
constexpr void EncodeIndexEntry(unsigned char* at, const BaleIndexEntry& entry) {
  PutLittle32(at, static_cast<uint32_t>(entry.ID));
  PutLittle32(at + 4, static_cast<uint32_t>(entry.Offset));
  PutLittle32(at + 8, static_cast<uint32_t>(entry.Size));
}
constexpr BaleIndexEntry DecodeIndexEntry(const unsigned char* at) {
  return {static_cast<int32_t>(GetLittle32(at)), static_cast<int32_t>(GetLittle32(at + 4)),
          static_cast<int32_t>(GetLittle32(at + 8))};
}

}  // namespace baler

#endif  // BALER_BALEFILE_FORMAT_H
