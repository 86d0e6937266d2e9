// Reads bale files: checks the whole layout before it hands out anything,
// then gives the index, lookup by ID in signed order, and entries' bytes.
// A damaged or hostile file is refused with a BaleFileError; nothing is ever
// read outside the file.
#ifndef BALER_BALEFILE_BALE_READER_H
#define BALER_BALEFILE_BALE_READER_H

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "driver/run_settings.h"

namespace baler {

class BaleFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct BaleIndexEntry {
  int32_t ID;
  int32_t Offset;  // from the start of the data area
  int32_t Size;
  bool operator==(const BaleIndexEntry&) const = default;
};

// Where a reader gets its bytes from: a file or a block of memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int64_t Size() const = 0;
  // Reads exactly `size` bytes at `offset`, which lie inside Size(); throws
  // BaleFileError when the read fails.
  virtual void ReadAt(int64_t offset, void* buffer, std::size_t size) const = 0;
};

class BaleReader {
 public:
  // Opens the bale file at `path` (a host path) and checks its layout.
  static BaleReader Open(const std::string& path);
  // Reads a bale file held in memory.
  static BaleReader FromBytes(std::string bytes);
  explicit BaleReader(std::unique_ptr<ByteSource> source);

  int Count() const { return static_cast<int>(index_.size()); }
  int32_t DataSize() const { return dataSize_; }
  // The index in file order, which is ascending signed order of ID.
  const std::vector<BaleIndexEntry>& Index() const { return index_; }
  // Every entry with this ID (adjacent in the index), by bisection.
  std::span<const BaleIndexEntry> Find(int32_t id) const;
  // Every entry of the name as the packer would hash it under `settings`:
  // upper-cased, then made into its ID name.
  std::span<const BaleIndexEntry> FindName(std::string_view name, const RunSettings& settings) const;
  // The entry's bytes.
  std::string Read(const BaleIndexEntry& entry) const;
  // Reads `size` bytes of the entry from `at` within it into `buffer`.
  void ReadPart(const BaleIndexEntry& entry, int32_t at, void* buffer, std::size_t size) const;

 private:
  std::unique_ptr<ByteSource> source_;
  int32_t dataSize_ = 0;
  int64_t dataStart_ = 0;
  std::vector<BaleIndexEntry> index_;
};

}  // namespace baler

#endif  // BALER_BALEFILE_BALE_READER_H
