#include "tool/run_tool.h"

#include <gtest/gtest.h>

#include <new>
#include <sstream>
#include <string>
#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace baler {
namespace {

// A body that writes `rows` listing rows, then reports `warnings` warnings
// and returns `status`.
ToolBody Lister(int rows, int status, int warnings = 0) {
  return [=](const std::vector<std::string>& args, std::ostream& out, Reporter& report) {
    EXPECT_EQ(args.front(), "tool");
    for (int i = 0; i < rows; ++i) out << "16       [F6D1EEC6] LOGO.PCX\n";
    for (int i = 0; i < warnings; ++i) report.Warning("w");
    return status;
  };
}

TEST(RunToolTest, TheBodysExitCodeAndReportsPassThrough) {
  for (const int status : {kExitSuccess, kExitError}) {
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunTool("baler", Lister(2, status, 1), {"tool"}, out, err), status);
    EXPECT_EQ(out.str(), "16       [F6D1EEC6] LOGO.PCX\n16       [F6D1EEC6] LOGO.PCX\n");
    EXPECT_EQ(err.str(), "baler: warning: w\n");
  }
}

TEST(RunToolTest, ExhaustedMemoryEndsAbnormallyAfterWhatWasWritten) {
  std::ostringstream out;
  std::ostringstream err;
  const ToolBody body = [](const std::vector<std::string>&, std::ostream& output, Reporter& report) -> int {
    output << "BALER bale file packer\n";
    report.Warning("before");
    throw std::bad_alloc();
  };
  EXPECT_EQ(RunTool("baler", body, {"tool"}, out, err), kExitAbnormal);
  EXPECT_EQ(out.str(), "BALER bale file packer\n");
  EXPECT_EQ(err.str(), "baler: warning: before\nAbnormal program termination\n");
}

TEST(RunToolTest, AFailedStandardOutputFailsASuccessfulRun) {
  std::ostringstream out;
  std::ostringstream err;
  out.setstate(std::ios::badbit);
  // A stream that keeps no reason gives the generic one.
  EXPECT_EQ(RunTool("unbale", Lister(1, kExitSuccess), {"tool"}, out, err), kExitError);
  EXPECT_EQ(err.str(), "unbale: write error: Input/output error\n");
  // A tool that keeps 1 for an answer (unbale diff) ends with its own code.
  const ToolBody differ = [](const std::vector<std::string>&, std::ostream& output, Reporter& report) {
    report.SetErrorExitCode(kExitTrouble);
    output << "differs: LOGO.PCX\n";
    return kExitError;
  };
  std::ostringstream err2;
  EXPECT_EQ(RunTool("unbale", differ, {"tool"}, out, err2), kExitTrouble);
  EXPECT_EQ(err2.str(), "unbale: write error: Input/output error\n");
}

#ifndef _WIN32

// Runs `body` as the tool "unbale" over the descriptor `outFd`; returns the
// exit code and what went to standard error.
std::pair<int, std::string> RunOn(int outFd, const ToolBody& body) {
  int err[2];
  EXPECT_EQ(pipe2(err, O_CLOEXEC), 0);
  const int status = RunToolOn(outFd, err[1], "unbale", body, {"tool"});
  close(err[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = read(err[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  close(err[0]);
  return {status, text};
}

// A listing that fails in the middle, not at the last flush: the reason is
// that of the first write that failed.
TEST(RunToolTest, AFullDeviceMidListingReportsItsOwnReason) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  for (const int rows : {1, 1000}) {
    const auto [status, err] = RunOn(full, Lister(rows, kExitSuccess));
    EXPECT_EQ(status, kExitError) << rows;
    EXPECT_EQ(err, "unbale: write error: No space left on device\n") << rows;
  }
  close(full);
}

TEST(RunToolTest, AClosedPipeReportsABrokenPipe) {
  // As under a parent that ignores SIGPIPE: the write fails with EPIPE.
  struct sigaction ignore = {};
  struct sigaction before = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  for (const int rows : {1, 1000}) {
    int ends[2];
    ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
    close(ends[0]);
    const auto [status, err] = RunOn(ends[1], Lister(rows, kExitSuccess));
    close(ends[1]);
    EXPECT_EQ(status, kExitError) << rows;
    EXPECT_EQ(err, "unbale: write error: Broken pipe\n") << rows;
  }
  sigaction(SIGPIPE, &before, nullptr);
}

TEST(RunToolTest, AWrittenStandardOutputKeepsTheBodysCode) {
  const int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(null, 0);
  const auto [status, err] = RunOn(null, Lister(1000, kExitError, 2));
  EXPECT_EQ(status, kExitError);
  EXPECT_EQ(err, "unbale: warning: w\nunbale: warning: w\n");
  EXPECT_EQ(RunOn(null, Lister(1000, kExitSuccess)).first, kExitSuccess);
  close(null);
}

#endif  // _WIN32

}  // namespace
}  // namespace baler
