// End-to-end checks that need more than a case file can say.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "tests/bale_check.h"
#include "tests/support/expected_output.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

std::string Repeated(const std::string& line, int times) {
  std::string text;
  for (int i = 0; i < times; ++i) text += line;
  return text;
}

// A name that ends in a separator names no file, whatever other names of
// its folder the list holds (the lookups' cache never changes the answer),
// so every bale file baler writes is one that unbale verify -n, given the
// same control file and options, calls sound. Random lists of existing,
// missing and separator-ended names, from a fixed seed (the same rounds on
// every run).
TEST(ProgramTest, EveryBaleFileBalerWritesVerifiesWithItsControlFile) {
  TempDir dir;
  for (const char* file : {"d/a.dat", "d/B.dat", "D/b.DAT", "e/c.dat", "e/sub/x.dat", "top.dat", "e/a.dat"}) {
    dir.WritePattern(file, 50 + std::string(file).size() * 17);
  }
  const std::vector<std::string> existing = {"d/a.dat",      "D/A.DAT",        "d\\b.dat", "D/B.DAT",
                                             "e/c.dat",      "E\\SUB\\X.DAT",  "top.dat",  "./top.dat",
                                             "d/../top.dat", "e/sub/../c.dat", "a.dat"};
  const std::vector<std::string> missing = {"d/none.dat", "none.dat", "e/sub/none", "x/y.dat"};
  const std::vector<std::string> folders = {"d/a.dat/", "d/", "e\\sub\\", "top.dat/", "D\\A.DAT\\", "d/a.dat//"};
  const std::vector<std::vector<std::string>> options = {{}, {"-s"}, {"-iE/"}, {"-s", "-iE/"}};
  std::mt19937 random(20270104);
  int packed = 0;
  int refused = 0;
  for (int round = 0; round < 60; ++round) {
    std::vector<std::string> names;
    if (round == 0) {
      names = {"d/a.dat/", "d/a.dat"};  // the separator-ended name first, then the file
    } else {
      const std::size_t count = 1 + random() % 6;
      for (std::size_t i = 0; i < count; ++i) {
        const unsigned kind = random() % 10;
        const std::vector<std::string>& pool = kind < 6 ? existing : kind < 8 ? folders : missing;
        names.push_back(pool[random() % pool.size()]);
      }
    }
    std::string list;
    for (const std::string& name : names) list += name + "\n";
    dir.Write("list.txt", list);
    const std::vector<std::string>& chosen = options[random() % options.size()];
    std::vector<std::string> args = chosen;
    args.insert(args.end(), {"-q", "list.txt", "out.bal"});
    std::filesystem::remove(dir.PathOf("out.bal"));
    const ProgramResult baler = RunProgramIn(dir.Path(), BALER_PROGRAM, args);
    SCOPED_TRACE("round " + std::to_string(round) + ": " + list);
    if (baler.ExitCode != 0) {
      ++refused;
      EXPECT_FALSE(dir.Exists("out.bal"));
      continue;
    }
    ++packed;
    std::vector<std::string> verify = {"verify", "-n", "list.txt", "out.bal"};
    verify.insert(verify.end(), chosen.begin(), chosen.end());
    const ProgramResult verified = RunProgramIn(dir.Path(), UNBALE_PROGRAM, verify);
    EXPECT_EQ(verified.ExitCode, 0) << verified.Err;
    EXPECT_NE(verified.Out.find(": sound"), std::string::npos) << verified.Out;
  }
  // Both kinds of list were met.
  EXPECT_GT(packed, 5);
  EXPECT_GT(refused, 5);
}

TEST(ProgramTest, AtMost16383Entries) {
  TempDir dir;
  dir.Write("a.dat", "a");
  dir.Write("full.txt", Repeated("a.dat\n", 16383));
  dir.Write("over.txt", Repeated("a.dat\n", 16384));
  dir.Write("old.bal", "old bale file");

  const ProgramResult over = RunProgramIn(dir.Path(), BALER_PROGRAM, {"-q", "over.txt", "old.bal"});
  EXPECT_EQ(over.ExitCode, 1);
  EXPECT_EQ(over.Out, "BALER bale file packer\n\nERROR: Too many source files (at most 16383).\n");
  EXPECT_EQ(dir.Read("old.bal"), "old bale file");

  const ProgramResult full = RunProgramIn(dir.Path(), BALER_PROGRAM, {"-q", "full.txt", "full.bal"});
  EXPECT_EQ(full.ExitCode, 0);
  EXPECT_EQ(full.Out,
            "BALER bale file packer\nCreated bale file 'full.bal'\nEmbedded objects = 16383\n"
            "Total file size = " +
                std::to_string(6 + 13 * 16383) + "\n");
  EXPECT_EQ(CheckBale(dir.Read("full.bal"), std::vector<std::string>(16383, "a")), "");

  // A dry run finds every name and says it once, with the count.
  const ProgramResult check = RunProgramIn(dir.Path(), BALER_PROGRAM, {"--check", "-q", "over.txt"});
  EXPECT_EQ(check.ExitCode, 1);
  EXPECT_EQ(check.Out, "BALER bale file packer\nChecked 'over.txt': 16,384 names, 1 error, 0 warnings\n");
  EXPECT_EQ(check.Err,
            "baler: error: Too many source files (at most 16383)\n"
            "baler: note: the control file holds 16,384 names\n");
}

// Thousands of warnings come to one line, its numbers with separators. With
// -s the folder makes A/F1.DAT and B/F1.DAT differ, yet the rotate-and-add
// hash still makes 792 of the 2,000 paths share IDs (as a separate
// implementation of the hash counts them): fewer, so the line says so.
TEST(ProgramTest, TheSummaryOfThousandsOfSharedIds) {
  TempDir dir;
  std::string names;
  for (int i = 0; i < 1000; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    dir.Write("a/" + name, "a");
    dir.Write("b/" + name, "b");
    names.append("a/").append(name).append(" b/").append(name).append("\n");
  }
  dir.Write("list.txt", names);
  const ProgramResult result = RunProgramIn(dir.Path(), BALER_PROGRAM, {"--check", "-q", "list.txt"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Out, "BALER bale file packer\nChecked 'list.txt': 2,000 names, 0 errors, 1,000 warnings\n");
  const std::string last = "baler: 1,000 IDs are shared by 2,000 files; with -s, 792 IDs would be shared\n";
  ASSERT_GE(result.Err.size(), last.size());
  EXPECT_EQ(result.Err.substr(result.Err.size() - last.size()), last);
  EXPECT_EQ(std::count(result.Err.begin(), result.Err.end(), '\n'), 1001);
}

// Run as another user, baler meets a control file and a source it may not
// read and a folder it may not write to: each note gives the system's
// reason.
TEST(ProgramTest, NotesSayPermissionDenied) {
#ifdef _WIN32
  GTEST_SKIP() << "posix-only: runs baler as another user with setpriv";
#else
  if (geteuid() != 0 || access("/usr/bin/setpriv", X_OK) != 0) {
    GTEST_SKIP() << "needs root and /usr/bin/setpriv to run baler as another user";
  }
  TempDir dir;
  ASSERT_EQ(chmod(dir.Path().c_str(), 0755), 0);
  dir.Write("locked.txt", "a.dat\n");
  dir.Write("list.txt", "secret.dat\n");
  dir.Write("secret.dat", "s");
  dir.Write("open.txt", "a.dat\n");
  dir.Write("a.dat", "a");
  ASSERT_EQ(chmod(dir.PathOf("locked.txt").c_str(), 0600), 0);
  ASSERT_EQ(chmod(dir.PathOf("secret.dat").c_str(), 0600), 0);
  ASSERT_EQ(mkdir(dir.PathOf("ro").c_str(), 0555), 0);
  const std::string usage = kExpectedUsage;
  const struct {
    std::vector<std::string> Args;
    std::string Out;
    std::string Err;
  } cases[] = {
      {{"-q", "locked.txt", "out.bal"},
       "\nERROR: Unable to open input file.\n" + usage,
       "baler: note: 'locked.txt': Permission denied\n"},
      {{"-q", "list.txt", "out.bal"},
       "\nERROR: Could not find source file 'SECRET.DAT'.\n",
       "baler: note: 'secret.dat': Permission denied; baler --check lists every missing name\n"},
      {{"-q", "open.txt", "ro/out.bal"},
       "\nERROR: Unable to open output file.\n",
       "baler: note: 'ro/out.bal': Permission denied\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", BALER_PROGRAM};
    args.insert(args.end(), c.Args.begin(), c.Args.end());
    const ProgramResult result = RunProgramIn(dir.Path(), "/usr/bin/setpriv", args);
    EXPECT_EQ(result.ExitCode, 1) << c.Args[1];
    EXPECT_EQ(result.Out, kExpectedBanner + c.Out) << c.Args[1];
    EXPECT_EQ(result.Err, c.Err) << c.Args[1];
  }
  EXPECT_EQ(dir.List("ro"), std::vector<std::string>{});
#endif
}

TEST(ProgramTest, ManyFilesInOneFolderNamedInAnotherCase) {
  TempDir dir;
  std::string names;
  std::vector<std::string> dataOrder;
  for (int i = 0; i < 2000; ++i) {
    const std::string name = "assets/tile" + std::to_string(i) + ".pcx";
    dir.WritePattern(name, static_cast<std::size_t>(i % 97));
    names += "ASSETS\\TILE" + std::to_string(i) + ".PCX\r\n";
    dataOrder.insert(dataOrder.begin(), dir.Read(name));
  }
  dir.Write("list.txt", names);
  const ProgramResult result = RunProgramIn(dir.Path(), BALER_PROGRAM, {"list.txt", "-q", "out.bal"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(CheckBale(dir.Read("out.bal"), dataOrder), "");
}

TEST(ProgramTest, TheSameRunUnderAnyOpenFileLimit) {
  TempDir dir;
  std::string names;
  std::vector<std::string> dataOrder;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "f" + std::to_string(i) + ".dat";
    dir.WritePattern(name, static_cast<std::size_t>(i == 150 ? 200000 : i * 13));
    names += name + "\n";
    dataOrder.insert(dataOrder.begin(), dir.Read(name));
  }
  dir.Write("list.txt", names);
  const ProgramResult plain = RunProgramIn(dir.Path(), BALER_PROGRAM, {"list.txt", "plain.bal"});
  ASSERT_EQ(plain.ExitCode, 0);
  EXPECT_EQ(CheckBale(dir.Read("plain.bal"), dataOrder), "");
  const std::string rows = plain.Out.substr(0, plain.Out.find("Created"));

#ifdef _WIN32
  GTEST_SKIP() << "posix-only: the limits are set with the shell's ulimit (Windows handles have none)";
#endif
  // A soft limit below the run's needs is raised; a hard one is not: 100
  // keeps some sources open and opens the others again, 20 keeps none open.
  for (const char* limit : {"-Sn 100", "-n 100", "-n 20"}) {
    const ProgramResult limited = RunProgramIn(
        dir.Path(), "/bin/sh",
        {"-c", std::string("ulimit ") + limit + " && exec \"$0\" \"$@\"", BALER_PROGRAM, "list.txt", "out.bal"});
    EXPECT_EQ(limited.ExitCode, 0) << limit;
    EXPECT_EQ(limited.Err, "") << limit;
    EXPECT_EQ(limited.Out.substr(0, limited.Out.find("Created")), rows) << limit;
    EXPECT_EQ(dir.Read("out.bal"), dir.Read("plain.bal")) << limit;
  }
}

// Sources opened again wait for a free descriptor instead of failing for
// want of one: under every hard limit from 8 up (where a run needs its three
// standard streams, the control file, a folder being listed, one source and
// the bale file), the run is the one under the normal limit, every time.
TEST(ProgramTest, TheSameBaleUnderEveryOpenFileLimitFromEightUp) {
#ifdef _WIN32
  GTEST_SKIP() << "posix-only: the limits are set with prlimit (Windows handles have none)";
#else
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  const struct {
    int Sources;
    std::vector<int> Limits;
    int Rounds;
  } cases[] = {
      // Some kept open and the others opened again, from 65 up.
      {2000, {8, 9, 10, 11, 12, 16, 24, 40, 64, 65, 66, 70, 100, 1000, 2063, 2064, 2065}, 3},
      {16383, {8, 9, 10, 64, 100, 16446, 16447}, 1},
  };
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's check of a vtable (built in with ASan here) takes a descriptor
  // (a pipe) and reports a false fault when none is free, as happens for a
  // moment under the smallest limits while the measuring threads hold
  // them: those limits are checked in the other builds.
  constexpr int kSmallest = 32;
#else
  constexpr int kSmallest = 8;
#endif
  for (const auto& c : cases) {
    TempDir dir;
    std::string names;
    for (int i = 0; i < c.Sources; ++i) {
      const std::string name = "f" + std::to_string(i) + ".dat";
      dir.WritePattern(name, static_cast<std::size_t>(i % 50 == 0 ? 70000 + i : i % 300));
      names += name + "\n";
    }
    dir.Write("list.txt", names);
    const ProgramResult normal = RunProgramIn(dir.Path(), BALER_PROGRAM, {"list.txt", "out.bal"});
    ASSERT_EQ(normal.ExitCode, 0) << normal.Out;
    ASSERT_EQ(normal.Err, "");
    const std::string bale = dir.Read("out.bal");
    for (const int limit : c.Limits) {
      if (limit < kSmallest) continue;
      for (int round = 0; round < c.Rounds; ++round) {
        const std::string nofile = "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
        const ProgramResult limited =
            RunProgramIn(dir.Path(), "/usr/bin/prlimit", {nofile, BALER_PROGRAM, "list.txt", "out.bal"});
        EXPECT_EQ(limited.ExitCode, 0) << c.Sources << " sources, limit " << limit;
        EXPECT_EQ(limited.Err, "") << c.Sources << " sources, limit " << limit;
        EXPECT_EQ(limited.Out, normal.Out) << c.Sources << " sources, limit " << limit;
        EXPECT_TRUE(dir.Read("out.bal") == bale) << c.Sources << " sources, limit " << limit;
      }
    }
  }
#endif
}

}  // namespace
}  // namespace baler::testing
