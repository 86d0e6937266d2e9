// Sources opened again for their copy, against the built baler under a real
// open-file limit: a source replaced or changed between its measuring and
// its copy. Kept open (the normal limit), the file measured is read; opened
// again (a low limit), anything but the file measured, unchanged, is
// refused. Never are bytes packed that were not measured.
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(ReopenedSourcesTest, PosixOnly) {
  GTEST_SKIP() << "posix-only: the run is held with a named pipe and limited with prlimit";
}

#else

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

std::string Slurp(int fd) {
  std::string bytes;
  char buffer[65536];
  for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;) bytes.append(buffer, static_cast<std::size_t>(got));
  return bytes;
}

struct Result {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
  std::string Bale;  // every byte that came through the bale file, a pipe
};

constexpr const char* kSetpriv = "/usr/bin/setpriv";

// Starts `args` in `dir` with its output in stdout.txt and stderr.txt and
// no descriptor but those three, whatever the test inherited.
pid_t Start(const TempDir& dir, std::vector<std::string> args) {
  std::vector<char*> argv;
  argv.reserve(args.size() + 1);
  for (std::string& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  const std::string out = dir.PathOf("stdout.txt");
  const std::string err = dir.PathOf("stderr.txt");
  const pid_t pid = fork();
  if (pid == 0) {
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (o < 0 || e < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 || chdir(dir.Path().c_str()) != 0) _exit(127);
    for (int fd = 3; fd < 64; ++fd) close(fd);
    execv(argv[0], argv.data());
    _exit(127);
  }
  return pid;
}

// Waits for the process started as `pid`; its exit code, or -1.
int ExitCodeOf(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Runs baler in `dir` on list.txt into the named pipe out.bal, under the
// hard limit `limit` on open files (0: as the test runs), as the user
// nobody where `asNobody` says so. Once baler has measured every source
// and waits for a reader of its bale file, `change` runs; then the pipe is
// read to its end.
Result RunHeld(const TempDir& dir, int limit, const std::function<void()>& change, bool asNobody = false) {
  const std::string fifo = dir.PathOf("out.bal");
  EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string nofile = "--nofile=" + std::to_string(limit) + ":" + std::to_string(limit);
  std::vector<std::string> args;
  if (limit > 0) args = {"/usr/bin/prlimit", nofile};
  if (asNobody) {
    // Nobody passes through the folder, reads the sources and writes the pipe.
    EXPECT_EQ(chmod(dir.Path().c_str(), 0755), 0);
    EXPECT_EQ(chmod(fifo.c_str(), 0666), 0);
    for (const char* word : {kSetpriv, "--reuid=nobody", "--regid=nogroup", "--clear-groups"}) args.emplace_back(word);
  }
  for (const char* word : {BALER_PROGRAM, "-q", "list.txt", "out.bal"}) args.emplace_back(word);
  const pid_t pid = Start(dir, std::move(args));
  Result result;
  // Blocked in the open of the pipe for writing: the kernel says so.
  const std::string wchan = "/proc/" + std::to_string(pid) + "/wchan";
  bool held = false;
  for (int tries = 0; tries < 3000 && !held; ++tries) {
    std::ifstream in(wchan);
    std::string where;
    std::getline(in, where);
    held = where == "wait_for_partner";
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(held) << "baler never waited for a reader of its bale file";
  if (held) change();
  const int reader = open(fifo.c_str(), O_RDONLY);
  if (reader >= 0) {
    result.Bale = Slurp(reader);
    close(reader);
  }
  result.ExitCode = ExitCodeOf(pid);
  result.Out = dir.Read("stdout.txt");
  result.Err = dir.Read("stderr.txt");
  std::filesystem::remove(fifo);
  return result;
}

TEST(ReopenedSourcesTest, ASourceReplacedOrChangedAfterMeasuringIsNeverPackedAsAnotherFile) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
  if (access("/proc/self/wchan", R_OK) != 0) GTEST_SKIP() << "no /proc/<pid>/wchan to see the run held";
  const std::string measured = PatternBytes("victim.dat", 5000);
  std::string rewritten = measured;
  rewritten.replace(100, 3, "new");
  const std::string changed = "'VICTIM.DAT' changed after it was measured";
  const struct {
    const char* What;
    std::function<void(const TempDir&)> Change;
    std::string KeptBytes;  // what the normal limit packs of it
    std::string Note;       // why it is refused, opened again
    bool AsNobody = false;  // run as another user than the owner
  } cases[] = {
      {"replaced by another file of its size",
       [](const TempDir& dir) {
         dir.Write("other.dat", std::string(5000, 'x'));
         std::filesystem::rename(dir.PathOf("other.dat"), dir.PathOf("victim.dat"));
       },
       measured, changed},
      {"rewritten in place",
       [&](const TempDir& dir) {
         std::fstream file(dir.PathOf("victim.dat"), std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(100);
         file.write("new", 3);
       },
       rewritten, changed},
      {"removed", [](const TempDir& dir) { std::filesystem::remove(dir.PathOf("victim.dat")); }, measured,
       "'VICTIM.DAT': No such file or directory"},
      {"replaced by a named pipe",
       [](const TempDir& dir) {
         std::filesystem::remove(dir.PathOf("victim.dat"));
         EXPECT_EQ(mkfifo(dir.PathOf("victim.dat").c_str(), 0644), 0);
       },
       measured, "'VICTIM.DAT': not a regular file"},
      {"made unreadable to the user who runs baler",
       [](const TempDir& dir) { EXPECT_EQ(chmod(dir.PathOf("victim.dat").c_str(), 0), 0); }, measured,
       "'VICTIM.DAT': Permission denied", true},
  };
  // Data order: c.dat, victim.dat, a.dat.
  const bool otherUser = geteuid() == 0 && access(kSetpriv, X_OK) == 0;
  for (const auto& c : cases) {
    if (c.AsNobody && !otherUser) {
      std::cout << "[  SKIPPED ] " << c.What << ": needs root and " << kSetpriv << ", to act as another user\n";
      continue;
    }
    for (const int limit : {0, 20}) {
      TempDir dir;
      dir.WritePattern("a.dat", 3000);
      dir.WritePattern("victim.dat", 5000);
      dir.WritePattern("c.dat", 70000);
      dir.Write("list.txt", "a.dat victim.dat c.dat\n");
      const Result result = RunHeld(
          dir, limit, [&] { c.Change(dir); }, c.AsNobody);
      const std::string what = std::string(c.What) + ", limit " + std::to_string(limit);
      const std::size_t header = 6 + 3 * 12;
      if (limit == 0) {  // kept open from measuring to copying
        EXPECT_EQ(result.ExitCode, 0) << what;
        EXPECT_EQ(result.Err, "") << what;
        EXPECT_TRUE(result.Bale.size() == header + 78000 &&
                    result.Bale.substr(header) == dir.Read("c.dat") + c.KeptBytes + dir.Read("a.dat"))
            << what;
      } else {  // opened again, and refused
        EXPECT_EQ(result.ExitCode, 1) << what;
        EXPECT_EQ(result.Out, "BALER bale file packer\n\nERROR: Could not reopen source file 'VICTIM.DAT'.\n") << what;
        EXPECT_EQ(result.Err, "baler: note: " + c.Note + "\n") << what;
        // The bytes before it went out, and none of it.
        EXPECT_TRUE(result.Bale.size() == header + 70000 && result.Bale.substr(header) == dir.Read("c.dat")) << what;
      }
    }
  }
}

// Under a limit that leaves the copy no descriptor to open a source again
// with (every one is held by the standard streams, the new bale file and
// its folder), the run fails at that source and says why, and leaves no
// file.
TEST(ReopenedSourcesTest, NoDescriptorLeftToOpenASourceAgainSaysSo) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's check of a vtable (built in with ASan here) takes a descriptor
  // (a pipe) and reports a false fault where none is free, as none is here.
  GTEST_SKIP() << "the sanitizers' vtable check needs a descriptor this limit leaves none of";
#endif
  TempDir dir;
  dir.WritePattern("a.dat", 3000);
  dir.WritePattern("b.dat", 500);
  dir.Write("list.txt", "a.dat b.dat\n");
  const pid_t run = Start(dir, {"/usr/bin/prlimit", "--nofile=5:5", BALER_PROGRAM, "-q", "list.txt", "out.bal"});
  EXPECT_EQ(ExitCodeOf(run), 1);
  EXPECT_EQ(dir.Read("stdout.txt"), "BALER bale file packer\n\nERROR: Could not reopen source file 'B.DAT'.\n");
  EXPECT_EQ(dir.Read("stderr.txt"), "baler: note: 'B.DAT': Too many open files\n");
  EXPECT_EQ(dir.List(), (std::vector<std::string>{"a.dat", "b.dat", "list.txt", "stderr.txt", "stdout.txt"}));
}

}  // namespace
}  // namespace baler::testing

#endif
