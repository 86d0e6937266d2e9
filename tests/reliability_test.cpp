// Faults provoked for real against the built baler: short sources, a full
// disk, signals in the middle of a run, two runs at once, closed and failing
// standard output, pipes as sources and as control files. Whatever happens,
// an existing bale file holds its old bytes or the new ones, whole, and no
// temporary file is left behind.
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(ReliabilityTest, PosixOnly) {
  GTEST_SKIP() << "posix-only: these faults are provoked with tmpfs mounts, signals, fork and FIFOs";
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

// A started program whose descriptors 0 to 2 the test chooses: -2 closed,
// -1 /dev/null, else that descriptor.
class Child {
 public:
  Child(const std::string& folder, const std::vector<std::string>& args, int in, int out, int err) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(BALER_PROGRAM));
    for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    pid_ = fork();
    if (pid_ == 0) {
      const int wanted[3] = {in, out, err};
      int moved[3];
      for (int fd = 0; fd < 3; ++fd) moved[fd] = wanted[fd] >= 0 ? dup(wanted[fd]) : wanted[fd];
      for (int fd = 0; fd < 3; ++fd) {
        if (moved[fd] == -2) {
          close(fd);
        } else if (moved[fd] == -1) {
          const int null = open("/dev/null", O_RDWR);
          dup2(null, fd);
          close(null);
        } else {
          dup2(moved[fd], fd);
        }
      }
      for (int fd = 3; fd < 64; ++fd) close(fd);
      // Whatever the test runner ignores, the program starts as from a shell.
      for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE}) ::signal(signal, SIG_DFL);
      if (chdir(folder.c_str()) != 0) _exit(127);
      execv(BALER_PROGRAM, argv.data());
      _exit(127);
    }
  }
  ~Child() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGKILL);
      Wait();
    }
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  pid_t Pid() const { return pid_; }
  // The wait status.
  int Wait() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
    return status;
  }

 private:
  pid_t pid_ = -1;
  bool reaped_ = false;
};

std::string Slurp(int fd) {
  std::string bytes;
  char buffer[4096];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

class ReliabilityTest : public ::testing::Test {
 protected:
  ReliabilityTest() {
    dir_.WritePattern("a.dat", 3000);
    dir_.WritePattern("b.dat", 500);
    dir_.Write("list.txt", "a.dat b.dat\n");
    // The previous bale file, which no failure may change.
    EXPECT_EQ(Run({"-q", "list.txt", "old.bal"}).ExitCode, 0);
    old_ = dir_.Read("old.bal");
  }
  ProgramResult Run(const std::vector<std::string>& args) { return RunProgramIn(dir_.Path(), BALER_PROGRAM, args); }
  // The old bale file is as it was, and the folder holds nothing new.
  void ExpectUntouched(const std::vector<std::string>& also = {}) {
    EXPECT_EQ(dir_.Read("old.bal"), old_);
    std::vector<std::string> names = {"a.dat", "b.dat", "list.txt", "old.bal"};
    names.insert(names.end(), also.begin(), also.end());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(dir_.List(), names);
  }

  TempDir dir_;
  std::string old_;
};

TEST_F(ReliabilityTest, ASourceShorterThanMeasuredLeavesTheOldFile) {
  const char* shrinks = "/sys/kernel/mm/transparent_hugepage/enabled";
  struct stat info {};
  if (stat(shrinks, &info) != 0 || info.st_size <= 1024) GTEST_SKIP() << shrinks << " is not there to read";
  dir_.Write("short.txt", std::string("a.dat \\sys\\kernel\\mm\\transparent_hugepage\\enabled\n"));
  const ProgramResult result = Run({"-q", "short.txt", "old.bal"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(
      result.Out,
      "BALER bale file packer\n\nERROR: Source file '\\SYS\\KERNEL\\MM\\TRANSPARENT_HUGEPAGE\\ENABLED' is shorter "
      "than when it was measured.\n");
  ExpectUntouched({"short.txt"});
}

TEST_F(ReliabilityTest, AFullDiskLeavesTheOldFile) {
  const std::string mount = dir_.PathOf("full");
  ASSERT_EQ(mkdir(mount.c_str(), 0755), 0);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs (not root?)";
  dir_.Write("full/old.bal", old_);
  dir_.WritePattern("big.dat", 3 << 20);
  dir_.Write("big.txt", "big.dat a.dat");
  const ProgramResult result = Run({"-q", "big.txt", "full\\old.bal"});
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Out, "BALER bale file packer\n\nERROR: Could not write output file 'full\\old.bal'.\n");
  EXPECT_EQ(dir_.Read("full/old.bal"), old_);
  EXPECT_EQ(dir_.List("full"), std::vector<std::string>{"old.bal"});
  EXPECT_EQ(umount(mount.c_str()), 0);
}

// The run is held mid-way: its listing fills a pipe nobody reads, while the
// new bale file is half written under its temporary name.
TEST_F(ReliabilityTest, ASignalInTheMiddleLeavesTheOldFile) {
  std::string names;
  for (int i = 0; i < 8000; ++i) names += "a.dat b.dat\n";
  dir_.Write("many.txt", names);
  for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE, SIGKILL}) {
    SCOPED_TRACE(strsignal(signal));
    int listing[2];
    ASSERT_EQ(pipe(listing), 0);
    Child child(dir_.Path(), {"many.txt", "old.bal"}, -1, listing[1], -1);
    close(listing[1]);
    // Wait for the temporary file, then for the listing to fill the pipe.
    std::string temporary;
    for (int tries = 0; temporary.empty() && tries < 20000; ++tries) {
      for (const std::string& name : dir_.List()) {
        if (name.find(".tmp") != std::string::npos) temporary = name;
      }
      if (temporary.empty()) usleep(500);
    }
    ASSERT_FALSE(temporary.empty()) << "no temporary file appeared";
    if (signal == SIGPIPE) {
      close(listing[0]);  // the next write of the listing raises it
    } else {
      ASSERT_EQ(kill(child.Pid(), signal), 0);
    }
    const int status = child.Wait();
    if (signal != SIGPIPE) close(listing[0]);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), signal);
    if (signal == SIGKILL) {
      // Nothing can clean up after SIGKILL: the temporary file may stay, the
      // bale file is as it was.
      EXPECT_EQ(dir_.Read("old.bal"), old_);
      unlink(dir_.PathOf(temporary).c_str());
    }
    ExpectUntouched({"many.txt"});
  }
}

TEST_F(ReliabilityTest, TwoRunsAtOnceLeaveOneRunsFileWhole) {
  std::string first;
  std::string second;
  for (int i = 0; i < 300; ++i) first += "a.dat\n";
  for (int i = 0; i < 300; ++i) second += "b.dat\n";
  dir_.Write("first.txt", first);
  dir_.Write("second.txt", second);
  ASSERT_EQ(Run({"-q", "first.txt", "first.bal"}).ExitCode, 0);
  ASSERT_EQ(Run({"-q", "second.txt", "second.bal"}).ExitCode, 0);
  const std::string outcomes[2] = {dir_.Read("first.bal"), dir_.Read("second.bal")};
  for (int round = 0; round < 10; ++round) {
    Child one(dir_.Path(), {"-q", "first.txt", "out.bal"}, -1, -1, -1);
    Child two(dir_.Path(), {"-q", "second.txt", "out.bal"}, -1, -1, -1);
    const int a = one.Wait();
    const int b = two.Wait();
    EXPECT_TRUE(WIFEXITED(a) && WEXITSTATUS(a) == 0);
    EXPECT_TRUE(WIFEXITED(b) && WEXITSTATUS(b) == 0);
    const std::string out = dir_.Read("out.bal");
    EXPECT_TRUE(out == outcomes[0] || out == outcomes[1]) << "round " << round << ": a mixed file";
  }
  ExpectUntouched({"first.bal", "first.txt", "out.bal", "second.bal", "second.txt"});
}

TEST_F(ReliabilityTest, ClosedOrFailingStandardOutput) {
  // Closed: nothing but bale bytes enters the bale file.
  Child closed(dir_.Path(), {"list.txt", "closed.bal"}, -1, -2, -2);
  const int status = closed.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(dir_.Read("closed.bal"), old_);

  // Full: the run fails with one line on the error stream; the bale file,
  // written in full, stays.
  const int full = open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  int err[2];
  ASSERT_EQ(pipe(err), 0);
  Child failing(dir_.Path(), {"list.txt", "full.bal"}, -1, full, err[1]);
  close(full);
  close(err[1]);
  const std::string message = Slurp(err[0]);
  close(err[0]);
  const int failed = failing.Wait();
  EXPECT_TRUE(WIFEXITED(failed) && WEXITSTATUS(failed) == 1) << failed;
  EXPECT_EQ(message, "baler: write error: No space left on device\n");
  EXPECT_EQ(dir_.Read("full.bal"), old_);
}

TEST_F(ReliabilityTest, PipesAsControlFiles) {
  // A FIFO: what a writer sends is read once, never lost to the open test.
  const std::string fifo = dir_.PathOf("names.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  int out[2];
  ASSERT_EQ(pipe(out), 0);
  Child run(dir_.Path(), {"-q", "names.fifo", "fifo.bal"}, -1, out[1], -1);
  close(out[1]);
  const int writer = open(fifo.c_str(), O_WRONLY);
  ASSERT_GE(writer, 0);
  ASSERT_EQ(write(writer, "a.dat\n", 6), 6);
  ASSERT_EQ(write(writer, "b.dat\n", 6), 6);
  close(writer);
  EXPECT_EQ(Slurp(out[0]),
            "BALER bale file packer\nCreated bale file 'fifo.bal'\nEmbedded objects = 2\n"
            "Total file size = " +
                std::to_string(old_.size()) + "\n");
  close(out[0]);
  const int status = run.Wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  EXPECT_EQ(dir_.Read("fifo.bal"), old_);

  // Standard input, named as DOS names it.
  const int names = open(dir_.PathOf("list.txt").c_str(), O_RDONLY);
  Child stdin_run(dir_.Path(), {"-q", "\\dev\\stdin", "stdin.bal"}, names, -1, -1);
  close(names);
  const int piped = stdin_run.Wait();
  EXPECT_TRUE(WIFEXITED(piped) && WEXITSTATUS(piped) == 0) << piped;
  EXPECT_EQ(dir_.Read("stdin.bal"), old_);
}

// Exhausted memory is exit code 3 wherever it strikes, also when the system
// cannot list a folder for want of memory.
TEST_F(ReliabilityTest, AFolderThatCannotBeListedForWantOfMemory) {
  dir_.WritePattern("deep/c.dat", 10);
  dir_.Write("deep.txt", "a.dat deep\\c.dat");
  setenv("LD_PRELOAD", OPENDIR_ENOMEM, 1);
  setenv("BALER_TEST_ENOMEM_IN", "deep", 1);
  setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
  const ProgramResult result = Run({"-q", "deep.txt", "old.bal"});
  unsetenv("LD_PRELOAD");
  unsetenv("BALER_TEST_ENOMEM_IN");
  unsetenv("ASAN_OPTIONS");
  EXPECT_EQ(result.ExitCode, 3);
  EXPECT_EQ(result.Out, "BALER bale file packer\n");
  EXPECT_EQ(result.Err, "Abnormal program termination\n");
  ExpectUntouched({"deep", "deep.txt"});
}

}  // namespace
}  // namespace baler::testing

#endif  // _WIN32
