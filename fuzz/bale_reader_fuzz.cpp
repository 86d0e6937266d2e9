// The reader on arbitrary bytes: it refuses the file with a BaleFileError or
// accepts it, and then every rule of the layout holds and every entry reads
// within the file. The same bytes as a file, mapped, are refused with the
// same message or accepted with the same index, and every entry's bytes in
// place are the ones read.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "balefile/bale_reader.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

// The bytes as a file of their own in memory (memfd), named by a path the
// mapped reader opens; closed when the check is done.
class MemoryFile {
 public:
  explicit MemoryFile(const std::string& bytes) : descriptor_(memfd_create("bale", MFD_CLOEXEC)) {
    Check(descriptor_ >= 0);
    for (std::size_t done = 0; done < bytes.size();) {
      const ssize_t n = write(descriptor_, bytes.data() + done, bytes.size() - done);
      Check(n > 0);
      done += static_cast<std::size_t>(n);
    }
  }
  ~MemoryFile() { close(descriptor_); }
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  std::string Path() const { return "/proc/self/fd/" + std::to_string(descriptor_); }

 private:
  int descriptor_;
};

// What the reader of `open` says of the file: its refusal without the name
// that leads it, or "" when it accepts it.
template <typename Open>
std::string Refusal(Open&& open, const std::string& name) {
  try {
    open();
  } catch (const baler::BaleFileError& error) {
    const std::string what = error.what();
    Check(what.compare(0, name.size(), name) == 0);
    return what.substr(name.size());
  }
  return "";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const MemoryFile file(bytes);
  const std::string path = file.Path();
  const std::string fromBytes = Refusal([&] { baler::BaleReader::FromBytes(bytes); }, "");
  const std::string mapped = Refusal([&] { baler::BaleReader::Map(path); }, path + ": ");
  Check(fromBytes == mapped);
  if (!fromBytes.empty()) return 0;

  const baler::BaleReader reader = baler::BaleReader::FromBytes(bytes);
  const baler::BaleReader map = baler::BaleReader::Map(path);
  Check(reader.Count() >= 1 && reader.Count() <= baler::kMaxEntries);
  Check(static_cast<int64_t>(size) == 6 + 12 * int64_t{reader.Count()} + reader.DataSize());
  Check(map.Index() == reader.Index() && map.DataSize() == reader.DataSize());
  int64_t previous = INT64_MIN;
  for (const baler::BaleIndexEntry& entry : reader.Index()) {
    Check(entry.ID >= previous);
    previous = entry.ID;
    Check(entry.Offset >= 0 && entry.Size >= 0 && int64_t{entry.Offset} + entry.Size <= reader.DataSize());
    Check(!reader.Find(entry.ID).empty());
    const std::string contents = reader.Read(entry);
    Check(contents == bytes.substr(6 + 12 * static_cast<size_t>(reader.Count()) + static_cast<size_t>(entry.Offset),
                                   static_cast<size_t>(entry.Size)));
    const baler::ByteView view = map.View(entry);
    Check(view.size() == contents.size() && std::memcmp(view.data(), contents.data(), view.size()) == 0);
    Check(map.Read(entry) == contents);
  }
  return 0;
}
