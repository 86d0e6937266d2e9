// Standard output as a user sees it: on a terminal each line of the run
// shows as soon as it is printed; into a pipe it goes out in blocks. The run
// is held at fixed points by FIFOs that the test controls (the control file,
// whose names the test gives when it chooses, and the bale file, which fills
// until the test drains it), so what has arrived at each point is exact, not
// a matter of timing.
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(TerminalTest, PosixOnly) { GTEST_SKIP() << "posix-only: the programs run on a pseudo-terminal (forkpty)"; }

#else

#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "balefile/compute_id.h"
#include "balefile/id_name.h"
#include "packer/listing.h"
#include "tests/bale_check.h"
#include "tests/support/expected_output.h"
#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

// Long enough to stop only a run that is stuck; nothing is measured.
constexpr int kStuckMs = 60000;
// Far more than a pipe holds, so the copy must wait for the test to drain.
constexpr std::size_t kBigSize = 3u << 20;

class Descriptor {
 public:
  explicit Descriptor(int fd = -1) : fd_(fd) {}
  ~Descriptor() { Reset(); }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int Get() const { return fd_; }
  void Reset(int fd = -1) {
    if (fd_ >= 0) close(fd_);
    fd_ = fd;
  }

 private:
  int fd_;
};

// Reads what `fd` delivers into `got` until it holds `wanted` (true) or the
// input ends (false). With an empty `wanted`, reads to the end.
bool ReadUntil(int fd, std::string& got, const std::string& wanted) {
  while (wanted.empty() || got.find(wanted) == std::string::npos) {
    pollfd ready{fd, POLLIN, 0};
    const int polled = poll(&ready, 1, kStuckMs);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    char buffer[4096];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return wanted.empty();  // a terminal whose far side closed reads as EIO
    got.append(buffer, static_cast<std::size_t>(n));
  }
  return true;
}

// Nothing can be read from `fd` now (it is non-blocking).
bool NothingWaiting(int fd) {
  char byte;
  return read(fd, &byte, 1) < 0 && errno == EAGAIN;
}

class TerminalTest : public ::testing::Test {
 protected:
  TerminalTest() {
    dir_.WritePattern("big.dat", kBigSize);
    dir_.Write("small.dat", "small");
    EXPECT_EQ(mkfifo(dir_.PathOf("out.bal").c_str(), 0600), 0);
    bale_.Reset(open(dir_.PathOf("out.bal").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  }

  // Makes the control file a FIFO that the test holds open read-write: the
  // run's opens of it never wait, and its reads wait until GiveNames.
  void HoldControlFile() {
    ASSERT_EQ(mkfifo(dir_.PathOf("list.txt").c_str(), 0600), 0);
    list_.Reset(open(dir_.PathOf("list.txt").c_str(), O_RDWR | O_CLOEXEC));
  }

  // Starts baler in the folder with `out` as its standard output and error
  // stream.
  void Start(int out) {
    pid_ = fork();
    ASSERT_GE(pid_, 0);
    if (pid_ == 0) {
      const int null = open("/dev/null", O_RDONLY);
      if (null < 0 || dup2(null, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0 || chdir(dir_.Path().c_str()) != 0) {
        _exit(127);
      }
      execl(BALER_PROGRAM, BALER_PROGRAM, "list.txt", "out.bal", static_cast<char*>(nullptr));
      _exit(127);
    }
  }

  static constexpr const char* kNames = "small.dat big.dat\n";

  // Lets the run go on past the control file held by HoldControlFile.
  void GiveNames() {
    const std::string names = kNames;
    ASSERT_EQ(write(list_.Get(), names.data(), names.size()), static_cast<ssize_t>(names.size()));
    list_.Reset();
  }

  // Drains the bale file to its end; returns its bytes.
  std::string DrainBale() {
    fcntl(bale_.Get(), F_SETFL, 0);
    std::string bytes;
    EXPECT_TRUE(ReadUntil(bale_.Get(), bytes, ""));
    return bytes;
  }

  bool Running() const { return waitpid(pid_, nullptr, WNOHANG) == 0; }

  int ExitCode() {
    int status = 0;
    while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  ~TerminalTest() override {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  static std::string Expected() {
    std::string rows;
    PrintListingRowTo(rows, kBigSize, "BIG.DAT");
    PrintListingRowTo(rows, 5, "SMALL.DAT");
    return std::string(kExpectedBanner) + "Processing 'list.txt'.\n" + std::string(kListingHeading) + rows +
           "Created bale file 'out.bal'\nEmbedded objects = 2\nTotal file size = " +
           std::to_string(6 + 2 * 12 + kBigSize + 5) + "\n";
  }

  static void PrintListingRowTo(std::string& rows, std::size_t size, const std::string& name) {
    char row[64];
    std::snprintf(row, sizeof row, "%-8zu [%s] %s\n", size, HexId(KeyOf(name, NamingRules()).ID()).c_str(),
                  name.c_str());
    rows += row;
  }

  TempDir dir_;
  Descriptor list_;
  Descriptor bale_;
  pid_t pid_ = -1;
};

TEST_F(TerminalTest, OnATerminalEachLineShowsAsTheRunGoes) {
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
  ASSERT_GE(master, 0);
  Descriptor terminal(master);
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  Descriptor slave(open(ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC));
  ASSERT_GE(slave.Get(), 0);
  HoldControlFile();
  termios raw{};
  ASSERT_EQ(tcgetattr(slave.Get(), &raw), 0);
  cfmakeraw(&raw);  // the bytes as written, no "\r\n" for "\n"
  ASSERT_EQ(tcsetattr(slave.Get(), TCSANOW, &raw), 0);
  Start(slave.Get());
  slave.Reset();

  std::string shown;
  // The run now waits for the names of the control file.
  ASSERT_TRUE(ReadUntil(master, shown, "Processing 'list.txt'.\n")) << shown;
  EXPECT_EQ(shown, std::string(kExpectedBanner) + "Processing 'list.txt'.\n");
  GiveNames();
  // The run now waits for the test to drain the bale file.
  ASSERT_TRUE(ReadUntil(master, shown, "] BIG.DAT\n")) << shown;
  EXPECT_TRUE(Running());
  EXPECT_EQ(shown.find("SMALL.DAT"), std::string::npos);
  const std::string bale = DrainBale();
  EXPECT_TRUE(ReadUntil(master, shown, ""));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(shown, Expected());
  EXPECT_EQ(CheckBale(bale, {dir_.Read("big.dat"), "small"}), "");
}

TEST_F(TerminalTest, IntoAPipeTheOutputWaitsForTheEnd) {
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC | O_NONBLOCK), 0);
  Descriptor reader(ends[0]);
  Descriptor writer(ends[1]);
  dir_.Write("list.txt", kNames);
  Start(writer.Get());
  writer.Reset();

  // Bale bytes arrive only once the banner, the progress line, the heading
  // and the first row have been printed: all of them are still held.
  std::string bale(1, '\0');
  pollfd ready{bale_.Get(), POLLIN, 0};
  ASSERT_EQ(poll(&ready, 1, kStuckMs), 1);
  ASSERT_EQ(read(bale_.Get(), bale.data(), 1), 1);
  EXPECT_TRUE(NothingWaiting(reader.Get()));
  EXPECT_TRUE(Running());
  bale += DrainBale();
  std::string shown;
  fcntl(reader.Get(), F_SETFL, 0);
  EXPECT_TRUE(ReadUntil(reader.Get(), shown, ""));
  EXPECT_EQ(ExitCode(), 0);
  EXPECT_EQ(shown, Expected());
  EXPECT_EQ(CheckBale(bale, {dir_.Read("big.dat"), "small"}), "");
}

}  // namespace
}  // namespace baler::testing

#endif  // _WIN32
