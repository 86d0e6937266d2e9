#include "packer/bale_writer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "dosfs/posix_disk.h"
#include "packer/control_file.h"
#include "packer/data_class.h"
#include "packer/messages.h"
#include "packer/run_context.h"
#include "tests/support/faulty_disk.h"
#include "tests/support/memory_disk.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::FaultyDisk;
using testing::IoEvent;
using testing::TempDir;

TEST(CompareIdsTest, SignedOrder) {
  const struct {
    uint32_t A, B;
    int Expected;
  } cases[] = {
      {0, 0, 0},
      {1, 2, -1},
      {2, 1, 1},
      {0x80000000u, 0x7FFFFFFFu, -1},  // the most negative before the greatest positive
      {0xFFFFFFFFu, 0, -1},
      {0x5CF4C3DEu, 0xF4F0DEBEu, 1},
      {0x80000000u, 0x80000000u, 0},
  };
  for (const auto& c : cases) {
    testing::MemoryDisk disk;
    disk.Files["X"] = "";
    std::ostringstream out;
    RunContext run(disk, out);
    DataClass* a = new DataClass(run, "x");
    DataClass* b = new DataClass(run, "x");
    a->ID = static_cast<int32_t>(c.A);
    b->ID = static_cast<int32_t>(c.B);
    EXPECT_EQ(CompareIds(&a, &b), c.Expected) << std::hex << c.A << " vs " << c.B;
  }
}

class BaleWriterTest : public ::testing::Test {
 protected:
  BaleWriterTest() : here_(dir_.Path()), faulty_(disk_), run_(faulty_, out_) {}

  // Reads `names` as a control file and writes "out.bal"; returns the
  // message of a failure, or "".
  std::string Pack(const std::string& names, bool quiet = true) {
    dir_.Write("list.txt", names);
    try {
      ReadControlFile(run_, "list.txt", quiet, false);
      WriteBaleFile(run_, "out.bal");
    } catch (const MessageText& message) {
      return message.Text();
    }
    return "";
  }

  std::vector<IoEvent> EventsOf(const std::string& name) const {
    std::vector<IoEvent> events;
    for (const IoEvent& e : faulty_.Events) {
      if (e.Name == name) events.push_back(e);
    }
    return events;
  }

  TempDir dir_;
  CurrentDirectory here_;
  PosixDisk disk_;
  FaultyDisk faulty_;
  std::ostringstream out_;
  RunContext run_;
};

TEST_F(BaleWriterTest, CopiesThroughTheBufferInPiecesOfAtMost30720Bytes) {
  dir_.WritePattern("big.dat", 70000);
  dir_.Write("empty.dat", "");
  ASSERT_EQ(Pack("big.dat empty.dat"), "");
  EXPECT_EQ(EventsOf("BIG.DAT"),
            (std::vector<IoEvent>{{'R', "BIG.DAT", 30720}, {'R', "BIG.DAT", 30720}, {'R', "BIG.DAT", 8560}}));
  EXPECT_TRUE(EventsOf("EMPTY.DAT").empty());  // opened and closed, never read
  EXPECT_EQ(
      EventsOf("out.bal"),
      (std::vector<IoEvent>{
          {'W', "out.bal", 6 + 2 * 12}, {'W', "out.bal", 30720}, {'W', "out.bal", 30720}, {'W', "out.bal", 8560}}));
  EXPECT_EQ(run_.TotalSize, 6 + 2 * 12 + 70000);
  EXPECT_EQ(dir_.Read("out.bal").substr(30), dir_.Read("big.dat"));
}

TEST_F(BaleWriterTest, LargeIndexIsWrittenInBufferSizedPieces) {
  dir_.Write("one", "1");
  std::string names;
  for (int i = 0; i < 3000; ++i) names += "one\n";
  ASSERT_EQ(Pack(names), "");
  const std::vector<IoEvent> writes = EventsOf("out.bal");
  std::size_t total = 0;
  for (const IoEvent& e : writes) {
    EXPECT_LE(e.Size, static_cast<std::size_t>(kCopyBufferSize));
    total += e.Size;
  }
  EXPECT_EQ(total, 6u + 12u * 3000 + 3000);
  EXPECT_EQ(dir_.Read("out.bal").size(), total);
}

TEST_F(BaleWriterTest, NoEntriesWritesNothing) {
  dir_.Write("out.bal", "untouched");
  ASSERT_EQ(Pack(" \n"), "");
  EXPECT_EQ(dir_.Read("out.bal"), "untouched");
  EXPECT_TRUE(faulty_.Events.empty());
  EXPECT_EQ(run_.TotalSize, 0);
}

TEST_F(BaleWriterTest, MissingOutputFilename) {
  dir_.Write("a", "a");
  dir_.Write("list.txt", "a");
  ReadControlFile(run_, "list.txt", true, false);
  try {
    WriteBaleFile(run_, nullptr);
    FAIL() << "no failure";
  } catch (const MessageText& message) {
    EXPECT_EQ(message.Text(), "Missing output filename");
  }
}

TEST_F(BaleWriterTest, SourceRemovedBeforeItsCopy) {
  dir_.WritePattern("gone.dat", 100);
  dir_.WritePattern("kept.dat", 10);
  faulty_.BeforeOpen = [&](const std::string& name, int earlier) {
    if (name == "GONE.DAT" && earlier == 1) unlink(dir_.PathOf("gone.dat").c_str());
  };
  EXPECT_EQ(Pack("gone.dat kept.dat"), "Could not reopen source file 'GONE.DAT'");
  EXPECT_TRUE(EventsOf("GONE.DAT").empty());
  EXPECT_EQ(dir_.Read("kept.dat"), testing::PatternBytes("kept.dat", 10));
}

TEST_F(BaleWriterTest, SourceThatShrankOrFailsStopsTheRun) {
  const struct {
    testing::ReadFault Fault;
    std::string Message;
  } cases[] = {
      {{40000, false}, "Source file 'SHRINKS.DAT' is shorter than when it was measured"},
      {{0, false}, "Source file 'SHRINKS.DAT' is shorter than when it was measured"},
      {{30720, true}, "Could not read source file 'SHRINKS.DAT'"},
  };
  for (const auto& c : cases) {
    TempDir dir;
    CurrentDirectory here(dir.Path());
    dir.WritePattern("shrinks.dat", 70000);
    dir.WritePattern("after.dat", 10);
    PosixDisk disk;
    FaultyDisk faulty(disk);
    faulty.ReadFaults["SHRINKS.DAT"] = {1, c.Fault};
    std::ostringstream out;
    RunContext run(faulty, out);
    dir.Write("list.txt", "after.dat shrinks.dat");
    ReadControlFile(run, "list.txt", true, false);
    try {
      WriteBaleFile(run, "out.bal");
      ADD_FAILURE() << "no failure";
    } catch (const MessageText& message) {
      EXPECT_EQ(message.Text(), c.Message);
    }
    // Nothing was written beyond what the source delivered.
    EXPECT_EQ(dir.Read("out.bal").size(), 6u + 24 + static_cast<std::size_t>(c.Fault.Deliver));
  }
}

TEST_F(BaleWriterTest, GrownSourceCopiesItsMeasuredSize) {
  dir_.WritePattern("grows.dat", 50);
  faulty_.BeforeOpen = [&](const std::string& name, int earlier) {
    if (name == "GROWS.DAT" && earlier == 1) dir_.WritePattern("grows.dat", 90);
  };
  ASSERT_EQ(Pack("grows.dat"), "");
  EXPECT_EQ(dir_.Read("out.bal").substr(18), testing::PatternBytes("grows.dat", 90).substr(0, 50));
}

TEST_F(BaleWriterTest, QuietWritesTheSameBytesWithoutListing) {
  dir_.WritePattern("a.dat", 5);
  dir_.WritePattern("b.dat", 7);
  ASSERT_EQ(Pack("a.dat b.dat", false), "");
  const std::string loud = dir_.Read("out.bal");
  EXPECT_EQ(out_.str(),
            "Processing 'list.txt'.\n"
            "size      CRC       Filename\n"
            "------    --------  -------------------------\n"
            "7        [82885CD8] B.DAT\n"
            "5        [82885CD6] A.DAT\n");

  TempDir dir;
  CurrentDirectory here(dir.Path());
  dir.WritePattern("a.dat", 5);
  dir.WritePattern("b.dat", 7);
  dir.Write("list.txt", "a.dat b.dat");
  PosixDisk disk;
  std::ostringstream out;
  RunContext quiet(disk, out);
  ReadControlFile(quiet, "list.txt", true, false);
  WriteBaleFile(quiet, "out.bal");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(dir.Read("out.bal"), loud);
}

}  // namespace
}  // namespace baler
