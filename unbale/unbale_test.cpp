/*
 * Runs the whole tool in memory and checks its exit code and the exact text on both streams. A
 * hand-built bale file and a control file sit on a memory disk, and a fault-injecting disk wrapped
 * around it carries each run, so a test can make one chosen open or read fail. Tests set files and
 * faults first, then run. The fixture's streams keep their text between runs, so a second run in
 * one test takes a fresh error stream.
 */
#include "unbale/unbale.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>

#include "tests/support/faulty_disk.h"
#include "tests/support/memory_disk.h"
#include "tool/run_tool.h"

namespace baler {
namespace {

using testing::FaultyDisk;
using testing::MemoryDisk;

// The worked example: LOGO.PCX, HELP.TXT, MAP.DAT in data order.
std::string WorkedExample() {
  // Numbers are little-endian: 3 entries, then 0x141 = 321 data bytes, which is 16 + 5 + 300. The
  // explicit lengths keep the NUL bytes, at which a plain literal would end.
  std::string bytes("\x03\x00\x41\x01\x00\x00", 6);
  // Each index row is ID, offset, size. The rows ascend by ID as a signed number, so F4F0DEBE and
  // F6D1EEC6 (negative) precede 5CF4C3DE, though HELP.TXT's data starts at 16, after LOGO.PCX's.
  bytes += std::string("\xBE\xDE\xF0\xF4\x10\x00\x00\x00\x05\x00\x00\x00", 12);
  bytes += std::string("\xC6\xEE\xD1\xF6\x00\x00\x00\x00\x10\x00\x00\x00", 12);
  bytes += std::string("\xDE\xC3\xF4\x5C\x15\x00\x00\x00\x2C\x01\x00\x00", 12);
  return bytes + std::string(16, 'L') + "Help!" + std::string(300, 'M');
}

class UnbaleRunTest : public ::testing::Test {
 protected:
  UnbaleRunTest() : faulty_(disk_) {
    disk_.OnlyHeldFiles = true;
    disk_.Files["game.bal"] = WorkedExample();
    // The names run opposite to data order, so listings that start with LOGO.PCX show that the
    // order is not simply copied from here.
    disk_.Files["list.txt"] = "map.dat help.txt logo.pcx";
  }
  int Run(const std::vector<std::string>& args) { return RunUnbale(args, faulty_, out_, err_); }

  MemoryDisk disk_;
  // Holds on to disk_, so it must stay declared after it: members are built in declaration order.
  FaultyDisk faulty_;
  std::ostringstream out_;
  std::ostringstream err_;
};

TEST_F(UnbaleRunTest, ReadsThroughTheDisk) {
  EXPECT_EQ(Run({"unbale", "list", "game.bal", "-n", "list.txt"}), kExitSuccess);
  EXPECT_EQ(out_.str(),
            "size        CRC       Filename\n"
            "----------  --------  -------------------------\n"
            "16         [F6D1EEC6] LOGO.PCX\n"
            "5          [F4F0DEBE] HELP.TXT\n"
            "300        [5CF4C3DE] MAP.DAT\n");
  EXPECT_EQ(err_.str(), "");
}

TEST_F(UnbaleRunTest, ExhaustedMemoryEndsTheRunAbnormally) {
  faulty_.BeforeOpen = [](const std::string& name, int) {
    // Strikes only once the bale file has been opened; the exception must pass through
    // RunUnbaleCommand, which rethrows it instead of reporting a line.
    if (name == "list.txt") throw std::bad_alloc();
  };
  EXPECT_EQ(Run({"unbale", "list", "game.bal", "-n", "list.txt"}), kExitAbnormal);
  EXPECT_EQ(out_.str(), "");
  EXPECT_EQ(err_.str(), "Abnormal program termination\n");
}

TEST_F(UnbaleRunTest, NamesReportsASourceWhoseReadFailsAndKeepsWhatCameBefore) {
  disk_.Files["game.exe"] = "help.txt map.dat";
  faulty_.ReadFaults["game.exe"] = {0, {10, true}};
  EXPECT_EQ(Run({"unbale", "names", "game.bal", "game.exe"}), kExitError);
  // map.dat is lost to the failed read, yet the name found earlier and the summary are still
  // printed.
  EXPECT_EQ(out_.str(),
            "F4F0DEBE  HELP.TXT  (from game.exe, offset 0)\n"
            "1 of 3 entries named, 1 candidate tried\n");
  EXPECT_EQ(err_.str(), "unbale: game.exe: cannot read: Input/output error\n");
}

TEST_F(UnbaleRunTest, TheControlFileComesFromStandardInputAndAFailedReadSaysWhy) {
  disk_.StandardInput = "map.dat help.txt\r\nlogo.pcx";
  EXPECT_EQ(Run({"unbale", "list", "game.bal", "-n", "-", "--format=tsv"}), kExitSuccess);
  EXPECT_EQ(out_.str(),
            "id\toffset\tsize\tidname\tname\n"
            "F6D1EEC6\t0\t16\tLOGO.PCX\tlogo.pcx\n"
            "F4F0DEBE\t16\t5\tHELP.TXT\thelp.txt\n"
            "5CF4C3DE\t21\t300\tMAP.DAT\tmap.dat\n");
  EXPECT_EQ(err_.str(), "");
  faulty_.ReadFaults["list.txt"] = {0, {4, true}};
  std::ostringstream err;
  EXPECT_EQ(RunUnbale({"unbale", "extract", "game.bal", "-n", "list.txt"}, faulty_, out_, err), kExitError);
  EXPECT_EQ(err.str(), "unbale: cannot read control file 'list.txt': Input/output error\n");
}

TEST_F(UnbaleRunTest, AFailedStandardOutputIsAnError) {
  // The stream stays bad for all three runs below.
  out_.setstate(std::ios::badbit);
  EXPECT_EQ(Run({"unbale", "cat", "game.bal", "help.txt"}), kExitError);
  EXPECT_EQ(err_.str(), "unbale: write error: Input/output error\n");
  std::ostringstream err;
  EXPECT_EQ(RunUnbale({"unbale", "list", "game.bal"}, faulty_, out_, err), kExitError);
  EXPECT_EQ(err.str(), "unbale: write error: Input/output error\n");
  // diff keeps 1 for "they differ": its trouble is 2.
  std::ostringstream diffErr;
  // A file compared with itself has no differences, so the code can only come from the failed
  // output.
  EXPECT_EQ(RunUnbale({"unbale", "diff", "game.bal", "game.bal"}, faulty_, out_, diffErr), kExitTrouble);
  EXPECT_EQ(diffErr.str(), "unbale: write error: Input/output error\n");
}

TEST_F(UnbaleRunTest, ErrorsOfEveryLibraryBecomeOneLine) {
  // The header and three rows need 6 + 3 * 12 = 42 bytes, so 40 cuts into the last row.
  disk_.Files["cut.bal"] = WorkedExample().substr(0, 40);
  disk_.Files["gone.txt"] = "none.txt";
  // A bare -e or -i reaches the packer's reader with an empty value; in the last case help.txt is
  // therefore a NAME, not the path.
  const struct {
    std::vector<std::string> Args;
    std::string Err;
  } cases[] = {
      {{"unbale", "list", "none.bal"}, "unbale: none.bal: cannot open: No such file or directory\n"},
      {{"unbale", "list", "cut.bal"}, "unbale: cut.bal: truncated index: 3 entries need 42 bytes, the file has 40\n"},
      {{"unbale", "list", "game.bal", "-e"},
       "unbale: no source extension specified (write the pair right after -e, as in -ebmp=pcx)\n"},
      {{"unbale", "list", "game.bal", "-n", "none.txt"},
       "unbale: cannot open control file 'none.txt': No such file or directory\n"},
      {{"unbale", "lst", "game.bal"}, "unbale: unknown command 'lst' (try 'unbale --help')\n"},
      // The packer's messages in unbale's style, with what unbale adds.
      {{"unbale", "verify", "game.bal", "-n", "gone.txt"},
       "unbale: could not find source file 'NONE.TXT'\n"},  // the memory disk gives no reason
      {{"unbale", "find", "game.bal", "-i", "help.txt"},
       "unbale: no path specified (write the path right after -i, as in -iassets)\n"},
  };
  for (const auto& c : cases) {
    std::ostringstream out;
    std::ostringstream err;
    // One exit code fits every case because none runs diff; the expected message identifies a
    // failing case.
    EXPECT_EQ(RunUnbale(c.Args, faulty_, out, err), kExitError) << c.Err;
    EXPECT_EQ(err.str(), c.Err);
  }
}

}  // namespace
}  // namespace baler
