// A whole run on generated files: the input picks a few file names (in mixed
// case on disk, named in other cases, some twice) and sizes; the bale file
// must then be consistent (length, signed order, offsets in data order) and
// hold every file's bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "dosfs/posix/disk.h"
#include "driver/driver.h"
#include "tests/bale_check.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Next() { return at_ < size_ ? data_[at_++] : 0; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// One folder for the whole fuzzing session, removed when it ends.
class Folder {
 public:
  Folder() : path_((std::filesystem::temp_directory_path() / "baler-fuzz-XXXXXX").string()) {
    Check(mkdtemp(path_.data()) != nullptr);
  }
  ~Folder() {
    std::error_code ignored;
    std::filesystem::current_path(std::filesystem::temp_directory_path(), ignored);
    std::filesystem::remove_all(path_, ignored);
  }
  const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const Folder session;
  const std::string& folder = session.Path();
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  Check(chdir(folder.c_str()) == 0);

  Input input(data, size);
  const int fileCount = static_cast<int>(input.Next() % 6) + 1;
  std::vector<std::string> names;
  std::vector<std::string> contents;
  for (int i = 0; i < fileCount; ++i) {
    std::string name = "f" + std::to_string(i);
    if (input.Next() & 1) name = "F" + name.substr(1);
    name += (input.Next() & 1) ? ".Dat" : ".bin";
    const size_t length = (input.Next() << 8 | input.Next()) % 40000;
    std::string bytes(length, '\0');
    for (size_t b = 0; b < length; ++b) bytes[b] = static_cast<char>(b * 31 + i);
    std::ofstream(name, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    names.push_back(name);
    contents.push_back(bytes);
  }

  std::string list;
  std::vector<std::string> dataOrder;
  const int listed = static_cast<int>(input.Next() % 12) + 1;
  for (int i = 0; i < listed; ++i) {
    const size_t pick = input.Next() % names.size();
    std::string name = names[pick];
    for (char& c : name) {
      if (input.Next() & 1) c = static_cast<char>(c ^ 0x20 * ((c | 0x20) >= 'a' && (c | 0x20) <= 'z'));
    }
    list += name + ((input.Next() & 1) ? "\r\n" : " ");
    dataOrder.insert(dataOrder.begin(), contents[pick]);
  }
  std::ofstream("list.txt", std::ios::binary) << list;

  baler::PosixDisk disk;
  std::ostringstream out;
  std::ostringstream err;
  Check(baler::RunProgram({"baler", "-q", "list.txt", "out.bal"}, disk, out, err) == 0);
  std::ifstream bale("out.bal", std::ios::binary);
  const std::string bytes{std::istreambuf_iterator<char>(bale), std::istreambuf_iterator<char>()};
  Check(baler::testing::CheckBale(bytes, dataOrder).empty());
  return 0;
}
