// unbale against bale files that baler wrote: round trips, listings,
// verification, lookup, and the rules extraction keeps.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

ProgramResult Unbale(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgramIn(dir.Path(), UNBALE_PROGRAM, args);
}

ProgramResult Baler(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgramIn(dir.Path(), BALER_PROGRAM, args);
}

class WorkedExample : public ::testing::Test {
 protected:
  WorkedExample() {
    dir_.WritePattern("MAP.DAT", 300);
    dir_.WritePattern("HELP.TXT", 5);
    dir_.WritePattern("LOGO.PCX", 16);
    dir_.Write("list.txt", "MAP.DAT\nHELP.TXT\nLOGO.PCX\n");
    EXPECT_EQ(Baler(dir_, {"-q", "list.txt", "out.bal"}).ExitCode, 0);
  }
  TempDir dir_;
};

TEST_F(WorkedExample, ExtractRoundTrip) {
  const ProgramResult result = Unbale(dir_, {"extract", "out.bal", "-d", "files", "-n", "list.txt"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out,
            "16       [F6D1EEC6] LOGO.PCX\n"
            "5        [F4F0DEBE] HELP.TXT\n"
            "300      [5CF4C3DE] MAP.DAT\n");
  for (const char* name : {"MAP.DAT", "HELP.TXT", "LOGO.PCX"}) {
    EXPECT_EQ(dir_.Read(std::string("files/") + name), dir_.Read(name)) << name;
  }
}

TEST_F(WorkedExample, ExtractWithoutNamesUsesIds) {
  const ProgramResult result = Unbale(dir_, {"extract", "out.bal", "-d", "ids"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(dir_.Read("ids/5CF4C3DE.bin"), dir_.Read("MAP.DAT"));
  EXPECT_EQ(dir_.Read("ids/F4F0DEBE.bin"), dir_.Read("HELP.TXT"));
}

TEST_F(WorkedExample, ExtractNeverOverwritesUnlessForcedAndNeverFollowsALink) {
  ASSERT_EQ(Unbale(dir_, {"extract", "out.bal", "-d", "x", "-n", "list.txt"}).ExitCode, 0);
  const ProgramResult again = Unbale(dir_, {"extract", "out.bal", "-d", "x", "-n", "list.txt"});
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_EQ(again.Err, "unbale: x/LOGO.PCX exists (-f overwrites it)\n");
  dir_.Write("x/HELP.TXT", "changed");
  EXPECT_EQ(Unbale(dir_, {"extract", "out.bal", "-d", "x", "-n", "list.txt", "-f"}).ExitCode, 0);
  EXPECT_EQ(dir_.Read("x/HELP.TXT"), dir_.Read("HELP.TXT"));

  dir_.Write("outside.txt", "keep me");
  ASSERT_EQ(unlink(dir_.PathOf("x/MAP.DAT").c_str()), 0);
  ASSERT_EQ(symlink("../outside.txt", dir_.PathOf("x/MAP.DAT").c_str()), 0);
  const ProgramResult linked = Unbale(dir_, {"extract", "out.bal", "-d", "x", "-n", "list.txt", "-f"});
  EXPECT_EQ(linked.ExitCode, 1);
  EXPECT_EQ(linked.Err.rfind("unbale: cannot create x/MAP.DAT", 0), 0u) << linked.Err;
  EXPECT_EQ(dir_.Read("outside.txt"), "keep me");
}

TEST_F(WorkedExample, ListInFileOrderAndInDataOrderWithNames) {
  const ProgramResult plain = Unbale(dir_, {"list", "out.bal"});
  EXPECT_EQ(plain.ExitCode, 0);
  EXPECT_EQ(plain.Out,
            "CRC         offset    size\n"
            "----------  --------  --------\n"
            "[F4F0DEBE]  16        5\n"
            "[F6D1EEC6]  0         16\n"
            "[5CF4C3DE]  21        300\n");
  dir_.Write("some.txt", "help.txt");
  const ProgramResult named = Unbale(dir_, {"list", "out.bal", "-n", "some.txt"});
  EXPECT_EQ(named.ExitCode, 0);
  EXPECT_EQ(named.Out,
            "size      CRC       Filename\n"
            "------    --------  -------------------------\n"
            "16       [F6D1EEC6] -\n"
            "5        [F4F0DEBE] HELP.TXT\n"
            "300      [5CF4C3DE] -\n");
}

TEST_F(WorkedExample, FindByName) {
  const ProgramResult found = Unbale(dir_, {"find", "out.bal", "map.dat", "c:\\game\\logo.bmp", "-ebmp=pcx"});
  EXPECT_EQ(found.ExitCode, 0) << found.Err;
  EXPECT_EQ(found.Out,
            "CRC         offset    size      Filename\n"
            "----------  --------  --------  -------------------------\n"
            "[5CF4C3DE]  21        300       MAP.DAT\n"
            "[F6D1EEC6]  0         16        LOGO.PCX\n");
  const ProgramResult missing = Unbale(dir_, {"find", "out.bal", "none.dat"});
  EXPECT_EQ(missing.ExitCode, 1);
  EXPECT_EQ(missing.Err, "unbale: no entry for 'none.dat' (ID DEDDE2CA)\n");
}

TEST_F(WorkedExample, VerifyLayoutAndContents) {
  const ProgramResult sound = Unbale(dir_, {"verify", "out.bal", "-n", "list.txt"});
  EXPECT_EQ(sound.ExitCode, 0) << sound.Err;
  EXPECT_EQ(sound.Out,
            "out.bal: 3 entries, 321 bytes of data: sound, every file of list.txt packed with the same bytes\n");

  dir_.Write("HELP.TXT", "Help?");
  const ProgramResult changed = Unbale(dir_, {"verify", "out.bal", "-n", "list.txt"});
  EXPECT_EQ(changed.ExitCode, 1);
  EXPECT_EQ(changed.Err, "unbale: 'HELP.TXT' differs from its entry\n");

  std::string bytes = dir_.Read("out.bal");
  dir_.Write("cut.bal", bytes.substr(0, 40));
  const ProgramResult cut = Unbale(dir_, {"verify", "cut.bal"});
  EXPECT_EQ(cut.ExitCode, 1);
  EXPECT_EQ(cut.Err, "unbale: cut.bal: truncated index: 3 entries need 42 bytes, the file has 40\n");
  EXPECT_EQ(cut.Out, "");
}

TEST(UnbaleTest, UsageAndErrors) {
  TempDir dir;
  const ProgramResult help = Unbale(dir, {"--help"});
  EXPECT_EQ(help.ExitCode, 0);
  EXPECT_EQ(help.Out.rfind("usage: unbale list FILE", 0), 0u);
  const struct {
    std::vector<std::string> Args;
    std::string Err;
  } cases[] = {
      {{}, "unbale: no command given (try 'unbale --help')\n"},
      {{"pack", "x"}, "unbale: unknown command 'pack' (try 'unbale --help')\n"},
      {{"list"}, "unbale: no bale file given\n"},
      {{"list", "missing.bal"}, "unbale: missing.bal: cannot open: No such file or directory\n"},
      {{"find", "x.bal"}, "unbale: find needs at least one NAME\n"},
      {{"extract", "x.bal", "-d"}, "unbale: option -d needs a value\n"},
      {{"list", "x.bal", "-z"}, "unbale: unknown option -z for list\n"},
      {{"list", "x.bal", "-ebmp"}, "unbale: No target extension specified\n"},
  };
  for (const auto& c : cases) {
    const ProgramResult result = Unbale(dir, c.Args);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err, c.Err);
    EXPECT_EQ(result.Out, "");
  }
}

TEST(UnbaleTest, RoundTripOfAGeneratedTree) {
  TempDir dir;
  std::string list;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    const std::string path = "tree/d" + std::to_string(i % 7) + "/Sub/file" + std::to_string(i) + ".dat";
    dir.WritePattern(path, static_cast<std::size_t>((i * 7919) % 9000));
    names.push_back(path);
    list += "TREE\\D" + std::to_string(i % 7) + "\\SUB\\FILE" + std::to_string(i) + ".DAT\r\n";
  }
  list += "tree/d0/sub/file0.dat\n";  // a name twice
  dir.Write("list.txt", list);
  ASSERT_EQ(Baler(dir, {"list.txt", "tree.bal", "-q", "-s"}).ExitCode, 0);
  const ProgramResult verify = Unbale(dir, {"verify", "tree.bal", "-n", "list.txt", "-s"});
  EXPECT_EQ(verify.ExitCode, 0) << verify.Err;
  const ProgramResult extract = Unbale(dir, {"extract", "tree.bal", "-d", "out", "-n", "list.txt", "-s"});
  ASSERT_EQ(extract.ExitCode, 0) << extract.Err;
  for (int i = 0; i < 300; ++i) {
    EXPECT_EQ(dir.Read("out/FILE" + std::to_string(i) + ".DAT"), dir.Read(names[i])) << names[i];
  }
  // The second copy of the name given twice goes under its ID.
  EXPECT_NE(extract.Out.find(".bin\n"), std::string::npos);
}

}  // namespace
}  // namespace baler::testing
