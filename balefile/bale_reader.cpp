#include "balefile/bale_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "balefile/format.h"
#include "dosfs/ascii_case.h"
#include "entries/compute_id.h"
#include "entries/id_name.h"

namespace baler {
namespace {

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const std::string& path) {
    do {
      fd_ = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd_ < 0 && errno == EINTR);
    if (fd_ < 0) throw BaleFileError(std::string("cannot open: ") + std::strerror(errno));
    struct stat info {};
    if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) {
      close(fd_);
      throw BaleFileError("not a regular file");
    }
    size_ = info.st_size;
  }
  ~FileSource() override { close(fd_); }
  FileSource(const FileSource&) = delete;
  FileSource& operator=(const FileSource&) = delete;

  int64_t Size() const override { return size_; }
  void ReadAt(int64_t offset, void* buffer, std::size_t size) const override {
    auto* bytes = static_cast<char*>(buffer);
    while (size > 0) {
      const ssize_t got = pread(fd_, bytes, size, offset);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) throw BaleFileError(std::string("cannot read: ") + std::strerror(errno));
      if (got == 0) throw BaleFileError("cannot read: the file shrank");
      bytes += got;
      offset += got;
      size -= static_cast<std::size_t>(got);
    }
  }

 private:
  int fd_ = -1;
  int64_t size_ = 0;
};

class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::string bytes) : bytes_(std::move(bytes)) {}
  int64_t Size() const override { return static_cast<int64_t>(bytes_.size()); }
  void ReadAt(int64_t offset, void* buffer, std::size_t size) const override {
    if (size > 0) std::memcpy(buffer, bytes_.data() + offset, size);
  }

 private:
  std::string bytes_;
};

int32_t Little32(const unsigned char* at) {
  return static_cast<int32_t>(static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
                              static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24);
}

}  // namespace

BaleReader BaleReader::Open(const std::string& path) { return BaleReader(std::make_unique<FileSource>(path)); }

BaleReader BaleReader::FromBytes(std::string bytes) {
  return BaleReader(std::make_unique<MemorySource>(std::move(bytes)));
}

BaleReader::BaleReader(std::unique_ptr<ByteSource> source) : source_(std::move(source)) {
  const int64_t length = source_->Size();
  if (length < kHeaderSize) throw BaleFileError("truncated header: " + std::to_string(length) + " bytes");
  unsigned char header[kHeaderSize];
  source_->ReadAt(0, header, sizeof header);
  const int count = static_cast<int16_t>(header[0] | header[1] << 8);
  dataSize_ = Little32(header + 2);
  if (count < 1) throw BaleFileError("entry count " + std::to_string(count) + " is below 1");
  if (dataSize_ < 0) throw BaleFileError("negative data size " + std::to_string(dataSize_));
  dataStart_ = kHeaderSize + int64_t{kIndexEntrySize} * count;
  if (length < dataStart_) {
    throw BaleFileError("truncated index: " + std::to_string(count) + " entries need " + std::to_string(dataStart_) +
                        " bytes, the file has " + std::to_string(length));
  }
  if (length != BaleFileSize(count, dataSize_)) {
    throw BaleFileError("length " + std::to_string(length) + " is not 6 + 12 x " + std::to_string(count) + " + " +
                        std::to_string(dataSize_));
  }

  std::vector<unsigned char> raw(static_cast<std::size_t>(kIndexEntrySize) * static_cast<std::size_t>(count));
  source_->ReadAt(kHeaderSize, raw.data(), raw.size());
  index_.reserve(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const unsigned char* at = raw.data() + static_cast<std::size_t>(kIndexEntrySize) * static_cast<std::size_t>(k);
    const BaleIndexEntry entry{Little32(at), Little32(at + 4), Little32(at + 8)};
    const std::string which = "index entry " + std::to_string(k);
    if (entry.Offset < 0) throw BaleFileError(which + " has a negative offset");
    if (entry.Size < 0) throw BaleFileError(which + " has a negative size");
    if (int64_t{entry.Offset} + entry.Size > dataSize_) throw BaleFileError(which + " runs past the data area");
    if (k > 0 && index_.back().ID > entry.ID) throw BaleFileError(which + " breaks the signed order of IDs");
    index_.push_back(entry);
  }
}

std::span<const BaleIndexEntry> BaleReader::Find(int32_t id) const {
  const auto [first, last] =
      std::equal_range(index_.begin(), index_.end(), BaleIndexEntry{id, 0, 0},
                       [](const BaleIndexEntry& a, const BaleIndexEntry& b) { return a.ID < b.ID; });
  return {first, last};
}

std::span<const BaleIndexEntry> BaleReader::FindName(std::string_view name, const RunSettings& settings) const {
  return Find(ComputeId(MakeIdName(UpperCased(name), settings).View()));
}

std::string BaleReader::Read(const BaleIndexEntry& entry) const {
  std::string bytes(static_cast<std::size_t>(entry.Size), '\0');
  ReadPart(entry, 0, bytes.data(), bytes.size());
  return bytes;
}

void BaleReader::ReadPart(const BaleIndexEntry& entry, int32_t at, void* buffer, std::size_t size) const {
  // Only entries of this file's index are valid, and those lie inside it.
  const std::span<const BaleIndexEntry> alike = Find(entry.ID);
  const bool known = std::any_of(alike.begin(), alike.end(), [&](const BaleIndexEntry& e) { return e == entry; });
  if (!known) throw BaleFileError("no such entry in this bale file");
  if (at < 0 || static_cast<uint64_t>(at) + size > static_cast<uint64_t>(entry.Size)) {
    throw BaleFileError("read outside the entry");
  }
  source_->ReadAt(dataStart_ + entry.Offset + at, buffer, size);
}

}  // namespace baler
