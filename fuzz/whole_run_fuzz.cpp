// A whole run on generated files: the input picks a few file names (in mixed
// case on disk, named in other cases, some twice) and sizes; the bale file
// must then be consistent (length, signed order, offsets in data order) and
// hold every file's bytes.
#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "dosfs/posix/disk.h"
#include "driver/driver.h"
#include "tests/bale_check.h"
#include "tests/support/temp_dir.h"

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // A fresh folder for each input, removed after it. Only the run itself
  // works in it: libFuzzer reads its inputs and writes those it finds by
  // the paths it was given, which may be relative to the folder it started
  // in, and it runs an empty input before the first of them (a target that
  // stayed in its folder lost every seed and found "no interesting
  // inputs").
  const baler::testing::TempDir dir;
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
    dir.Write(name, bytes);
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
  dir.Write("list.txt", list);

  int status = 0;
  {
    const baler::testing::CurrentDirectory here(dir.Path());
    baler::PosixDisk disk;
    std::ostringstream out;
    std::ostringstream err;
    status = baler::RunProgram({"baler", "-q", "list.txt", "out.bal"}, disk, out, err);
  }
  Check(status == 0);
  Check(baler::testing::CheckBale(dir.Read("out.bal"), dataOrder).empty());
  return 0;
}
