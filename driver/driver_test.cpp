#include "driver/driver.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "dosfs/host_disk.h"
#include "tests/support/expected_output.h"
#include "tests/support/faulty_disk.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::FaultyDisk;
using testing::TempDir;

TEST(DriverTest, ExhaustedMemoryEndsTheRunAbnormally) {
  TempDir dir;
  CurrentDirectory here(dir.Path());
  dir.Write("list.txt", "a b");
  dir.Write("a", "a");
  dir.Write("b", "b");
  HostDisk disk;
  FaultyDisk faulty(disk);
  faulty.BeforeOpen = [](const std::string& name, int) {
    if (name == "B") throw std::bad_alloc();
  };
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunProgram({"baler", "list.txt", "out.bal"}, faulty, out, err), kExitAbnormal);
  EXPECT_EQ(out.str(), "BALER bale file packer\nProcessing 'list.txt'.\n");
  EXPECT_EQ(err.str(), "Abnormal program termination\n");
  EXPECT_FALSE(dir.Exists("out.bal"));
}

// Memory that runs out while the new bale file is written leaves the old one.
TEST(DriverTest, ExhaustedMemoryWhileWritingKeepsTheOldFile) {
  TempDir dir;
  CurrentDirectory here(dir.Path());
  dir.Write("list.txt", "a b");
  dir.Write("a", "a");
  dir.Write("b", "b");
  dir.Write("out.bal", "the old bale file");
  HostDisk disk;
  FaultyDisk faulty(disk);
  faulty.BeforeOpen = [](const std::string& name, int earlier) {
    if (name == "A" && earlier == 1) throw std::bad_alloc();  // its copy, after the output was opened
  };
  std::ostringstream out;
  std::ostringstream err;
  EXPECT_EQ(RunProgram({"baler", "-q", "list.txt", "out.bal"}, faulty, out, err), kExitAbnormal);
  EXPECT_EQ(err.str(), "Abnormal program termination\n");
  EXPECT_EQ(dir.Read("out.bal"), "the old bale file");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a", "b", "list.txt", "out.bal"}));
}

TEST(DriverTest, ErrorLevels) {
  TempDir dir;
  CurrentDirectory here(dir.Path());
  dir.Write("list.txt", "missing");
  const std::string usage = testing::kExpectedUsage;
  const struct {
    std::vector<std::string> Args;
    std::string Out;
  } cases[] = {
      {{"baler"}, usage},
      {{"baler", "-x"}, "\nERROR: Unrecognized option flag.\n" + usage},
      {{"baler", "list.txt", "-q", "out.bal"}, "\nERROR: Could not find source file 'MISSING'.\n"},
  };
  for (const auto& c : cases) {
    HostDisk disk;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunProgram(c.Args, disk, out, err), kExitError);
    EXPECT_EQ(out.str(), testing::kExpectedBanner + c.Out);
    EXPECT_EQ(err.str(), "");
  }
}

}  // namespace
}  // namespace baler
