// unbale extract into a folder that takes names differing in case as one
// name, as NTFS, FAT or a case-folding ext4 folder does: a small FUSE file
// system (tests/support/casefold_fs.cpp) that folds a to z and the Latin-1
// letters of UTF-8 (é and É). Two entries never land on one file there. On
// Windows the same is checked on the host's own folders (tests/cases,
// unbale_extract.test).
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(CaseFoldingTargetTest, PosixOnly) {
  GTEST_SKIP() << "posix-only: a case-folding FUSE file system; Windows folders fold case themselves";
}

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

constexpr const char* kFusermount = "/usr/bin/fusermount3";

pid_t Start(const std::vector<std::string>& words) {
  std::vector<char*> argv;
  argv.reserve(words.size() + 1);
  for (const std::string& word : words) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_RDWR);
    dup2(null, 0);
    dup2(null, 1);
    dup2(null, 2);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

int WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

class CaseFoldingTargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
#ifndef CASEFOLD_FS
    GTEST_SKIP() << "libfuse3 was not found when the tests were built, so there is no case-folding file system";
#else
    if (access("/dev/fuse", R_OK | W_OK) != 0) GTEST_SKIP() << "/dev/fuse is not there to mount a FUSE file system";
    if (access(kFusermount, X_OK) != 0) GTEST_SKIP() << kFusermount << " is not there to unmount one";
    ASSERT_EQ(mkdir(dir_.PathOf("backing").c_str(), 0755), 0);
    ASSERT_EQ(mkdir(dir_.PathOf("mnt").c_str(), 0755), 0);
    struct stat folder {};
    ASSERT_EQ(stat(dir_.Path().c_str(), &folder), 0);
    helper_ = Start({CASEFOLD_FS, dir_.PathOf("backing"), dir_.PathOf("mnt"), "-f", "-s"});
    ASSERT_GT(helper_, 0);
    for (int tries = 0; tries < 500 && !mounted_; ++tries) {
      struct stat mount {};
      mounted_ = stat(dir_.PathOf("mnt").c_str(), &mount) == 0 && mount.st_dev != folder.st_dev;
      if (!mounted_) usleep(10000);
    }
    if (!mounted_) GTEST_SKIP() << "the FUSE file system did not mount (no permission to mount here?)";
#endif
  }
  void TearDown() override {
    if (helper_ <= 0) return;
    if (mounted_) {
      const int status = WaitFor(Start({kFusermount, "-u", dir_.PathOf("mnt")}));
      if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) umount2(dir_.PathOf("mnt").c_str(), MNT_DETACH);
    }
    kill(helper_, SIGTERM);  // ends it if the unmount did not
    WaitFor(helper_);
  }

  ProgramResult Run(const char* program, const std::vector<std::string>& args) {
    return RunProgramIn(dir_.Path(), program, args);
  }

  TempDir dir_;
  pid_t helper_ = -1;
  bool mounted_ = false;
};

// An entry named like another entry's fallback name: the fallback is upper
// case like every ID name, so the two are told apart before the first byte
// and both files land whole.
TEST_F(CaseFoldingTargetTest, AFallbackNameAndAnIdNameAreNumberedApart) {
  dir_.Write("X.DAT", "x");
  dir_.Write("82885D04.bin", "id name");
  dir_.Write("list.txt", "x.dat 82885d04.bin\n");
  dir_.Write("names.txt", "82885d04.bin\n");
  ASSERT_EQ(Run(BALER_PROGRAM, {"-q", "list.txt", "out.bal"}).ExitCode, 0);
  const ProgramResult result = Run(UNBALE_PROGRAM, {"extract", "out.bal", "-n", "names.txt", "-d", "mnt/out"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Out, "7        [978A9379] 82885D04.BIN\n1        [82885D04] 82885D04-1.BIN\n");
  EXPECT_EQ(dir_.List("mnt/out"), (std::vector<std::string>{"82885D04-1.BIN", "82885D04.BIN"}));
  EXPECT_EQ(dir_.Read("mnt/out/82885D04.BIN"), "id name");
  EXPECT_EQ(dir_.Read("mnt/out/82885D04-1.BIN"), "x");
}

// é.DAT and É.DAT are two names to the plan (only a to z have a case in ID
// names) but one file in this folder: whatever the flags, the second entry
// is refused when it would take the first one's place, never written over
// it nor skipped as if the file had been there.
TEST_F(CaseFoldingTargetTest, TwoEntriesNeverLandOnOneFile) {
  dir_.Write("a/\xC3\xA9.dat", "small e");
  dir_.Write("b/\xC3\x89.DAT", "capital E");
  dir_.Write("list.txt", "a\\\xC3\xA9.dat b\\\xC3\x89.DAT\n");
  ASSERT_EQ(Run(BALER_PROGRAM, {"-q", "list.txt", "out.bal"}).ExitCode, 0);
  for (const char* flag : {"-q", "-f", "-k"}) {
    SCOPED_TRACE(flag);
    const ProgramResult result =
        Run(UNBALE_PROGRAM, {"extract", "out.bal", "-n", "list.txt", "-q", flag, "-d", "mnt/out"});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Err,
              "unbale: mnt/out/\xC3\xA9.DAT is a file this run wrote, under a name the folder takes as the same (never "
              "overwritten)\n");
    EXPECT_EQ(dir_.List("mnt/out"), std::vector<std::string>{"\xC3\x89.DAT"});
    EXPECT_EQ(dir_.Read("mnt/out/\xC3\x89.DAT"), "capital E");
    ASSERT_EQ(unlink(dir_.PathOf("mnt/out/\xC3\x89.DAT").c_str()), 0);
  }
}

}  // namespace
}  // namespace baler::testing

#endif  // _WIN32
