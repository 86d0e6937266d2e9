// Reads bale files: checks the whole layout before it hands out anything,
// then gives the index, lookup by ID in signed order, and entries' bytes.
// A damaged or hostile file is refused with a BaleFileError; nothing is ever
// read outside the file. Needs nothing but the standard library.
#ifndef BALER_BALEFILE_BALE_READER_H
#define BALER_BALEFILE_BALE_READER_H

#include <cstdint>
#include <memory>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "format.h"
#include "naming_rules.h"

namespace baler {

// Every failure of the reader library. what() is one line, led by the
// file's name where the reader was given one ("game.bal: cannot open: ...").
class BaleFileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Where a reader gets its bytes from: a file or a block of memory.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int64_t Size() const = 0;
  // Reads exactly `size` bytes at `offset`, which lie inside Size().
  // Throws BaleFileError (without the file's name) when the read fails.
  virtual void ReadAt(int64_t offset, void* buffer, std::size_t size) const = 0;
};

class BaleReader {
 public:
  // Opens the bale file at `path` (a path of the host, used as given; read
  // as UTF-8 on Windows) and checks its layout. Throws BaleFileError when it
  // cannot be opened, is not a regular file, cannot be read or is not a
  // sound bale file.
  static BaleReader Open(const std::string& path);
  // Reads a bale file held in memory. Throws BaleFileError as the
  // constructor does.
  static BaleReader FromBytes(std::string bytes);
  // Reads the bale file behind `source`, `name` leading every error (none
  // when empty). Throws BaleFileError when the layout is not sound or a read
  // fails.
  explicit BaleReader(std::unique_ptr<ByteSource> source, std::string name = {});

  int Count() const { return static_cast<int>(index_.size()); }
  int32_t DataSize() const { return dataSize_; }
  // The index in file order, which is ascending signed order of ID.
  const std::vector<BaleIndexEntry>& Index() const { return index_; }
  // Every entry with this ID (adjacent in the index), by bisection. Never
  // fails; empty when there is none.
  std::span<const BaleIndexEntry> Find(int32_t id) const;
  // Every entry of the name as the packer hashes it under `rules` (the "-e"
  // and "-s" of the packing run). Never fails.
  std::span<const BaleIndexEntry> FindName(std::string_view name, const NamingRules& rules) const;
  // The entry's bytes. Throws BaleFileError for an entry that is not one of
  // this file's, or when a read fails.
  std::string Read(const BaleIndexEntry& entry) const;
  // Reads `size` bytes of the entry from `at` within it into `buffer`.
  // Throws BaleFileError for an entry that is not this file's, a range
  // outside the entry, or a failed read.
  void ReadPart(const BaleIndexEntry& entry, int32_t at, void* buffer, std::size_t size) const;

 private:
  [[noreturn]] void Fail(const std::string& what) const;
  // The source's ReadAt, its failure led by the file's name.
  void ReadSource(int64_t offset, void* buffer, std::size_t size) const;

  std::unique_ptr<ByteSource> source_;
  std::string name_;
  int32_t dataSize_ = 0;
  int64_t dataStart_ = 0;
  std::vector<BaleIndexEntry> index_;
};

}  // namespace baler

#endif  // BALER_BALEFILE_BALE_READER_H
