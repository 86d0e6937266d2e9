// The reader on arbitrary bytes: it refuses the file with a BaleFileError or
// accepts it, and then every rule of the layout holds and every entry reads
// within the file.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "balefile/bale_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    const baler::BaleReader reader = baler::BaleReader::FromBytes(bytes);
    Check(reader.Count() >= 1);
    Check(static_cast<int64_t>(size) == 6 + 12 * int64_t{reader.Count()} + reader.DataSize());
    int64_t previous = INT64_MIN;
    for (const baler::BaleIndexEntry& entry : reader.Index()) {
      Check(entry.ID >= previous);
      previous = entry.ID;
      Check(entry.Offset >= 0 && entry.Size >= 0 && int64_t{entry.Offset} + entry.Size <= reader.DataSize());
      Check(!reader.Find(entry.ID).empty());
      const std::string contents = reader.Read(entry);
      Check(contents == bytes.substr(6 + 12 * static_cast<size_t>(reader.Count()) + static_cast<size_t>(entry.Offset),
                                     static_cast<size_t>(entry.Size)));
    }
  } catch (const baler::BaleFileError&) {
  }
  return 0;
}
