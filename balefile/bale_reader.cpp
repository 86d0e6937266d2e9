/*
 * Checks a bale file's header and index against its length, then answers lookups and byte reads
 * from the decoded index. Bytes come through a ByteSource, which is either a stream on a host file
 * or a string in memory. The constructor does all the layout checks and keeps the index in file
 * order; Find relies on that order to bisect, and ReadPart relies on the checked offsets. Reads of
 * entries pass from ReadPart to ReadSource, where a source's error gains the file's name.
 */
#include "bale_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

#include "id_name.h"

namespace baler {

// Defined out of line so that, with GCC or Clang, the vtable and type information are emitted here
// and not in each user of the header.
BaleFileError::~BaleFileError() = default;

namespace {

std::string ErrorText(int error) { return std::generic_category().message(error); }

// The name's bytes taken as UTF-8: kept as they are on POSIX, converted to
// the wide name on Windows, so that every name reaches the file it spells
// whatever code page the process runs with.
std::filesystem::path HostPath(const std::string& name) {
  try {
    return std::filesystem::path(std::u8string(name.begin(), name.end()));
  } catch (const std::system_error&) {
    throw BaleFileError(BaleErrorKind::Open,
                        "cannot open: " + ErrorText(ENOENT));  // not UTF-8: no such name on this host
  }
}

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& name) {
    const std::filesystem::path path = HostPath(name);
    // Looked at before it is opened, so that a pipe never blocks the open.
    std::error_code error;
    // Follows symbolic links, so a link to a regular file passes while a directory or device does
    // not.
    const std::filesystem::file_status status = std::filesystem::status(path, error);
    if (error) throw BaleFileError(BaleErrorKind::Open, "cannot open: " + ErrorText(error.value()));
    if (!std::filesystem::is_regular_file(status)) throw BaleFileError(BaleErrorKind::Open, "not a regular file");
    // A stream gives no cause for a failed open. Clearing errno keeps a stale value out of the
    // message, and EIO stands in if it is still zero.
    errno = 0;
    file_.open(path, std::ios::binary);
    if (!file_) throw BaleFileError(BaleErrorKind::Open, "cannot open: " + ErrorText(errno != 0 ? errno : EIO));
    file_.seekg(0, std::ios::end);
    size_ = static_cast<int64_t>(file_.tellg());
    // tellg gives -1 on failure. The one-argument constructor makes this a Read error, a kind that
    // Open keeps.
    if (size_ < 0) throw BaleFileError("cannot read: " + ErrorText(EIO));
  }

  int64_t Size() const override { return size_; }
  void ReadAt(int64_t offset, void* buffer, std::size_t size) const override {
    // An earlier short read leaves failbit set, and every later read would then fail.
    file_.clear();
    file_.seekg(offset);
    file_.read(static_cast<char*>(buffer), static_cast<std::streamsize>(size));
    if (static_cast<std::size_t>(file_.gcount()) != size) throw BaleFileError("cannot read: the file shrank");
  }

 private:
  // Mutable because the const ReadAt moves the stream's position; two threads must not read
  // through one source at once.
  mutable std::ifstream file_;
  int64_t size_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  void ReadAt(int64_t offset, void* buffer, std::size_t size) const override {
    // memcpy must not be given a null pointer even for zero bytes. The range is not checked here:
    // the caller keeps it inside Size().
    if (size > 0) std::memcpy(buffer, bytes_.data() + offset, size);
  }

 private:
  std::string bytes_;
};

}  // namespace

BaleReader BaleReader::Open(const std::string& path) {
  std::unique_ptr<ByteSource> source;
  try {
    source = std::make_unique<FileSource>(path);
  } catch (const BaleFileError& error) {
    // No reader exists yet to add the name, so it is added here, with the kind kept.
    throw BaleFileError(error.Kind(), path + ": " + error.what());
  }
  return BaleReader(std::move(source), path);
}

BaleReader BaleReader::FromBytes(std::string bytes) {
  return BaleReader(std::make_unique<MemorySource>(std::move(bytes)));
}

void BaleReader::Fail(BaleErrorKind kind, const std::string& what) const {
  throw BaleFileError(kind, name_.empty() ? what : name_ + ": " + what);
}

BaleReader::BaleReader(std::unique_ptr<ByteSource> source, std::string name)
    : source_(std::move(source)), name_(std::move(name)) {
  const int64_t length = source_->Size();
  if (length < kHeaderSize) Fail(BaleErrorKind::Damaged, "truncated header: " + std::to_string(length) + " bytes");
  unsigned char header[kHeaderSize];
  ReadSource(0, header, sizeof header);
  const BaleHeader fields = DecodeHeader(header);
  // Signed 16 bits in the file: the bytes FF FF read as -1 and are refused below.
  const int count = fields.Count;
  dataSize_ = fields.DataSize;
  if (count < 1) Fail(BaleErrorKind::Damaged, "entry count " + std::to_string(count) + " is below 1");
  if (dataSize_ < 0) Fail(BaleErrorKind::Damaged, "negative data size " + std::to_string(dataSize_));
  dataStart_ = DataStart(count);
  // Comes before the index buffer is allocated, so a short file cannot ask for more than it holds.
  // Three entries need 6 + 12 x 3 = 42 bytes.
  if (length < dataStart_) {
    Fail(BaleErrorKind::Damaged, "truncated index: " + std::to_string(count) + " entries need " +
                                     std::to_string(dataStart_) + " bytes, the file has " + std::to_string(length));
  }
  // An exact match, so surplus bytes at the end are refused as well as missing ones.
  if (length != BaleFileSize(count, dataSize_)) {
    Fail(BaleErrorKind::Damaged, "length " + std::to_string(length) + " is not 6 + 12 x " + std::to_string(count) +
                                     " + " + std::to_string(dataSize_));
  }

  std::vector<unsigned char> raw(static_cast<std::size_t>(dataStart_ - kHeaderSize));
  ReadSource(kHeaderSize, raw.data(), raw.size());
  index_.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    // IndexEntryStart counts from the start of the file but raw begins after the header: entry 1
    // is at 18 in the file and at 12 in raw.
    const BaleIndexEntry entry = DecodeIndexEntry(raw.data() + (IndexEntryStart(k) - kHeaderSize));
    const std::string which = "index entry " + std::to_string(k);
    if (entry.Offset < 0) Fail(BaleErrorKind::Damaged, which + " has a negative offset");
    if (entry.Size < 0) Fail(BaleErrorKind::Damaged, which + " has a negative size");
    // Added in 64 bits, since two large 32-bit values would overflow. An entry may end exactly at
    // the end of the data area.
    if (int64_t{entry.Offset} + entry.Size > dataSize_)
      Fail(BaleErrorKind::Damaged, which + " runs past the data area");
    // Equal neighbours pass, because an ID may occur more than once. Find's bisection depends on
    // this order.
    if (k > 0 && index_.back().ID > entry.ID) Fail(BaleErrorKind::Damaged, which + " breaks the signed order of IDs");
    index_.push_back(entry);
  }
}

EntryRange BaleReader::Find(int32_t id) const {
  // Only the ID is compared, so the zero Offset and Size of the probe do not matter. With no match
  // both ends are the same position, which gives an empty range.
  const auto [first, last] =
      std::equal_range(index_.begin(), index_.end(), BaleIndexEntry{id, 0, 0},
                       [](const BaleIndexEntry& a, const BaleIndexEntry& b) { return a.ID < b.ID; });
  return {index_.data() + (first - index_.begin()), index_.data() + (last - index_.begin())};
}

// The index holds IDs and no names, so entries of another name with the same ID are returned too.
EntryRange BaleReader::FindName(std::string_view name, const NamingRules& rules) const {
  return Find(KeyOf(name, rules).ID());
}

std::string BaleReader::Read(const BaleIndexEntry& entry) const {
  std::string bytes(static_cast<std::size_t>(entry.Size), '\0');
  ReadPart(entry, 0, bytes.data(), bytes.size());
  return bytes;
}

void BaleReader::ReadPart(const BaleIndexEntry& entry, int32_t at, void* buffer, std::size_t size) const {
  // Only entries of this file's index are valid, and those lie inside it.
  const EntryRange alike = Find(entry.ID);
  // Compared by value in all three fields, so a copy of an entry is accepted, and entries that
  // share an ID are told apart.
  const bool known = std::any_of(alike.begin(), alike.end(), [&](const BaleIndexEntry& e) { return e == entry; });
  if (!known) Fail(BaleErrorKind::Argument, "no such entry in this bale file");
  if (at < 0 || static_cast<uint64_t>(at) + size > static_cast<uint64_t>(entry.Size))
    Fail(BaleErrorKind::Argument, "read outside the entry");
  // dataStart_ makes this a 64-bit sum. With three entries, byte 1 of an entry at offset 16 is at
  // 42 + 16 + 1 = 59.
  ReadSource(dataStart_ + entry.Offset + at, buffer, size);
}

void BaleReader::ReadSource(int64_t offset, void* buffer, std::size_t size) const {
  try {
    source_->ReadAt(offset, buffer, size);
  } catch (const BaleFileError& error) {
    // Whatever kind the source threw, the caller sees Read.
    Fail(BaleErrorKind::Read, error.what());
  }
}

}  // namespace baler
