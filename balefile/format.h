// The bale file's layout: a header (Count as 16 bits, DataSize as 32), an
// index of Count entries (ID, Offset, Size, 32 bits each) in ascending signed
// order of ID, then the data area. Every number is little-endian.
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
// Every byte of every packed file passes through one buffer of this size.
inline constexpr int kCopyBufferSize = 30720;

constexpr int64_t BaleFileSize(int64_t count, int64_t dataSize) {
  return kHeaderSize + kIndexEntrySize * count + dataSize;
}

}  // namespace baler

#endif  // BALER_BALEFILE_FORMAT_H
