#include "packer/control_file.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dosfs/host_disk.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "tests/support/faulty_disk.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::TempDir;

class ControlFileTest : public ::testing::Test {
 protected:
  ControlFileTest() : here_(dir_.Path()) {
    for (const char* name : {"a", "b", "c", "ab"}) dir_.WritePattern(name, 3);
  }

  // The Filenames of the entries in control-file order, after reading a
  // control file with `contents`; "error: ..." for a failure.
  std::vector<std::string> Read(const std::string& contents, bool quiet = true) {
    dir_.Write("list.txt", contents);
    HostDisk disk;
    RunContext run(disk, out_);
    std::vector<std::string> names;
    try {
      ReadControlFile(run, "list.txt", quiet, false);
    } catch (const MessageText& message) {
      names.push_back("error: " + message.Text());
    }
    for (const DataClass* e = run.Registry.Head; e != nullptr; e = e->Next) {
      names.insert(names.begin(), e->GetFilename());
    }
    return names;
  }

  TempDir dir_;
  CurrentDirectory here_;
  std::ostringstream out_;
};

TEST_F(ControlFileTest, ReadingRules) {
  using Names = std::vector<std::string>;
  using namespace std::string_literals;
  const struct {
    std::string Contents;
    Names Expected;
  } cases[] = {
      {"", {}},
      {" \t\r\n\v\f \n", {}},
      {"\x1A"
       "a b",
       {}},
      {"a b c", {"A", "B", "C"}},
      {"a\r\nb\r\nc\r\n", {"A", "B", "C"}},
      {"\n\n  a\t\tb  \n\n c", {"A", "B", "C"}},
      {"a\x1A"
       "b c",
       {"A"}},
      {"a\rb", {"AB"}},  // a carriage return inside a name is dropped
      {"ab\0c b"s, {"AB", "B"}},
      {"a \0bc"s, {"A", "error: Could not find source file ''"}},
      {"a missing c", {"A", "error: Could not find source file 'MISSING'"}},
      {"a a", {"A", "A"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Read(c.Contents), c.Expected) << "control file '" << c.Contents << "'";
  }
  // Names across the seam between two pieces the file is read in (64 KiB
  // each), and a NUL on either side of it.
  for (std::size_t pad = 65532; pad <= 65536; ++pad) {
    EXPECT_EQ(Read(std::string(pad, '\n') + "ab c"), (Names{"AB", "C"})) << pad;
    EXPECT_EQ(Read(std::string(pad, ' ') + "a\0bc ab"s), (Names{"A", "AB"})) << pad;
  }
}

TEST_F(ControlFileTest, ProgressLineUnlessQuiet) {
  Read("a");
  EXPECT_EQ(out_.str(), "");
  Read("a", false);
  EXPECT_EQ(out_.str(), "Processing 'list.txt'.\n");
}

TEST_F(ControlFileTest, RecordsFlagsBeforeFailing) {
  HostDisk disk;
  RunContext run(disk, out_);
  try {
    ReadControlFile(run, nullptr, true, true);
    FAIL() << "no failure";
  } catch (const MessageText& message) {
    EXPECT_EQ(message.Text(), "No input file specified");
  }
  EXPECT_TRUE(run.Settings.Quiet);
  EXPECT_TRUE(run.Settings.RecordPaths);
  try {
    ReadControlFile(run, "nothing.txt", false, false);
    FAIL() << "no failure";
  } catch (const MessageText& message) {
    EXPECT_EQ(message.Text(), "Could not open input file");
    EXPECT_EQ(message.Note(), "'nothing.txt': No such file or directory");
  }
  EXPECT_EQ(out_.str(), "");
}

TEST_F(ControlFileTest, ReadFailurePartWayIsAnError) {
  std::string names;
  for (int i = 0; i < 30000; ++i) names += "a ";
  dir_.Write("list.txt", names);
  HostDisk disk;
  testing::FaultyDisk faulty(disk);
  faulty.ReadFaults["list.txt"] = {0, {1000, true}};
  RunContext run(faulty, out_);
  try {
    ReadControlFile(run, "list.txt", true, false);
    FAIL() << "no failure";
  } catch (const MessageText& message) {
    EXPECT_EQ(message.Text(), "Could not read input file");
    EXPECT_EQ(message.Note(), "Input/output error");
  }
  EXPECT_EQ(run.Registry.Count, 500);  // the names before the failure remain
}

}  // namespace
}  // namespace baler
