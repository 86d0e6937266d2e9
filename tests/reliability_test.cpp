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

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

// A started program (baler unless `program` says otherwise) whose
// descriptors 0 to 2 the test chooses: -2 closed, -1 /dev/null, else that
// descriptor.
class Child {
 public:
  Child(const std::string& folder, const std::vector<std::string>& args, int in, int out, int err,
        const char* program = BALER_PROGRAM, bool pipeSignalIgnored = false) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program));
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
      // Or as from a parent that ignores SIGPIPE, where a write to a closed
      // pipe fails with EPIPE.
      if (pipeSignalIgnored) ::signal(SIGPIPE, SIG_IGN);
      if (chdir(folder.c_str()) != 0) _exit(127);
      execv(program, argv.data());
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

// Preloads `module` (see tests/support) into the programs run while it
// lives, its fault cued by the environment variable `cue` set to `value`.
class Preloaded {
 public:
  Preloaded(const char* module, const char* cue, const char* value) : cue_(cue) {
    setenv("LD_PRELOAD", module, 1);
    setenv(cue, value, 1);
    setenv("ASAN_OPTIONS", "verify_asan_link_order=0:detect_leaks=0", 1);
  }
  ~Preloaded() {
    unsetenv("LD_PRELOAD");
    unsetenv(cue_);
    unsetenv("ASAN_OPTIONS");
  }
  Preloaded(const Preloaded&) = delete;
  Preloaded& operator=(const Preloaded&) = delete;

 private:
  const char* cue_;
};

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
  // With a dependency file, written before the bale file's first byte, and
  // left as it was.
  dir_.Write("old.d", "old rule\n");
  for (const bool depfile : {false, true}) {
    SCOPED_TRACE(depfile ? "with --depfile" : "without --depfile");
    std::vector<std::string> args = {"-q", "big.txt", "full\\old.bal"};
    if (depfile) args.insert(args.begin(), "--depfile=old.d");
    const ProgramResult result = Run(args);
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Out, "BALER bale file packer\n\nERROR: Could not write output file 'full\\old.bal'.\n");
    EXPECT_EQ(result.Err, "baler: note: 'full\\old.bal': No space left on device\n");
    EXPECT_EQ(dir_.Read("full/old.bal"), old_);
    EXPECT_EQ(dir_.List("full"), std::vector<std::string>{"old.bal"});
    EXPECT_EQ(dir_.Read("old.d"), "old rule\n");
  }
  ExpectUntouched({"big.dat", "big.txt", "full", "old.d"});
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

// Standard output closed, full, or a pipe whose reader is gone (SIGPIPE
// ignored, as some parents leave it, so the write fails with EPIPE). Closed
// (standard error too): nothing but bale bytes enters the bale file, and
// the run succeeds. Failing: the run fails with one line on the error
// stream giving the reason of the first failed write, be it the last flush
// of a short listing or a write of a listing of many kilobytes long before
// it, in both tools; a bale file written in full stays.
TEST_F(ReliabilityTest, ClosedOrFailingStandardOutput) {
  std::string many;
  for (int i = 0; i < 1000; ++i) many += i % 2 == 0 ? "a.dat\n" : "b.dat\n";
  dir_.Write("many.txt", many);
  ASSERT_EQ(Run({"-q", "many.txt", "many.bal"}).ExitCode, 0);
  const std::string packed = dir_.Read("many.bal");
  enum class Output { Closed, Full, ReaderGone };
  const struct {
    const char* Tool;
    const char* Program;
    std::vector<std::string> Args;  // the second is the bale file written or read
    Output Out;
    const std::string* Holding;  // what the bale file holds afterwards
  } runs[] = {
      {"baler", BALER_PROGRAM, {"list.txt", "closed.bal"}, Output::Closed, &old_},
      {"baler", BALER_PROGRAM, {"list.txt", "full.bal"}, Output::Full, &old_},  // the last flush fails
      {"baler", BALER_PROGRAM, {"many.txt", "many.bal"}, Output::Full, &packed},
      {"baler", BALER_PROGRAM, {"many.txt", "many.bal"}, Output::ReaderGone, &packed},
      {"unbale", UNBALE_PROGRAM, {"list", "many.bal", "-n", "many.txt"}, Output::Full, &packed},
      {"unbale", UNBALE_PROGRAM, {"list", "many.bal", "-n", "many.txt"}, Output::ReaderGone, &packed},
  };
  for (const auto& run : runs) {
    const char* const kinds[] = {"closed", "full", "reader gone"};
    SCOPED_TRACE(std::string(run.Tool) + " " + run.Args[0] + ", " + kinds[static_cast<int>(run.Out)]);
    int out = -2;
    int err[2] = {-1, -2};
    if (run.Out == Output::Full) {
      out = open("/dev/full", O_WRONLY | O_CLOEXEC);
    } else if (run.Out == Output::ReaderGone) {
      int ends[2];
      ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
      close(ends[0]);  // before the start: the first write fails
      out = ends[1];
    }
    if (run.Out != Output::Closed) {
      ASSERT_GE(out, 0);
      ASSERT_EQ(pipe2(err, O_CLOEXEC), 0);
    }
    Child child(dir_.Path(), run.Args, -1, out, err[1], run.Program, run.Out == Output::ReaderGone);
    std::string message;
    if (run.Out != Output::Closed) {
      close(out);
      close(err[1]);
      message = Slurp(err[0]);
      close(err[0]);
    }
    const int status = child.Wait();
    if (run.Out == Output::Closed) {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
      EXPECT_EQ(message, std::string(run.Tool) + ": write error: " +
                             (run.Out == Output::Full ? "No space left on device\n" : "Broken pipe\n"));
    }
    EXPECT_EQ(dir_.Read(run.Args[1]), *run.Holding);
  }
  ExpectUntouched({"closed.bal", "full.bal", "many.bal", "many.txt"});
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

// Whether the process `pid` sleeps in the open of a named pipe, waiting for
// the other end (as /proc tells); false once it ended. Waits for either.
bool AwaitsPipePartner(pid_t pid) {
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  for (int look = 0; look < 10000; ++look) {  // 10 s at most: a run that neither waits nor ends hangs
    siginfo_t ended{};
    if (waitid(P_PID, static_cast<id_t>(pid), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == pid) {
      return false;
    }
    const int fd = open(wchan.c_str(), O_RDONLY);
    if (fd >= 0) {
      const std::string where = Slurp(fd);
      close(fd);
      if (where == "wait_for_partner") return true;
    }
    usleep(1000);
  }
  return false;
}

// A named pipe as the control file, with no writer yet when the run opens
// it: the open waits for the writer, which comes once the run is seen
// waiting, and every name it writes is read (the run prints and packs what
// the same names in a regular file give).
TEST_F(ReliabilityTest, AControlFilePipeWaitsForItsWriter) {
  {
    int fd = open("/proc/self/wchan", O_RDONLY);
    if (fd < 0) GTEST_SKIP() << "no /proc/PID/wchan to see where a run waits";
    close(fd);
  }
  struct Case {
    const char* Program;
    std::vector<std::string> Piped;    // the run, its control file the pipe
    std::vector<std::string> Regular;  // the same run with list.txt
  };
  const Case cases[] = {
      {BALER_PROGRAM, {"-q", "names.fifo", "out.bal"}, {"-q", "list.txt", "out.bal"}},
      {UNBALE_PROGRAM, {"list", "old.bal", "-n", "names.fifo"}, {"list", "old.bal", "-n", "list.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Piped.front());
    const ProgramResult expected = RunProgramIn(dir_.Path(), c.Program, c.Regular);
    ASSERT_EQ(expected.ExitCode, 0) << expected.Err;
    const bool writes = c.Program == std::string(BALER_PROGRAM);
    if (writes) {
      ASSERT_EQ(unlink(dir_.PathOf("out.bal").c_str()), 0);
    }
    const std::string fifo = dir_.PathOf("names.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    int out[2];
    ASSERT_EQ(pipe(out), 0);
    Child run(dir_.Path(), c.Piped, -1, out[1], -1, c.Program);
    close(out[1]);
    ASSERT_TRUE(AwaitsPipePartner(run.Pid())) << "the run did not wait for the pipe's writer";
    Child writer(dir_.Path(), {"-c", "printf 'a.dat\\nb.dat\\n' > names.fifo"}, -1, -1, -1, "/bin/sh");
    const int written = writer.Wait();
    EXPECT_TRUE(WIFEXITED(written) && WEXITSTATUS(written) == 0) << written;
    EXPECT_EQ(Slurp(out[0]), expected.Out);
    close(out[0]);
    const int status = run.Wait();
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    ASSERT_EQ(unlink(fifo.c_str()), 0);
    if (writes) {
      EXPECT_EQ(dir_.Read("out.bal"), old_);
    }
  }
  ExpectUntouched({"out.bal"});
}

// A source that opens and measures as a regular file but whose read fails
// (a /sys attribute that gives EIO, as autosuspend_delay_ms does where
// runtime power management leaves it unset): the note says the system's
// reason, and the old bale file stays.
TEST_F(ReliabilityTest, ASourceWhoseReadFailsSaysWhy) {
  const char* const failing = "/sys/devices/platform/power/autosuspend_delay_ms";
  const int fd = open(failing, O_RDONLY);
  char byte = 0;
  const bool fails = fd >= 0 && read(fd, &byte, 1) < 0 && errno == EIO;
  if (fd >= 0) close(fd);
  if (!fails) GTEST_SKIP() << failing << " is not there to fail with EIO";
  dir_.Write("sys.txt", std::string("a.dat ") + failing + "\n");
  const ProgramResult result = Run({"-q", "sys.txt", "old.bal"});
  const std::string shown = "'/SYS/DEVICES/PLATFORM/POWER/AUTOSUSPEND_DELAY_MS'";
  EXPECT_EQ(result.ExitCode, 1);
  EXPECT_EQ(result.Out, "BALER bale file packer\n\nERROR: Could not read source file " + shown + ".\n");
  EXPECT_EQ(result.Err, "baler: note: " + shown + ": Input/output error\n");
  ExpectUntouched({"sys.txt"});
}

// Exhausted memory is exit code 3 wherever it strikes, also when the system
// cannot list a folder for want of memory.
TEST_F(ReliabilityTest, AFolderThatCannotBeListedForWantOfMemory) {
  dir_.WritePattern("deep/c.dat", 10);
  dir_.Write("deep.txt", "a.dat deep\\c.dat");
  const ProgramResult result = [&] {
    const Preloaded fault(OPENDIR_ENOMEM, "BALER_TEST_ENOMEM_IN", "deep");
    return Run({"-q", "deep.txt", "old.bal"});
  }();
  EXPECT_EQ(result.ExitCode, 3);
  EXPECT_EQ(result.Out, "BALER bale file packer\n");
  EXPECT_EQ(result.Err, "Abnormal program termination\n");
  ExpectUntouched({"deep", "deep.txt"});
}

// A file system that takes no more bytes, its writes moving nothing (0
// back, no error), fails the run as an I/O error, instead of trying again
// for ever: the bale file written in order and at offsets, and standard
// output. Each run is stopped after a while, so that a loop fails the
// test rather than holding it.
TEST_F(ReliabilityTest, WritesThatMoveNothingFailAsAnInputOutputError) {
  ASSERT_EQ(mkdir(dir_.PathOf("stuck").c_str(), 0755), 0);
  dir_.Write("stuck/old.bal", old_);
  dir_.WritePattern("big.dat", 9 << 20);  // alone, copied at offsets
  dir_.Write("big.txt", "big.dat");
  const struct {
    std::vector<std::string> Args;
    std::string Out;
    std::string Err;
  } runs[] = {
      {{"-q", "list.txt", "stuck/old.bal"},
       "BALER bale file packer\n\nERROR: Could not write output file 'stuck/old.bal'.\n",
       "baler: note: 'stuck/old.bal': Input/output error\n"},
      {{"-q", "big.txt", "stuck/old.bal"},
       "BALER bale file packer\n\nERROR: Could not write output file 'stuck/old.bal'.\n",
       "baler: note: 'stuck/old.bal': Input/output error\n"},
      {{"list.txt", "new.bal", ">stuck/out.txt"}, "", "baler: write error: Input/output error\n"},
  };
  const Preloaded fault(HOST_FAULTS, "BALER_TEST_WRITE_NOTHING_IN", "/stuck/");
  for (const auto& run : runs) {
    SCOPED_TRACE(run.Args[1] + " " + run.Args[2]);
    std::string command = "exec timeout -s KILL 20 " + std::string(BALER_PROGRAM);
    for (const std::string& arg : run.Args) command += " " + arg;
    const ProgramResult result = RunProgramIn(dir_.Path(), "/bin/sh", {"-c", command});
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Out, run.Out);
    EXPECT_EQ(result.Err, run.Err);
    EXPECT_EQ(dir_.Read("stuck/old.bal"), old_);
  }
  EXPECT_EQ(dir_.List("stuck"), (std::vector<std::string>{"old.bal", "out.txt"}));
  ExpectUntouched({"big.dat", "big.txt", "new.bal", "stuck"});
}

// A folder that cannot be listed for want of a descriptor at that moment
// (another thread held the last one): a name spelled otherwise than on
// disk is not found, and the note says why; one spelled as on disk (upper
// case, as names are opened) is still packed.
TEST_F(ReliabilityTest, AFolderThatCannotBeListedForWantOfADescriptorSaysSo) {
  dir_.WritePattern("sub/c.dat", 10);
  dir_.WritePattern("sub/D.DAT", 20);
  dir_.Write("other.txt", "a.dat sub\\C.DAT");
  dir_.Write("same.txt", "a.dat sub/d.dat");  // opened upper-cased
  ProgramResult other;
  ProgramResult same;
  {
    const Preloaded fault(HOST_FAULTS, "BALER_TEST_EMFILE_IN", "sub");
    other = Run({"-q", "other.txt", "old.bal"});
    same = Run({"-q", "same.txt", "new.bal"});
  }
  EXPECT_EQ(other.ExitCode, 1);
  EXPECT_EQ(other.Out, "BALER bale file packer\n\nERROR: Could not find source file 'SUB\\C.DAT'.\n");
  EXPECT_EQ(other.Err, "baler: note: 'sub\\C.DAT': Too many open files; baler --check lists every missing name\n");
  EXPECT_EQ(same.ExitCode, 0);
  EXPECT_EQ(same.Err, "");
  const ProgramResult reference = Run({"-q", "same.txt", "reference.bal"});
  EXPECT_EQ(dir_.Read("new.bal"), dir_.Read("reference.bal"));
  ExpectUntouched({"new.bal", "other.txt", "reference.bal", "same.txt", "sub"});
}

// The output as another user meets it: this test runs as root and runs the
// programs as nobody (setpriv) where a case needs another user.
class OutputSafetyTest : public ReliabilityTest {
 protected:
  OutputSafetyTest() {
    // Other users pass through the test's folder and read its sources.
    chmod(dir_.Path().c_str(), 0755);
    dir_.Write("new.txt", "b.dat a.dat\n");
    EXPECT_EQ(Run({"-q", "new.txt", "new.bal"}).ExitCode, 0);
    new_ = dir_.Read("new.bal");
  }
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to act as another user";
    if (access(kSetpriv, X_OK) != 0) GTEST_SKIP() << kSetpriv << " is not there to act as another user";
  }
  // Runs `program` with `args` in the test's folder as nobody.
  ProgramResult RunAsNobody(const std::string& program, const std::vector<std::string>& args) {
    std::vector<std::string> words = {"--reuid=nobody", "--regid=nogroup", "--clear-groups", program};
    words.insert(words.end(), args.begin(), args.end());
    return RunProgramIn(dir_.Path(), kSetpriv, words);
  }
  // The names in `folder` that look like temporary files.
  std::vector<std::string> Temporaries(const std::string& folder = "") const {
    std::vector<std::string> found;
    for (const std::string& name : dir_.List(folder)) {
      if (name.find(".tmp") != std::string::npos) found.push_back(name);
    }
    return found;
  }
  // Makes `relative` (a file or folder) belong to nobody (`nobody`) or root,
  // with `mode`.
  void Own(const std::string& relative, bool nobody, mode_t mode) const {
    const std::string path = dir_.PathOf(relative);
    ASSERT_EQ(chown(path.c_str(), nobody ? kNobody : 0, nobody ? kNogroup : 0), 0) << path;
    ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
  }

  // Sets or clears (`change`, as chattr takes it: "+a", "-i") a flag of the
  // folder `relative`; false where the file system or the system refuses.
  bool Chattr(const std::string& change, const std::string& relative) const {
    if (access(kChattr, X_OK) != 0) return false;
    return RunProgramIn(dir_.Path(), kChattr, {change, relative}).ExitCode == 0;
  }
  // Clears the append-only and immutable flags of a folder as it goes, so
  // that it can be removed whatever failed.
  class FlagsCleared {
   public:
    FlagsCleared(const OutputSafetyTest& test, std::string relative) : test_(test), relative_(std::move(relative)) {}
    ~FlagsCleared() { test_.Chattr("-ai", relative_); }
    FlagsCleared(const FlagsCleared&) = delete;
    FlagsCleared& operator=(const FlagsCleared&) = delete;

   private:
    const OutputSafetyTest& test_;
    std::string relative_;
  };

  static constexpr const char* kChattr = "/usr/bin/chattr";
  static constexpr const char* kSetpriv = "/usr/bin/setpriv";
  static constexpr uid_t kNobody = 65534;
  static constexpr gid_t kNogroup = 65534;
  std::string new_;
};

// While a run is held (stopped the moment its temporary file appears),
// another user cannot open that file, whatever the mode it will get: it is
// created 0600 and takes its final mode only after its last byte.
TEST_F(OutputSafetyTest, TheTemporaryFileIsClosedToOtherUsersWhileTheRunIsHeld) {
  dir_.WritePattern("big.dat", 48 << 20);
  dir_.Write("big.txt", "big.dat\n");
  ASSERT_EQ(Run({"-q", "big.txt", "big.bal"}).ExitCode, 0);
  ASSERT_EQ(chmod(dir_.PathOf("old.bal").c_str(), 0644), 0);
  ASSERT_EQ(mkdir(dir_.PathOf("out").c_str(), 0755), 0);
  struct Case {
    const char* Program;
    std::vector<std::string> Args;
    std::string Folder;  // where the temporary file appears
    std::string Output;  // the file it becomes
  };
  const Case cases[] = {
      {BALER_PROGRAM, {"-q", "big.txt", "old.bal"}, "", "old.bal"},
      {UNBALE_PROGRAM, {"extract", "big.bal", "-q", "-d", "out"}, "out", "out/5CE2D3C8.BIN"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Program);
    // A run that ends before the test stops it (a busy machine) is run again.
    bool held = false;
    for (int attempt = 0; attempt < 5 && !held; ++attempt) {
      const int watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, dir_.PathOf(c.Folder).c_str(), IN_CREATE), 0);
      Child child(dir_.Path(), c.Args, -1, -1, -1, c.Program);
      std::string temporary;
      while (temporary.empty()) {
        alignas(inotify_event) char events[4096];
        const ssize_t got = read(watch, events, sizeof events);
        ASSERT_GT(got, 0);
        for (ssize_t at = 0; at < got;) {
          const auto* event = reinterpret_cast<const inotify_event*>(events + at);
          const std::string name = event->len > 0 ? event->name : "";
          if (name.find(".tmp") != std::string::npos) temporary = name;
          at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
        }
      }
      ASSERT_EQ(kill(child.Pid(), SIGSTOP), 0);
      close(watch);
      const std::string path = (c.Folder.empty() ? "" : c.Folder + "/") + temporary;
      struct stat info {};
      held = stat(dir_.PathOf(path).c_str(), &info) == 0;
      if (held) {
        EXPECT_EQ(info.st_mode & 07777, 0600u);
        const ProgramResult peek = RunAsNobody("/bin/cat", {path});
        EXPECT_NE(peek.ExitCode, 0);
        EXPECT_NE(peek.Err.find("Permission denied"), std::string::npos) << peek.Err;
        EXPECT_TRUE(peek.Out.empty());
      }
      ASSERT_EQ(kill(child.Pid(), SIGCONT), 0);
      const int status = child.Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    }
    ASSERT_TRUE(held) << "five runs ended before they could be held";
    struct stat info {};
    ASSERT_EQ(stat(dir_.PathOf(c.Output).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0644u);
    EXPECT_TRUE(Temporaries(c.Folder).empty());
  }
  EXPECT_EQ(dir_.Read("out/5CE2D3C8.BIN"), dir_.Read("big.dat"));
}

// An existing bale file as another user meets it: refused where that user
// could not open it for writing, written in place (with a note) where the
// folder takes no temporary file or would refuse the rename but the file
// may be written, and replaced by rename everywhere else.
TEST_F(OutputSafetyTest, AnExistingOutputAsAnotherUserMeetsIt) {
  const std::string refused = "baler: note: 'sub\\x.bal': Permission denied\n";
  const std::string note =
      "baler: note: 'sub\\x.bal': the folder takes no temporary file, so the file is written in place; a failed run "
      "leaves it incomplete\n";
  struct Case {
    const char* What;
    bool FolderNobodys;
    mode_t FolderMode;
    bool FileNobodys;
    mode_t FileMode;
    int Exit;
    std::string Err;
  };
  const Case cases[] = {
      {"the user's own read-only file", true, 0755, true, 0444, 1, refused},
      {"another user's file in the user's folder", true, 0755, false, 0644, 1, refused},
      {"a folder the user cannot write, the file theirs", false, 0755, true, 0644, 0, note},
      {"a folder the user cannot write, the file not theirs", false, 0755, false, 0644, 1, refused},
      {"a sticky folder, another user's 0666 file", false, 01777, false, 0666, 0, note},
      {"a sticky folder, the user's own file", false, 01777, true, 0644, 0, ""},
      {"the user's folder and file", true, 0755, true, 0644, 0, ""},
  };
  const std::string created =
      "BALER bale file packer\nCreated bale file 'sub\\x.bal'\nEmbedded objects = 2\nTotal file size = " +
      std::to_string(new_.size()) + "\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    dir_.Write("sub/x.bal", old_);
    Own("sub", c.FolderNobodys, c.FolderMode);
    Own("sub/x.bal", c.FileNobodys, c.FileMode);
    const ProgramResult result = RunAsNobody(BALER_PROGRAM, {"-q", "new.txt", "sub\\x.bal"});
    EXPECT_EQ(result.ExitCode, c.Exit);
    EXPECT_EQ(result.Out, c.Exit == 0 ? created : "BALER bale file packer\n\nERROR: Unable to open output file.\n");
    EXPECT_EQ(result.Err, c.Err);
    EXPECT_EQ(dir_.Read("sub/x.bal"), c.Exit == 0 ? new_ : old_);
    EXPECT_EQ(dir_.List("sub"), std::vector<std::string>{"x.bal"});
    // Written in place or replaced, the file keeps its owner.
    struct stat info {};
    ASSERT_EQ(stat(dir_.PathOf("sub/x.bal").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, c.FileNobodys ? kNobody : 0u);
    EXPECT_EQ(info.st_mode & 07777, c.FileMode);
    Own("sub", false, 0755);
    ASSERT_EQ(unlink(dir_.PathOf("sub/x.bal").c_str()), 0);
  }
}

// unbale extract -f as another user: the same, for a regular file of one
// name; a file with a second name elsewhere is never written in place; a
// file the user may not write is refused as baler refuses it, even where
// the folder would take a new one.
TEST_F(OutputSafetyTest, ExtractOverAnExistingFileAsAnotherUserMeetsIt) {
  ASSERT_EQ(Run({"-q", "list.txt", "old.bal"}).ExitCode, 0);
  const std::string a = dir_.Read("a.dat");
  struct Case {
    const char* What;
    mode_t FolderMode;  // the folder root's
    bool FileNobodys;
    mode_t FileMode;
    bool HardLinked;
    int Exit;
    std::string Err;
  };
  const std::string note =
      "unbale: note: 'sub/82885CD6.BIN': the folder takes no temporary file, so the file is written in place; a "
      "failed run leaves it incomplete\n";
  const std::string refused = "unbale: cannot create sub/82885CD6.BIN: Permission denied\n";
  const Case cases[] = {
      {"a folder the user cannot write, the file theirs", 0755, true, 0666, false, 0, note},
      {"a sticky folder, another user's 0666 file", 01777, false, 0666, false, 0, note},
      {"a folder the user cannot write, the file theirs but linked", 0755, true, 0666, true, 1, refused},
      {"a world-writable folder, another user's 0444 file", 0777, false, 0444, false, 1, refused},
      {"a world-writable folder, another user's 0644 file", 0777, false, 0644, false, 1, refused},
      {"a world-writable folder, the user's own 0444 file", 0777, true, 0444, false, 1, refused},
      {"a world-writable folder, another user's 0666 file", 0777, false, 0666, false, 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    dir_.Write("sub/82885CD6.BIN", "old");
    if (c.HardLinked) {
      ASSERT_EQ(link(dir_.PathOf("sub/82885CD6.BIN").c_str(), dir_.PathOf("elsewhere").c_str()), 0);
    }
    Own("sub", false, c.FolderMode);
    Own("sub/82885CD6.BIN", c.FileNobodys, c.FileMode);
    const ProgramResult result =
        RunAsNobody(UNBALE_PROGRAM, {"extract", "old.bal", "-f", "-q", "-d", "sub", "--id", "82885CD6"});
    EXPECT_EQ(result.ExitCode, c.Exit);
    EXPECT_EQ(result.Out, "");
    EXPECT_EQ(result.Err, c.Err);
    EXPECT_EQ(dir_.Read("sub/82885CD6.BIN"), c.Exit == 0 ? a : "old");
    EXPECT_EQ(dir_.List("sub"), std::vector<std::string>{"82885CD6.BIN"});
    Own("sub", false, 0755);
    ASSERT_EQ(unlink(dir_.PathOf("sub/82885CD6.BIN").c_str()), 0);
    unlink(dir_.PathOf("elsewhere").c_str());
  }
}

// A file written in place (as root, in a folder made immutable) is locked
// from before its first byte to its last, and loses its setuid, setgid and
// sticky bits before the first byte. A run held (stopped) mid-write keeps
// the lock: a second run that meets it is refused at once with a note and
// leaves the file to the first, which ends it whole; once the first has
// ended, the second writes it.
TEST_F(OutputSafetyTest, AFileWrittenInPlaceIsLockedAndLosesItsSpecialBitsFirst) {
  dir_.WritePattern("big.dat", 48 << 20);
  dir_.Write("big.txt", "big.dat\n");
  ASSERT_EQ(Run({"-q", "big.txt", "big.bal"}).ExitCode, 0);
  const std::string big = dir_.Read("big.bal");
  const std::string bigData = dir_.Read("big.dat");
  ASSERT_EQ(mkdir(dir_.PathOf("sub").c_str(), 0755), 0);
  const FlagsCleared cleared(*this, "sub");
  struct Case {
    const char* Program;
    std::vector<std::string> First;   // the run held mid-write
    std::vector<std::string> Second;  // the run that meets it
    std::string Target;
    mode_t Mode;        // the target's before
    std::string Whole;  // the first run's whole output
    std::string Alone;  // the second run's, once it runs alone
    std::string RefusedOut;
    std::string RefusedErr;
    std::string Note;  // the note of a run that writes in place
  };
  const std::string inPlace = ": the folder takes no temporary file, so the file is written in place; a failed run ";
  const Case cases[] = {
      {BALER_PROGRAM,
       {"-q", "big.txt", "sub\\x.bal"},
       {"-q", "new.txt", "sub\\x.bal"},
       "sub/x.bal",
       07755,
       big,
       new_,
       "BALER bale file packer\n\nERROR: Unable to open output file.\n",
       "baler: note: another run is writing 'sub\\x.bal' in place\n",
       "baler: note: 'sub\\x.bal'" + inPlace + "leaves it incomplete\n"},
      {UNBALE_PROGRAM,
       {"extract", "big.bal", "-f", "-q", "-d", "sub", "--id", "5CE2D3C8"},
       {"extract", "big.bal", "-f", "-q", "-d", "sub", "--id", "5CE2D3C8"},
       "sub/5CE2D3C8.BIN",
       04755,
       bigData,
       bigData,
       "",
       "unbale: cannot create sub/5CE2D3C8.BIN: another run is writing it in place\n",
       "unbale: note: 'sub/5CE2D3C8.BIN'" + inPlace + "leaves it incomplete\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Program);
    const std::string target = dir_.PathOf(c.Target);
    // A run that ends before the test stops it (a busy machine) is run again.
    bool held = false;
    for (int attempt = 0; attempt < 5 && !held; ++attempt) {
      ASSERT_TRUE(Chattr("-i", "sub"));
      dir_.Write(c.Target, old_);
      ASSERT_EQ(chmod(target.c_str(), c.Mode), 0);
      if (!Chattr("+i", "sub")) GTEST_SKIP() << "this file system or system takes no immutable folder (chattr +i)";
      const int watch = inotify_init1(IN_CLOEXEC);
      ASSERT_GE(watch, 0);
      ASSERT_GE(inotify_add_watch(watch, target.c_str(), IN_MODIFY), 0);
      int err[2];
      ASSERT_EQ(pipe(err), 0);
      Child first(dir_.Path(), c.First, -1, -1, err[1], c.Program);
      close(err[1]);
      // Stopped at the first change of its bytes (the truncation).
      alignas(inotify_event) char events[4096];
      ASSERT_GT(read(watch, events, sizeof events), 0);
      ASSERT_EQ(kill(first.Pid(), SIGSTOP), 0);
      close(watch);
      struct stat info {};
      ASSERT_EQ(stat(target.c_str(), &info), 0);
      held = info.st_size < static_cast<off_t>(c.Whole.size());
      if (held) {
        EXPECT_EQ(info.st_mode & 07777, 0755u) << "special bits kept while the new bytes are written";
        const ProgramResult refused = RunProgramIn(dir_.Path(), c.Program, c.Second);
        EXPECT_EQ(refused.ExitCode, 1);
        EXPECT_EQ(refused.Out, c.RefusedOut);
        EXPECT_EQ(refused.Err, c.RefusedErr);
      }
      ASSERT_EQ(kill(first.Pid(), SIGCONT), 0);
      const std::string firstErr = Slurp(err[0]);
      close(err[0]);
      const int status = first.Wait();
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
      EXPECT_EQ(firstErr, c.Note);
    }
    ASSERT_TRUE(held) << "five runs ended before they could be held";
    EXPECT_TRUE(dir_.Read(c.Target) == c.Whole) << "not the first run's whole output";
    if (std::strcmp(c.Program, BALER_PROGRAM) == 0) {
      const ProgramResult verified = RunProgramIn(dir_.Path(), UNBALE_PROGRAM, {"verify", c.Target});
      EXPECT_EQ(verified.ExitCode, 0) << verified.Out << verified.Err;
    }
    // The lock went with the first run.
    const ProgramResult alone = RunProgramIn(dir_.Path(), c.Program, c.Second);
    EXPECT_EQ(alone.ExitCode, 0);
    EXPECT_EQ(alone.Err, c.Note);
    EXPECT_TRUE(dir_.Read(c.Target) == c.Alone);
    struct stat info {};
    ASSERT_EQ(stat(target.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_EQ(dir_.List("sub"), std::vector<std::string>{c.Target.substr(4)});
    ASSERT_TRUE(Chattr("-i", "sub"));
    ASSERT_EQ(unlink(target.c_str()), 0);
  }
}

// A folder that keeps every name made in it (chattr +a: names are added,
// never renamed nor removed; +i: nothing changes) is seen before any
// temporary file is made: an existing file is written in place with the
// note, a new one fails with the reason, and the folder is left as it was.
TEST_F(OutputSafetyTest, AFolderThatKeepsItsNamesGetsNoTemporaryFile) {
  ASSERT_EQ(mkdir(dir_.PathOf("sub").c_str(), 0755), 0);
  const FlagsCleared cleared(*this, "sub");
  const std::string a = dir_.Read("a.dat");
  const std::string inPlace =
      "': the folder takes no temporary file, so the file is written in place; a failed run leaves it incomplete\n";
  struct Case {
    const char* Program;
    std::vector<std::string> Args;
    std::string Target;
    int Exit;
    std::string Out;
    std::string Err;
    std::string After;  // the target's bytes after; empty: absent
  };
  const Case cases[] = {
      {BALER_PROGRAM,
       {"-q", "new.txt", "sub\\x.bal"},
       "sub/x.bal",
       0,
       "BALER bale file packer\nCreated bale file 'sub\\x.bal'\nEmbedded objects = 2\nTotal file size = " +
           std::to_string(new_.size()) + "\n",
       "baler: note: 'sub\\x.bal" + inPlace,
       new_},
      {BALER_PROGRAM,
       {"-q", "new.txt", "sub\\y.bal"},
       "sub/y.bal",
       1,
       "BALER bale file packer\n\nERROR: Unable to open output file.\n",
       "baler: note: 'sub\\y.bal': Operation not permitted\n",
       ""},
      {UNBALE_PROGRAM,
       {"extract", "old.bal", "-f", "-q", "-d", "sub", "--id", "82885CD6"},
       "sub/82885CD6.BIN",
       0,
       "",
       "unbale: note: 'sub/82885CD6.BIN" + inPlace,
       a},
      {UNBALE_PROGRAM,
       {"extract", "old.bal", "-q", "-d", "sub", "--id", "82885CD6"},
       "sub/82885CD6.BIN",
       1,
       "",
       "unbale: cannot create sub/82885CD6.BIN: Operation not permitted\n",
       ""},
  };
  for (const char* flag : {"+a", "+i"}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(flag) + " " + c.Target + " " + std::to_string(c.Exit));
      ASSERT_TRUE(Chattr("-ai", "sub"));
      if (c.Exit == 0) dir_.Write(c.Target, "old");
      const std::vector<std::string> before = dir_.List("sub");
      if (!Chattr(flag, "sub")) GTEST_SKIP() << "this file system or system refuses chattr " << flag << " on a folder";
      const ProgramResult result = RunProgramIn(dir_.Path(), c.Program, c.Args);
      EXPECT_EQ(result.ExitCode, c.Exit);
      EXPECT_EQ(result.Out, c.Out);
      EXPECT_EQ(result.Err, c.Err);
      EXPECT_EQ(dir_.List("sub"), before);
      if (!c.After.empty()) {
        EXPECT_TRUE(dir_.Read(c.Target) == c.After);
      }
      ASSERT_TRUE(Chattr("-ai", "sub"));
      unlink(dir_.PathOf(c.Target).c_str());
    }
  }
}

// Root replacing another user's bale file: the new file keeps the owner,
// the group, the extended attributes and the ACL of the old one, and never
// a setuid, setgid or sticky bit.
TEST_F(OutputSafetyTest, TheNewFileKeepsOwnerGroupAndAttributesButNoSpecialBits) {
  const std::string path = dir_.PathOf("old.bal");
  Own("old.bal", true, 07755);
  using namespace std::string_literals;
  const std::string acl =
      "\x02\0\0\0\x01\0\x07\0\xff\xff\xff\xff\x02\0\x04\0\xfe\xff\0\0\x04\0\x05\0\xff\xff\xff\xff"
      "\x10\0\x05\0\xff\xff\xff\xff\x20\0\x05\0\xff\xff\xff\xff"s;
  const bool attributes = setxattr(path.c_str(), "user.baler", "kept", 4, 0) == 0;
  const bool withAcl = attributes && setxattr(path.c_str(), "system.posix_acl_access", acl.data(), acl.size(), 0) == 0;
  ASSERT_EQ(chmod(path.c_str(), 07755), 0);  // the ACL set the group bits; the special bits again
  const ProgramResult result = Run({"-q", "new.txt", "old.bal"});
  EXPECT_EQ(result.ExitCode, 0);
  EXPECT_EQ(result.Err, "");
  EXPECT_EQ(dir_.Read("old.bal"), new_);
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_uid, kNobody);
  EXPECT_EQ(info.st_gid, kNogroup);
  EXPECT_EQ(info.st_mode & 07777, 0755u);
  if (!attributes) GTEST_SKIP() << "this file system takes no user attributes";
  char value[64] = {};
  EXPECT_EQ(getxattr(path.c_str(), "user.baler", value, sizeof value), 4);
  EXPECT_STREQ(value, "kept");
  if (!withAcl) GTEST_SKIP() << "this file system takes no POSIX ACLs";
  std::string copied(acl.size() + 16, '\0');
  const ssize_t got = getxattr(path.c_str(), "system.posix_acl_access", copied.data(), copied.size());
  ASSERT_GT(got, 0);
  copied.resize(static_cast<std::size_t>(got));
  EXPECT_EQ(copied, acl);
}

// A dependency file as another user meets it: made and written before the
// bale file is put in place, so that where it cannot be (a folder, the
// user's own read-only file, another user's file, a full disk) the run fails
// with the reason and the bale file, which the run would have replaced,
// keeps its old bytes; no temporary file is left in either folder.
TEST_F(OutputSafetyTest, ADependencyFileThatCannotBeMadeLeavesTheOldBaleFile) {
  const std::string mount = dir_.PathOf("full");
  ASSERT_EQ(mkdir(mount.c_str(), 0755), 0);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=64k,mode=0777") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  dir_.Write("full/x.d", "old rule\n");
  Own("full/x.d", true, 0644);
  {
    // Filled to the last block: a new file can be made there, not written.
    const int fd = open(dir_.PathOf("full/fill").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'f');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    EXPECT_EQ(errno, ENOSPC);
    close(fd);
  }
  struct Case {
    const char* What;
    std::string DepFile;  // as named on the command line
    std::string Path;     // the file it names, "" for the folder
    bool FileNobodys;
    mode_t FileMode;
    std::string Reason;  // "" for a run that succeeds
  };
  const Case cases[] = {
      {"a folder", "sub\\d", "", false, 0, "Is a directory"},
      {"the user's own read-only file", "sub\\x.d", "sub/x.d", true, 0444, "Permission denied"},
      {"another user's file", "sub\\x.d", "sub/x.d", false, 0644, "Permission denied"},
      {"a full disk", "full\\x.d", "full/x.d", true, 0644, "No space left on device"},
      {"the user's own file", "sub\\x.d", "sub/x.d", true, 0644, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.What);
    dir_.Write("sub/x.bal", old_);
    Own("sub", true, 0755);
    Own("sub/x.bal", true, 0644);
    if (c.Path.empty()) {
      ASSERT_EQ(mkdir(dir_.PathOf("sub/d").c_str(), 0755), 0);
    } else if (c.Path != "full/x.d") {
      dir_.Write(c.Path, "old rule\n");
      Own(c.Path, c.FileNobodys, c.FileMode);
    }
    const ProgramResult result = RunAsNobody(BALER_PROGRAM, {"-q", "--depfile=" + c.DepFile, "new.txt", "sub\\x.bal"});
    if (c.Reason.empty()) {
      EXPECT_EQ(result.ExitCode, 0);
      EXPECT_EQ(result.Err, "");
      EXPECT_EQ(dir_.Read("sub/x.bal"), new_);
      EXPECT_EQ(dir_.Read(c.Path).find(dir_.PathOf("sub/x.bal") + ": \\\n"), 0u) << dir_.Read(c.Path);
    } else {
      EXPECT_EQ(result.ExitCode, 1);
      EXPECT_EQ(result.Out, "BALER bale file packer\n\nERROR: Unable to write dependency file '" + c.DepFile + "'.\n");
      EXPECT_EQ(result.Err, "baler: note: '" + c.DepFile + "': " + c.Reason + "\n");
      EXPECT_EQ(dir_.Read("sub/x.bal"), old_);
      if (!c.Path.empty()) {
        EXPECT_EQ(dir_.Read(c.Path), "old rule\n");
      }
    }
    EXPECT_TRUE(Temporaries("sub").empty());
    EXPECT_TRUE(Temporaries("full").empty());
    Own("sub", false, 0755);
    std::filesystem::remove_all(dir_.PathOf("sub"));
  }
  EXPECT_EQ(umount(mount.c_str()), 0);
}

// A read-only folder (a tmpfs mounted again read-only): the bale file in it
// is refused with the reason; one file bound read-write over it from
// elsewhere is written in place, with the note, as is a file bound over one
// in a writable folder (no rename replaces a mount).
TEST_F(OutputSafetyTest, AReadOnlyFolder) {
  const std::string mount = dir_.PathOf("ro");
  ASSERT_EQ(mkdir(mount.c_str(), 0755), 0);
  if (::mount("tmpfs", mount.c_str(), "tmpfs", 0, "size=1m") != 0) GTEST_SKIP() << "cannot mount a tmpfs";
  dir_.Write("ro/x.bal", old_);
  dir_.Write("ro/bound.bal", "");
  dir_.Write("rw.bal", old_);
  const bool remounted = ::mount("tmpfs", mount.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) == 0;
  const bool bound = remounted && ::mount(dir_.PathOf("rw.bal").c_str(), dir_.PathOf("ro/bound.bal").c_str(), nullptr,
                                          MS_BIND, nullptr) == 0;
  if (remounted) {
    const ProgramResult refused = Run({"-q", "new.txt", "ro\\x.bal"});
    EXPECT_EQ(refused.ExitCode, 1);
    EXPECT_EQ(refused.Out, "BALER bale file packer\n\nERROR: Unable to open output file.\n");
    EXPECT_EQ(refused.Err, "baler: note: 'ro\\x.bal': Read-only file system\n");
    EXPECT_EQ(dir_.Read("ro/x.bal"), old_);
  }
  // `name` has rw.bal bound over it: rw.bal is written in place, with the
  // note, loses its setuid and setgid bits, and no temporary file is left.
  const auto writtenInPlace = [&](const std::string& name) {
    SCOPED_TRACE(name);
    ASSERT_EQ(chmod(dir_.PathOf("rw.bal").c_str(), 06755), 0);
    const ProgramResult result = Run({"-q", "new.txt", name});
    EXPECT_EQ(result.ExitCode, 0);
    EXPECT_EQ(result.Err, "baler: note: '" + name +
                              "': the folder takes no temporary file, so the file is written in place; a failed run "
                              "leaves it incomplete\n");
    EXPECT_EQ(dir_.Read("rw.bal"), new_);
    struct stat info {};
    ASSERT_EQ(stat(dir_.PathOf("rw.bal").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0755u);
    EXPECT_TRUE(Temporaries().empty());
  };
  if (bound) {
    writtenInPlace("ro\\bound.bal");
    EXPECT_EQ(umount(dir_.PathOf("ro/bound.bal").c_str()), 0);
  }
  EXPECT_EQ(umount(mount.c_str()), 0);
  // A file bound over one in a writable folder: no rename can replace it.
  dir_.Write("bound.bal", old_);
  dir_.Write("rw.bal", old_);
  if (::mount(dir_.PathOf("rw.bal").c_str(), dir_.PathOf("bound.bal").c_str(), nullptr, MS_BIND, nullptr) == 0) {
    writtenInPlace("bound.bal");
    EXPECT_EQ(umount(dir_.PathOf("bound.bal").c_str()), 0);
  }
  if (!remounted) GTEST_SKIP() << "cannot mount the tmpfs again read-only";
  if (!bound) GTEST_SKIP() << "cannot bind a file over one in the read-only folder";
}

// A file size limit (ulimit -f) below what a run writes: the write fails
// (SIGXFSZ is ignored), the error is reported, nothing is left behind.
TEST_F(OutputSafetyTest, AFileSizeLimitFailsTheWriteCleanly) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "/usr/bin/prlimit is not there to set the limit";
  dir_.WritePattern("big.dat", 300000);
  dir_.Write("big.txt", "big.dat a.dat\n");
  ASSERT_EQ(Run({"-q", "big.txt", "big.bal"}).ExitCode, 0);
  const ProgramResult packed =
      RunProgramIn(dir_.Path(), "/usr/bin/prlimit", {"--fsize=100000", BALER_PROGRAM, "-q", "big.txt", "old.bal"});
  EXPECT_EQ(packed.ExitCode, 1);
  EXPECT_EQ(packed.Out, "BALER bale file packer\n\nERROR: Could not write output file 'old.bal'.\n");
  EXPECT_EQ(packed.Err, "baler: note: 'old.bal': File too large\n");
  EXPECT_EQ(dir_.Read("old.bal"), old_);
  EXPECT_TRUE(Temporaries().empty());

  const ProgramResult extracted = RunProgramIn(
      dir_.Path(), "/usr/bin/prlimit", {"--fsize=100000", UNBALE_PROGRAM, "extract", "big.bal", "-q", "-d", "out"});
  EXPECT_EQ(extracted.ExitCode, 1);
  EXPECT_EQ(extracted.Out, "");
  EXPECT_EQ(extracted.Err, "unbale: cannot write out/5CE2D3C8.BIN: File too large\n");
  EXPECT_TRUE(Temporaries("out").empty());
}

// A temporary file whose path is longer than any path the system takes
// (its folder's own path just short of that): a signal still removes it.
TEST_F(OutputSafetyTest, ASignalRemovesATemporaryFileOfAnyPathLength) {
  CurrentDirectory here(dir_.Path());
  // 17 folders of 239 bytes: 4079 bytes, relative to the test's folder.
  std::string deep;
  for (int level = 0; level < 17; ++level) {
    deep += (level == 0 ? "" : "/") + std::string(239, static_cast<char>('a' + level));
    ASSERT_EQ(mkdir(deep.c_str(), 0755), 0) << level;
  }
  // The run is held by its listing, which fills a pipe nobody reads.
  std::string names;
  for (int i = 0; i < 8000; ++i) names += "a.dat b.dat\n";
  dir_.Write("many.txt", names);
  int listing[2];
  ASSERT_EQ(pipe(listing), 0);
  std::string name = deep + "/a-long-name-for-the-bale-file.bal";
  for (char& c : name) c = c == '/' ? '\\' : c;
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, deep.c_str(), IN_CREATE), 0);
  Child child(dir_.Path(), {"many.txt", name}, -1, listing[1], -1);
  close(listing[1]);
  alignas(inotify_event) char events[4096];
  ASSERT_GT(read(watch, events, sizeof events), 0);
  close(watch);
  const std::string temporary = reinterpret_cast<const inotify_event*>(events)->name;
  EXPECT_NE(temporary.find(".tmp"), std::string::npos) << temporary;
  EXPECT_GE(deep.size() + 1 + temporary.size(), 4096u);
  ASSERT_EQ(kill(child.Pid(), SIGTERM), 0);
  const int status = child.Wait();
  close(listing[0]);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM) << status;
  DIR* folder = opendir(deep.c_str());
  ASSERT_NE(folder, nullptr);
  std::vector<std::string> left;
  while (const dirent* entry = readdir(folder)) {
    if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) left.push_back(entry->d_name);
  }
  closedir(folder);
  EXPECT_EQ(left, std::vector<std::string>{});
}

// ".." after a folder the user may not search: the system's answer (not
// found), not a way around the folder; root may pass.
TEST_F(OutputSafetyTest, DotDotStepsBackOnlyOverAFolderThatMayBeSearched) {
  ASSERT_EQ(mkdir(dir_.PathOf("locked").c_str(), 0700), 0);
  dir_.Write("up.txt", "locked/../a.dat\n");
  const ProgramResult refused = RunAsNobody(BALER_PROGRAM, {"-q", "up.txt", "up.bal"});
  EXPECT_EQ(refused.ExitCode, 1);
  EXPECT_EQ(refused.Out, "BALER bale file packer\n\nERROR: Could not find source file 'LOCKED/../A.DAT'.\n");
  EXPECT_FALSE(dir_.Exists("up.bal"));
  const ProgramResult passed = Run({"-q", "up.txt", "up.bal"});
  EXPECT_EQ(passed.ExitCode, 0);
  EXPECT_TRUE(dir_.Exists("up.bal"));
}

}  // namespace
}  // namespace baler::testing

#endif  // _WIN32
