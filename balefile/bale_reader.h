// Reads bale files: checks the whole layout before it hands out anything,
// then gives the index, lookup by ID in signed order, and entries' bytes.
// A damaged or hostile file is refused with a BaleFileError; nothing is ever
// read outside the file. Needs nothing but the standard library and the
// host's file interface.
//
// Every const member of BaleReader may be called from several threads at
// once on one reader: a file is read by offset (pread, or ReadFile with an
// OVERLAPPED offset), and no read moves a position another one relies on.
// Moving, assigning or destroying a reader needs every other call on it to
// have returned.
#ifndef BALER_BALEFILE_BALE_READER_H
#define BALER_BALEFILE_BALE_READER_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "export.h"
#include "format.h"
#include "naming_rules.h"

namespace baler {

// What went wrong, for a program that reacts to the kind of failure rather
// than its message.
enum class BaleErrorKind {
  Open,     // the file cannot be opened, or is not a regular file
  Read,     // a read failed, or the file shrank
  Damaged,  // the bytes are not a sound bale file
  Argument  // an entry that is not the file's, or a range outside the entry
};

// Every failure of the reader library. what() is one line, led by the
// file's name where the reader was given one ("game.bal: cannot open: ...").
class BALER_READER_API BaleFileError : public std::runtime_error {
 public:
  BaleFileError(BaleErrorKind kind, const std::string& what) : std::runtime_error(what), kind_(kind) {}
  // A failure of that kind made from its message alone: what a ByteSource
  // throws when a read fails.
  explicit BaleFileError(const std::string& what) : std::runtime_error(what) {}
  ~BaleFileError() override;
  BaleErrorKind Kind() const { return kind_; }

 private:
  BaleErrorKind kind_ = BaleErrorKind::Read;
};

// A run of adjacent entries of a reader's index, valid as long as the reader.
// Works as a std::span<const BaleIndexEntry> (and converts to one), without
// needing C++20.
class EntryRange {
 public:
  EntryRange() = default;
  EntryRange(const BaleIndexEntry* first, const BaleIndexEntry* last) : first_(first), last_(last) {}
  const BaleIndexEntry* begin() const { return first_; }
  const BaleIndexEntry* end() const { return last_; }
  const BaleIndexEntry* data() const { return first_; }
  std::size_t size() const { return static_cast<std::size_t>(last_ - first_); }
  bool empty() const { return first_ == last_; }
  const BaleIndexEntry& operator[](std::size_t i) const { return first_[i]; }
  const BaleIndexEntry& front() const { return *first_; }

 private:
  const BaleIndexEntry* first_ = nullptr;
  const BaleIndexEntry* last_ = nullptr;
};

// An entry's bytes where they stand in a mapped reader (or one that holds
// its bytes in memory), valid as long as the reader. Works as a
// std::span<const std::byte> (and converts to one), without needing C++20.
class ByteView {
 public:
  ByteView() = default;
  ByteView(const std::byte* first, std::size_t size) : first_(first), size_(size) {}
  const std::byte* begin() const { return first_; }
  const std::byte* end() const { return first_ + size_; }
  const std::byte* data() const { return first_; }
  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  const std::byte& operator[](std::size_t i) const { return first_[i]; }

 private:
  const std::byte* first_ = nullptr;
  std::size_t size_ = 0;
};

// Where a reader gets its bytes from: a file or a block of memory. A source
// given to a reader that several threads use must take reads from several
// threads at once.
class BALER_READER_API ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual int64_t Size() const = 0;
  // Reads exactly `size` bytes at `offset`, which lie inside Size().
  // Throws BaleFileError (without the file's name) when the read fails; the
  // reader passes it on as a BaleErrorKind::Read.
  virtual void ReadAt(int64_t offset, void* buffer, std::size_t size) const = 0;
};

class BALER_READER_API BaleReader {
 public:
  // Opens the bale file at `path` (a path of the host, used as given; read
  // as UTF-8 on Windows) and checks its layout. Throws BaleFileError when it
  // cannot be opened or is not a regular file (Open), cannot be read (Read)
  // or is not a sound bale file (Damaged).
  static BaleReader Open(const std::string& path);
  // Opens the bale file at `path` as Open does, but maps the whole file
  // into memory (mmap on POSIX, a file mapping on Windows), so that View()
  // gives an entry's bytes in place and reads copy from memory. The layout
  // is checked as Open checks it. Throws as Open does, and BaleFileError
  // (Read) when the file cannot be mapped.
  //
  // A mapped reader cannot promise what the copying one does: when another
  // process shortens the file while it is mapped, touching a page the file
  // no longer holds ends the process with SIGBUS (POSIX; Windows refuses to
  // shorten a mapped file). Open is the default and the safe choice for a
  // file that others may change.
  static BaleReader Map(const std::string& path);
  // Reads a bale file held in memory (a copy of it). Throws BaleFileError
  // (Damaged) when it is not a sound bale file.
  static BaleReader FromBytes(std::string bytes);
  // Reads the bale file behind `source`, `name` leading every error (none
  // when empty). Throws BaleFileError when the layout is not sound
  // (Damaged) or a read fails (Read).
  explicit BaleReader(std::unique_ptr<ByteSource> source, std::string name = {});

  int Count() const { return static_cast<int>(index_.size()); }
  int32_t DataSize() const { return dataSize_; }
  // The index in file order, which is ascending signed order of ID.
  const std::vector<BaleIndexEntry>& Index() const { return index_; }
  // Every entry with this ID (adjacent in the index), by bisection. Never
  // fails; empty when there is none.
  EntryRange Find(int32_t id) const;
  // Every entry of the name as the packer hashes it under `rules` (the "-e"
  // and "-s" of the packing run). Never fails.
  EntryRange FindName(std::string_view name, const NamingRules& rules) const;
  // The entry's bytes. Throws BaleFileError for an entry that is not one of
  // this file's (Argument), or when a read fails (Read).
  std::string Read(const BaleIndexEntry& entry) const;
  // Reads `size` bytes of the entry from `at` within it into `buffer`.
  // Throws BaleFileError for an entry that is not this file's or a range
  // outside the entry (Argument), or a failed read (Read).
  void ReadPart(const BaleIndexEntry& entry, int32_t at, void* buffer, std::size_t size) const;
  // The entry's bytes in place, valid as long as the reader, for a reader
  // made by Map or FromBytes. Throws BaleFileError (Argument) for an entry
  // that is not this file's, or for a reader that reads its file (Open or
  // a source of the caller's).
  ByteView View(const BaleIndexEntry& entry) const;

 private:
  [[noreturn]] void Fail(BaleErrorKind kind, const std::string& what) const;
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
