// An independent reading of a bale file for the end-to-end tests: it parses
// the bytes on its own and checks every rule of the layout.
#ifndef BALER_TESTS_BALE_CHECK_H
#define BALER_TESTS_BALE_CHECK_H

#include <cstdint>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

namespace baler::testing {

struct IndexRow {
  uint32_t Id;
  int64_t Offset;
  int64_t Size;
  bool operator==(const IndexRow&) const = default;
};

inline void PrintTo(const IndexRow& row, std::ostream* os) {
  char id[9];
  std::snprintf(id, sizeof id, "%08X", row.Id);
  *os << id << ' ' << row.Offset << ' ' << row.Size;
}

struct ParsedBale {
  std::vector<IndexRow> Index;  // in file order
  std::string Data;             // the data area
};

// Parses `bytes`; returns "" and fills `bale`, or the first rule broken.
std::string ParseBale(const std::string& bytes, ParsedBale& bale);

// Checks that `bytes` is a consistent bale file whose data area holds the
// `sources` back to back in this order and whose index describes exactly
// those pieces. Returns "" or what is wrong.
std::string CheckBale(const std::string& bytes, const std::vector<std::string>& sources);

}  // namespace baler::testing

#endif  // BALER_TESTS_BALE_CHECK_H
