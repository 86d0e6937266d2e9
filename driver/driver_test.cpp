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
#include "tool/run_tool.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::FaultyDisk;
using testing::TempDir;

// A run over two one-byte files "a" and "b" whose disk throws
// std::bad_alloc where the test says.
class ExhaustedMemoryTest : public ::testing::Test {
 protected:
  ExhaustedMemoryTest() : here_(dir_.Path()), faulty_(disk_) {
    dir_.Write("list.txt", "a b");
    dir_.Write("a", "a");
    dir_.Write("b", "b");
  }
  // Throws at the `open`-th open (0: the first) of `name`.
  int RunThrowingAt(const std::string& name, int open, const std::vector<std::string>& args) {
    faulty_.BeforeOpen = [name, open](const std::string& opened, int earlier) {
      if (opened == name && earlier == open) throw std::bad_alloc();
    };
    return RunProgram(args, faulty_, out_, err_);
  }

  TempDir dir_;
  CurrentDirectory here_;
  HostDisk disk_;
  FaultyDisk faulty_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(ExhaustedMemoryTest, EndsTheRunAbnormally) {
  EXPECT_EQ(RunThrowingAt("B", 0, {"baler", "list.txt", "out.bal"}), kExitAbnormal);
  EXPECT_EQ(out_.str(), "BALER bale file packer\nProcessing 'list.txt'.\n");
  EXPECT_EQ(err_.str(), "Abnormal program termination\n");
  EXPECT_FALSE(dir_.Exists("out.bal"));
}

// Memory that runs out while the new bale file is written leaves the old one.
TEST_F(ExhaustedMemoryTest, WhileWritingKeepsTheOldFile) {
  dir_.Write("out.bal", "the old bale file");
  // A's second open is its copy, after the output was opened.
  EXPECT_EQ(RunThrowingAt("A", 1, {"baler", "-q", "list.txt", "out.bal"}), kExitAbnormal);
  EXPECT_EQ(err_.str(), "Abnormal program termination\n");
  EXPECT_EQ(dir_.Read("out.bal"), "the old bale file");
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"a", "b", "list.txt", "out.bal"}));
}

TEST(DriverTest, ErrorLevels) {
  TempDir dir;
  CurrentDirectory here(dir.Path());
  dir.Write("list.txt", "missing");
  const std::string usage = testing::kExpectedUsage;
  const struct {
    std::vector<std::string> Args;
    std::string Out;
    std::string Err;  // the note that says why
  } cases[] = {
      {{"baler"}, usage, ""},
      {{"baler", "-x"},
       "\nERROR: Unrecognized option flag.\n" + usage,
       "baler: note: '-x' is read as an option: file names beginning with '/' or '-' go after '--'\n"},
      {{"baler", "list.txt", "-q", "out.bal"},
       "\nERROR: Could not find source file 'MISSING'.\n",
       "baler: note: 'missing': No such file or directory; baler --check lists every missing name\n"},
  };
  for (const auto& c : cases) {
    HostDisk disk;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunProgram(c.Args, disk, out, err), kExitError);
    EXPECT_EQ(out.str(), testing::kExpectedBanner + c.Out);
    EXPECT_EQ(err.str(), c.Err);
  }
}

}  // namespace
}  // namespace baler
