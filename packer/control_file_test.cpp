#include "packer/control_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "balefile/format.h"
#include "dosfs/host_disk.h"
#include "packer/control_names.h"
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
  std::vector<std::string> Read(const std::string& contents, bool quiet = true, bool nulSeparated = false) {
    dir_.Write("list.txt", contents);
    HostDisk disk;
    RunContext run(disk, out_);
    run.Settings.NulSeparated = nulSeparated;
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

  // here_ is built from dir_.Path(), so dir_ must be declared first; destruction runs in reverse,
  // so here_ goes before dir_.
  TempDir dir_;
  CurrentDirectory here_;
  std::ostringstream out_;
};

TEST_F(ControlFileTest, ReadingRules) {
  using Names = std::vector<std::string>;
  using namespace std::string_literals;
  // Literals are split after \x1A because the hex escape would take the following a and b as
  // digits too. The s suffix keeps the bytes behind an embedded \0, where a plain literal would
  // end.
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
    // With pad 65535 the a is the last byte of the first piece and the b the first of the second,
    // so the name is joined from both.
    EXPECT_EQ(Read(std::string(pad, '\n') + "ab c"), (Names{"AB", "C"})) << pad;
    // The NUL stands at pad + 1: pad 65534 makes it the last byte of the first piece, and the rest
    // of the run must still be skipped in the second.
    EXPECT_EQ(Read(std::string(pad, ' ') + "a\0bc ab"s), (Names{"A", "AB"})) << pad;
  }
}

// The longest name that is looked for is 4,096 bytes, its bytes after a NUL
// counted; a longer one ends the reading where it stands, even across the
// pieces the file is read in and in a list separated by NUL bytes.
TEST_F(ControlFileTest, NameLongerThanAPathEndsTheReading) {
  using Names = std::vector<std::string>;
  using namespace std::string_literals;
  const std::string cut = "error: Could not find source file '" + std::string(80, 'X') + "'";
  EXPECT_EQ(Read("a " + std::string(4096, 'x')),
            (Names{"A", "error: Could not find source file '" + std::string(4096, 'X') + "'"}));
  EXPECT_EQ(Read("a " + std::string(4097, 'x') + " b"), (Names{"A", cut}));
  EXPECT_EQ(Read("a " + std::string(4090, 'x') + "\0"s + std::string(5, 'y') + " b"),
            (Names{"A", cut.substr(0, 35) + std::string(4090, 'X') + "'"}));
  EXPECT_EQ(Read("a " + std::string(4090, 'x') + "\0"s + std::string(6, 'y') + " b"), (Names{"A", cut}));
  EXPECT_EQ(Read(std::string(65530, ' ') + std::string(5000, 'x') + " a"), (Names{cut}));
}

TEST_F(ControlFileTest, NulSeparatedNames) {
  using Names = std::vector<std::string>;
  using namespace std::string_literals;
  for (const char* name : {"a b", " a"}) dir_.WritePattern(name, 1);
  // A line feed belongs to the name too (no such file: Windows takes none).
  EXPECT_EQ(Read("a b\0\0 a\0ab\0a\nb"s, true, true),
            (Names{"A B", " A", "AB", "error: Could not find source file 'A\nB'"}));
  EXPECT_EQ(Read("a\0\x1A"
                 "b"s,
                 true, true),
            (Names{"A"}));  // text mode: Ctrl-Z ends the file
  EXPECT_EQ(Read("a\0"s + std::string(4097, 'x') + "\0b"s, true, true),
            (Names{"A", "error: Could not find source file '" + std::string(80, 'X') + "'"}));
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

// Each failure says its kind, which code tells failures apart by (a dry run
// counts the names beyond the limit by it), whatever its text.
TEST_F(ControlFileTest, EachFailureCarriesItsKind) {
  std::filesystem::resize_file(dir_.PathOf("b"), kMaxBaleFileSize + 1);  // sparse
  std::string beyondLimit;
  for (int i = 0; i <= kMaxEntries; ++i) beyondLimit += "a\n";
  const struct {
    const char* Name;  // of the control file
    std::string Contents;
    bool FailedRead;
    MessageKind Expected;
  } cases[] = {
      {nullptr, "", false, MessageKind::Argument},
      {"nothing.txt", "", false, MessageKind::Open},
      {"list.txt", "a missing", false, MessageKind::Open},
      {"list.txt", "a " + std::string(kMaxListedName + 1, 'x'), false, MessageKind::Open},
      {"list.txt", "a b", false, MessageKind::TooLarge},
      {"list.txt", beyondLimit, false, MessageKind::TooManySources},
      {"list.txt", "a c", true, MessageKind::Read},
  };
  for (const auto& c : cases) {
    dir_.Write("list.txt", c.Contents);
    HostDisk disk;
    testing::FaultyDisk faulty(disk);
    if (c.FailedRead) faulty.ReadFaults["list.txt"] = {0, {1, true}};
    RunContext run(faulty, out_);
    try {
      ReadControlFile(run, c.Name, true, false);
      ADD_FAILURE() << "no failure: " << c.Contents.substr(0, 20);
    } catch (const MessageText& failure) {
      EXPECT_EQ(failure.Kind(), c.Expected) << failure.Text();
    }
  }
}

}  // namespace
}  // namespace baler
