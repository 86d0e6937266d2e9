/*
 * Reads a bale held in memory and reports problems as text, where an empty string means none.
 * ParseBale checks the header, then each index row, then takes the data area, stopping at the
 * first rule broken. CheckBale calls it first, then compares the index and the data with the
 * sources it is given.
 */
#include "tests/bale_check.h"

#include <algorithm>
#include <utility>

namespace baler::testing {
namespace {

// Builds the value from the lowest byte up: 34 12 gives 0x1234. The cast to unsigned char keeps
// bytes from 80 up from sign-extending. The caller makes sure the bytes exist.
uint32_t Little(const std::string& bytes, std::size_t at, int width) {
  uint32_t value = 0;
  for (int i = 0; i < width; ++i) value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
  return value;
}

}  // namespace

std::string ParseBale(const std::string& bytes, ParsedBale& bale) {
  if (bytes.size() < 6) return "shorter than its header";
  const int count = static_cast<int>(Little(bytes, 0, 2));  // 16 bits, never negative
  const int64_t dataSize = static_cast<int32_t>(Little(bytes, 2, 4));
  if (count < 1) return "count below 1";
  if (count > 16383) return "count above 16383";
  if (dataSize < 0) return "negative data size";
  const std::size_t dataStart = 6 + 12 * static_cast<std::size_t>(count);
  // Must hold before the rows are read, as it keeps every read in bounds: count 2 and data size 10
  // need exactly 6 + 24 + 10 = 40 bytes.
  if (bytes.size() != dataStart + static_cast<std::size_t>(dataSize)) {
    return "length " + std::to_string(bytes.size()) + " is not 6 + 12 x count + data size";
  }
  bale.Index.clear();
  for (int k = 0; k < count; ++k) {
    const std::size_t at = 6 + 12 * static_cast<std::size_t>(k);
    const IndexRow row{Little(bytes, at, 4), static_cast<int32_t>(Little(bytes, at + 4, 4)),
                       static_cast<int32_t>(Little(bytes, at + 8, 4))};
    // The fields are 64 bits wide, so the sum of two 32-bit values cannot overflow. An empty entry
    // may sit right at the end of the data.
    if (row.Offset < 0 || row.Size < 0 || row.Offset + row.Size > dataSize) {
      return "entry " + std::to_string(k) + " runs outside the data area";
    }
    // Signed order puts 80000000 before 00000001. Equal IDs pass.
    if (k > 0 && static_cast<int32_t>(bale.Index.back().Id) > static_cast<int32_t>(row.Id)) {
      return "index not in signed order at entry " + std::to_string(k);
    }
    bale.Index.push_back(row);
  }
  bale.Data = bytes.substr(dataStart);
  return "";
}

std::string CheckBale(const std::string& bytes, const std::vector<std::string>& sources) {
  ParsedBale bale;
  std::string problem = ParseBale(bytes, bale);
  if (!problem.empty()) return problem;
  if (bale.Index.size() != sources.size()) return "index holds " + std::to_string(bale.Index.size()) + " entries";

  // The pieces the sources occupy in data order, against the index's.
  std::vector<std::pair<int64_t, int64_t>> expected;
  std::string data;
  for (const std::string& source : sources) {
    expected.emplace_back(static_cast<int64_t>(data.size()), static_cast<int64_t>(source.size()));
    data += source;
  }
  std::vector<std::pair<int64_t, int64_t>> actual;
  for (const IndexRow& row : bale.Index) actual.emplace_back(row.Offset, row.Size);
  // The index is in ID order, so both lists are sorted before comparing; sources of 3 and 5 bytes
  // give (0,3) and (3,5).
  std::sort(expected.begin(), expected.end());
  std::sort(actual.begin(), actual.end());
  if (expected != actual) return "index offsets and sizes do not match the sources in data order";
  if (bale.Data != data) return "data area differs from the sources";
  return "";
}

}  // namespace baler::testing
