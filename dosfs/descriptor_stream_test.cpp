/*
 * Checks when bytes leave the buffer and how failures are kept. A pipe shows what has been written
 * after each step, /dev/full makes writes fail, and a pseudo-terminal tests the choice of
 * buffering. On Windows a single skipped test takes their place.
 */
#include "dosfs/descriptor_stream.h"

#include <gtest/gtest.h>

#ifdef _WIN32

// On Windows the buffer's bytes are checked by every end-to-end test, which
// compares the programs' whole standard output.
TEST(DescriptorStreamTest, PosixOnly) {
  GTEST_SKIP() << "posix-only: these tests watch a non-blocking pipe, /dev/full and a pseudo-terminal";
}

#else

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <ostream>
#include <string>

namespace baler {
namespace {

// A pipe whose read end never blocks, so that a test can see exactly what
// has been written so far.
class Pipe {
 public:
  Pipe() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    read_ = ends[0];
    write_ = ends[1];
    // With the pipe empty, a read returns -1 at once, which ends the loop in Take instead of
    // hanging the test.
    fcntl(read_, F_SETFL, O_NONBLOCK);
    // Asks for 1 MiB of room, since the same thread writes and reads: a write that filled the pipe
    // would wait forever.
    fcntl(write_, F_SETPIPE_SZ, 1 << 20);
  }
  ~Pipe() {
    close(read_);
    close(write_);
  }
  Pipe(const Pipe&) = delete;
  Pipe& operator=(const Pipe&) = delete;

  int WriteEnd() const { return write_; }
  // Everything written since the last call.
  std::string Take() const {
    std::string got;
    char buffer[4096];
    for (ssize_t n; (n = read(read_, buffer, sizeof buffer)) > 0;) got.append(buffer, static_cast<std::size_t>(n));
    return got;
  }

 private:
  int read_ = -1;
  int write_ = -1;
};

TEST(DescriptorStreamTest, ByLineEachLineGoesOutWhenComplete) {
  Pipe pipe;
  DescriptorStreamBuffer buffer(pipe.WriteEnd(), Buffering::Line);
  std::ostream out(&buffer);
  out << "Processing 'list.txt'.";
  EXPECT_EQ(pipe.Take(), "");
  out << '\n';
  EXPECT_EQ(pipe.Take(), "Processing 'list.txt'.\n");
  out << 1234 << " [" << std::string("ABCD") << "] NAME\n";
  EXPECT_EQ(pipe.Take(), "1234 [ABCD] NAME\n");
  // A line feed anywhere in a piece sends the whole piece, so the unfinished "b" goes out too.
  out.write("a\nb", 3);
  EXPECT_EQ(pipe.Take(), "a\nb");
  EXPECT_TRUE(out.good());
}

TEST(DescriptorStreamTest, ByBlockNothingGoesOutUntilTheBufferIsFull) {
  Pipe pipe;
  std::string written;
  {
    DescriptorStreamBuffer buffer(pipe.WriteEnd(), Buffering::Block);
    std::ostream out(&buffer);
    const std::string row = "16       [F6D1EEC6] LOGO.PCX\n";
    std::size_t rows = 0;
    // A row is 29 bytes, so 282 rows (8178 bytes) fit in 8192 and the next would not.
    while (written.size() + row.size() <= DescriptorStreamBuffer::kSize) {
      out << row;
      written += row;
      ++rows;
    }
    EXPECT_EQ(pipe.Take(), "") << rows << " rows";
    out << row;
    written += row;
    // The extra row pushed out the rows before it and is itself still held.
    EXPECT_EQ(pipe.Take(), written.substr(0, written.size() - row.size()));
    out << 'x';
    written += 'x';
    out.flush();
    EXPECT_EQ(pipe.Take(), row + "x");
    // A piece larger than the buffer goes out at once, after what was held.
    const std::string big(3 * DescriptorStreamBuffer::kSize, 'b');
    out << "held" << big;
    EXPECT_EQ(pipe.Take(), "held" + big);
    out << "last";
  }
  EXPECT_EQ(pipe.Take(), "last") << "the buffer writes out what it holds when it goes";
}

TEST(DescriptorStreamTest, AFailedWriteMarksTheStream) {
  const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(full, 0);
  // By line, the line feed triggers the failing write; by block, the flush does.
  for (const Buffering buffering : {Buffering::Line, Buffering::Block}) {
    DescriptorStreamBuffer buffer(full, buffering);
    std::ostream out(&buffer);
    out << "line\n";
    out.flush();
    EXPECT_TRUE(out.bad());
    EXPECT_EQ(buffer.FirstError(), ENOSPC);
  }
  close(full);
}

TEST(DescriptorStreamTest, KeepsTheReasonOfTheFirstFailedWrite) {
  // The descriptor is a full device first, then a pipe without a reader.
  const int fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  int ends[2];
  ASSERT_EQ(pipe2(ends, O_CLOEXEC), 0);
  close(ends[0]);
  struct sigaction ignore = {};
  struct sigaction before = {};
  // Without this, writing to a pipe that has no reader would end the process instead of failing
  // with EPIPE.
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &before), 0);
  DescriptorStreamBuffer buffer(fd, Buffering::Block);
  EXPECT_EQ(buffer.FirstError(), 0);
  // One byte more than the buffer holds, so it is written directly and sputn itself reports the
  // failure.
  const std::string big(DescriptorStreamBuffer::kSize + 1, 'x');
  EXPECT_EQ(buffer.sputn(big.data(), static_cast<std::streamsize>(big.size())), 0);
  EXPECT_EQ(buffer.FirstError(), ENOSPC);
  // Puts the pipe under the same descriptor number, so the buffer now writes to it without
  // knowing.
  ASSERT_EQ(dup3(ends[1], fd, O_CLOEXEC), fd);
  // Two bytes are merely held, so this succeeds although the earlier write failed; the sync is
  // what fails.
  EXPECT_EQ(buffer.sputn("y\n", 2), 2);
  EXPECT_EQ(buffer.pubsync(), -1);  // EPIPE now
  EXPECT_EQ(buffer.FirstError(), ENOSPC);
  sigaction(SIGPIPE, &before, nullptr);
  close(ends[1]);
  // The buffer is destroyed after this close, but the failed sync left it empty, so its destructor
  // writes nothing.
  close(fd);
}

TEST(DescriptorStreamTest, LineBufferingForATerminalOnly) {
  // O_NOCTTY keeps the new terminal from becoming the controlling terminal of the test process.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  Pipe pipe;
  EXPECT_EQ(BufferingFor(terminal), Buffering::Line);
  EXPECT_EQ(BufferingFor(pipe.WriteEnd()), Buffering::Block);
  close(terminal);
}

}  // namespace
}  // namespace baler

#endif  // _WIN32
