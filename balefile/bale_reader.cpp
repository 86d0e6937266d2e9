/*
 * Proves that header, index and data area agree with the length of a byte source, and only then
 * answers lookups and reads from it. Open, Map and FromBytes differ in the source they build and
 * all end in the one constructor, which throws before a reader exists if a check fails. Read,
 * ReadPart and View first pass their entry through Known, so the offsets they use are ones the
 * constructor has already held against the data size. Errors leave through Fail, which puts the
 * reader's name in front.
 */
#include "bale_reader.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>

#include "file_source.h"
#include "id_name.h"
#include "index_search.h"

namespace baler {

BaleFileError::~BaleFileError() = default;

namespace {

// Whether the host stores an int32_t as the file does, little-endian, so
// that the index can be read straight into its entries.
bool LittleEndianHost() {
  // The lowest byte of 1 stands first on a little-endian host and gives 1; on a big-endian host
  // the first byte is 0.
  const uint32_t one = 1;
  unsigned char first = 0;
  std::memcpy(&first, &one, 1);
  return first == 1;
}

// Whether `entry` is one of the index entries of `reader`: only those are
// valid, and those lie inside the file. An entry the index itself holds
// (what Index and Find hand out) needs no search.
bool Known(const BaleReader& reader, const BaleIndexEntry& entry) {
  // std::less orders unrelated pointers too, which the built-in < does not promise; `entry` may
  // live anywhere in the caller's memory.
  const std::less<const BaleIndexEntry*> before;
  const BaleIndexEntry* const begin = reader.Index().data();
  if (!before(&entry, begin) && before(&entry, begin + reader.Index().size())) return true;
  // A caller's own copy of an entry has an address outside the index, so it is looked up by value
  // among the entries that share its ID.
  const EntryRange alike = reader.Find(entry.ID);
  return std::find(alike.begin(), alike.end(), entry) != alike.end();
}

BaleReader OpenFile(const std::string& path, bool mapped) {
  std::unique_ptr<ByteSource> source;
  try {
    source = OpenFileSource(path, mapped);
  } catch (const BaleFileError& error) {
    // No reader exists yet to add its name, so the path is put in front here and the kind is kept.
    throw BaleFileError(error.Kind(), path + ": " + error.what());
  }
  return BaleReader(std::move(source), path);
}

}  // namespace

BaleReader BaleReader::Open(const std::string& path) { return OpenFile(path, false); }

BaleReader BaleReader::Map(const std::string& path) { return OpenFile(path, true); }

BaleReader BaleReader::FromBytes(std::string bytes) { return BaleReader(MemorySource(std::move(bytes))); }

void BaleReader::Fail(BaleErrorKind kind, const std::string& what) const {
  throw BaleFileError(kind, name_.empty() ? what : name_ + ": " + what);
}

BaleReader::BaleReader(std::unique_ptr<ByteSource> source, std::string name)
    : source_(std::move(source)), name_(std::move(name)) {
  // The length is tested first because ReadAt may only be asked for bytes that lie inside the
  // source.
  const int64_t length = source_->Size();
  if (length < kHeaderSize) Fail(BaleErrorKind::Damaged, "truncated header: " + std::to_string(length) + " bytes");
  unsigned char header[kHeaderSize];
  ReadSource(0, header, sizeof header);
  const BaleHeader fields = DecodeHeader(header);
  const int count = fields.Count;
  dataSize_ = fields.DataSize;
  if (count < 1) Fail(BaleErrorKind::Damaged, "entry count " + std::to_string(count) + " is below 1");
  if (count > kMaxEntries) {
    Fail(BaleErrorKind::Damaged, "entry count " + std::to_string(count) + " is above " + std::to_string(kMaxEntries));
  }
  if (dataSize_ < 0) Fail(BaleErrorKind::Damaged, "negative data size " + std::to_string(dataSize_));
  dataStart_ = DataStart(count);
  if (length < dataStart_) {
    Fail(BaleErrorKind::Damaged, "truncated index: " + std::to_string(count) + " entries need " +
                                     std::to_string(dataStart_) + " bytes, the file has " + std::to_string(length));
  }
  // Equality is required, so surplus bytes are refused as well as missing ones: 3 entries and 321
  // data bytes need exactly 6 + 36 + 321 = 363.
  if (length != BaleFileSize(count, dataSize_)) {
    Fail(BaleErrorKind::Damaged, "length " + std::to_string(length) + " is not 6 + 12 x " + std::to_string(count) +
                                     " + " + std::to_string(dataSize_));
  }

  // One read of the whole index, into the entries themselves where the host
  // is little-endian (an entry is three int32_t, as in the file), then one
  // pass that checks every entry; a message is made only for a failure.
  static_assert(sizeof(BaleIndexEntry) == kIndexEntrySize, "an index entry is three 32-bit fields");
  // The count has been held against both its limit and the real length by now, so a false count
  // cannot cause a large allocation.
  index_.resize(static_cast<std::size_t>(count));
  ReadSource(kHeaderSize, index_.data(), static_cast<std::size_t>(count) * kIndexEntrySize);
  if (!LittleEndianHost()) {
    for (BaleIndexEntry& entry : index_) {
      unsigned char raw[kIndexEntrySize];
      std::memcpy(raw, &entry, sizeof raw);
      entry = DecodeIndexEntry(raw);
    }
  }
  // No ID is below INT32_MIN, so the first entry cannot fail the order test.
  int32_t previous = INT32_MIN;
  for (int k = 0; k < count; ++k) {
    const BaleIndexEntry& entry = index_[static_cast<std::size_t>(k)];
    const char* fault = nullptr;
    if (entry.Offset < 0) {
      fault = " has a negative offset";
    } else if (entry.Size < 0) {
      fault = " has a negative size";
    } else if (int64_t{entry.Offset} + entry.Size > dataSize_) {
      // The sum is taken in 64 bits: an offset and size of 0x7FFFFFFF each give 4294967294, where
      // 32 bits could not hold it.
      fault = " runs past the data area";
    } else if (previous > entry.ID) {
      // Only a falling ID is a fault. Equal neighbours pass, and Find returns them together.
      fault = " breaks the signed order of IDs";
    }
    if (fault != nullptr) Fail(BaleErrorKind::Damaged, "index entry " + std::to_string(k) + fault);
    previous = entry.ID;
  }
}

EntryRange BaleReader::Find(int32_t id) const {
  // The bisection relies on the signed order that the constructor has checked.
  const BaleIndexEntry* const first =
      FirstNotBelow(index_.data(), index_.size(), id, [](const BaleIndexEntry& e) { return e.ID; });
  return RunOf(first, index_.data() + index_.size(), id);
}

EntryRange BaleReader::FindName(std::string_view name, const NamingRules& rules) const {
  return Find(KeyOf(name, rules).ID());
}

std::string BaleReader::Read(const BaleIndexEntry& entry) const {
  if (!Known(*this, entry)) Fail(BaleErrorKind::Argument, "no such entry in this bale file");
  std::string bytes(static_cast<std::size_t>(entry.Size), '\0');
  // An entry of size 0 is valid and gives an empty string without touching the source.
  if (!bytes.empty()) ReadSource(dataStart_ + entry.Offset, bytes.data(), bytes.size());
  return bytes;
}

void BaleReader::ReadPart(const BaleIndexEntry& entry, int32_t at, void* buffer, std::size_t size) const {
  if (!Known(*this, entry)) Fail(BaleErrorKind::Argument, "no such entry in this bale file");
  if (at < 0 || static_cast<uint64_t>(at) + size > static_cast<uint64_t>(entry.Size))
    Fail(BaleErrorKind::Argument, "read outside the entry");
  ReadSource(dataStart_ + entry.Offset + at, buffer, size);
}

ByteView BaleReader::View(const BaleIndexEntry& entry) const {
  if (!Known(*this, entry)) Fail(BaleErrorKind::Argument, "no such entry in this bale file");
  // The type of the source decides whether there are bytes to point at; one that is not an
  // InPlaceSource is refused.
  const auto* held = dynamic_cast<const InPlaceSource*>(source_.get());
  if (held == nullptr) Fail(BaleErrorKind::Argument, "the bale file is not mapped");
  return {reinterpret_cast<const std::byte*>(held->Bytes() + dataStart_ + entry.Offset),
          static_cast<std::size_t>(entry.Size)};
}

void BaleReader::ReadSource(int64_t offset, void* buffer, std::size_t size) const {
  try {
    source_->ReadAt(offset, buffer, size);
  } catch (const BaleFileError& error) {
    // Whatever kind the source threw, the caller sees Read, with the source's text kept behind the
    // name.
    Fail(BaleErrorKind::Read, error.what());
  }
}

}  // namespace baler
