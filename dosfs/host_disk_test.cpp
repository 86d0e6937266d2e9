// What both hosts' disks do alike, tested on whichever host is built.
#include "dosfs/host_disk.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::TempDir;

class HostDiskTest : public ::testing::Test {
 protected:
  HostDiskTest() : here_(dir_.Path()) {}

  TempDir dir_;
  CurrentDirectory here_;
  HostDisk disk_;
};

// A run that looks up no other name frees the disk's record of its inputs:
// before, a source's name is refused as an output (SameAsInput); after, it
// is not. A source kept open, its origin forgotten, still reads its bytes.
TEST_F(HostDiskTest, ForgettingTheLookupsForgetsTheInputsButNotTheBytes) {
  dir_.Write("src.dat", "source");
  const std::unique_ptr<InputFile> file = disk_.OpenForReading("SRC.DAT", OpenMode::Binary);
  ASSERT_TRUE(file);
  file->ForgetOrigin();
  EXPECT_EQ(disk_.OpenForWriting("src.dat").Status, OutputStatus::SameAsInput);
  disk_.ForgetLookups();
  EXPECT_EQ(disk_.OpenForWriting("src.dat").Status, OutputStatus::Opened);  // dropped, never committed
  char bytes[8] = {};
  EXPECT_EQ(file->ReadAt(bytes, sizeof bytes, 0), 6);
  EXPECT_EQ(std::string(bytes, 6), "source");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"src.dat"});
  EXPECT_EQ(dir_.Read("src.dat"), "source");
}

}  // namespace
}  // namespace baler
