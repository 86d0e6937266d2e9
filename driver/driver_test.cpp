#include "driver/driver.h"

#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>
#endif

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <new>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "dosfs/descriptor_stream.h"
#include "dosfs/host_disk.h"
#include "tests/support/expected_output.h"
#include "tests/support/faulty_disk.h"
#include "tests/support/temp_dir.h"
#include "tool/run_tool.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::FaultyDisk;
using testing::TempDir;

// A run over two one-byte files "a" and "b" whose disk throws
// std::bad_alloc where the test says.
class ExhaustedMemoryTest : public ::testing::Test {
 protected:
  ExhaustedMemoryTest() : here_(dir_.Path()), faulty_(disk_) {
    dir_.Write("list.txt", "a b");
    dir_.Write("a", "a");
    dir_.Write("b", "b");
  }
  // Throws at the `open`-th open (0: the first) of `name` and every one
  // after: memory, once exhausted, stays so (a helper that meets it leaves
  // the open to the caller, who meets it too).
  int RunThrowingAt(const std::string& name, int open, const std::vector<std::string>& args) {
    faulty_.BeforeOpen = [name, open](const std::string& opened, int earlier) {
      if (opened == name && earlier >= open) throw std::bad_alloc();
    };
    return RunProgram(args, faulty_, out_, err_);
  }

  // The order of these members matters: here_ takes the path of dir_, and faulty_ wraps disk_, so
  // each must be built after the one it uses.
  TempDir dir_;
  CurrentDirectory here_;
  HostDisk disk_;
  FaultyDisk faulty_;
  std::ostringstream out_;
  std::ostringstream err_;
};

// Memory runs out at the first open of B, while the control file is still being processed: the
// output stops after the "Processing" line and no bale file appears.
TEST_F(ExhaustedMemoryTest, EndsTheRunAbnormally) {
  EXPECT_EQ(RunThrowingAt("B", 0, {"baler", "list.txt", "out.bal"}), kExitAbnormal);
  EXPECT_EQ(out_.str(), "BALER bale file packer\nProcessing 'list.txt'.\n");
  EXPECT_EQ(err_.str(), "Abnormal program termination\n");
  EXPECT_FALSE(dir_.Exists("out.bal"));
}

// Memory that runs out while the new bale file is written leaves the old one.
TEST_F(ExhaustedMemoryTest, WhileWritingKeepsTheOldFile) {
  dir_.Write("out.bal", "the old bale file");
  // A's second open is its copy, after the output was opened.
  EXPECT_EQ(RunThrowingAt("A", 1, {"baler", "-q", "list.txt", "out.bal"}), kExitAbnormal);
  EXPECT_EQ(err_.str(), "Abnormal program termination\n");
  EXPECT_EQ(dir_.Read("out.bal"), "the old bale file");
  // The full listing also shows that the broken-off write left no extra file beside the old one.
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"a", "b", "list.txt", "out.bal"}));
}

// Quiet, the warnings of shared IDs are written by the helper that works
// them out, while the copy runs: with both streams in one, they stand where
// a run without helpers puts them, before the error of a source that fails
// in the copy, its note and the summary; with 0 readers and with several,
// the source failing first, in the middle and last in data order.
TEST(DriverTest, QuietWarningsWrittenAsideStandWhereTheyWould) {
  TempDir dir;
  const CurrentDirectory here(dir.Path());
  dir.Write("stl_algo.h", "aa");
  dir.Write("stl_algobase.h", "bbbb");
  dir.Write("middle.dat", "cccccc");
  dir.Write("list.txt", "stl_algo.h middle.dat stl_algobase.h");
  const std::string warning =
      "baler: warning: 'STL_ALGO.H' and 'STL_ALGOBASE.H' share the ID name 'STL_ALGO.H' and the ID 1BC031FC\n";
  for (const char* failing : {"", "STL_ALGO.H", "MIDDLE.DAT", "STL_ALGOBASE.H"}) {
    for (const std::size_t readers : {std::size_t{0}, std::size_t{4}}) {
      SCOPED_TRACE(std::string(failing) + ", readers " + std::to_string(readers));
      std::filesystem::remove(dir.PathOf("out.bal"));
      HostDisk disk;
      FaultyDisk faulty(disk);
      if (*failing != '\0') faulty.ReadFaults[failing] = {0, {1, true}};
      std::ostringstream both;
      const int code = RunProgram({"baler", "-q", "list.txt", "out.bal"}, faulty, both, both, readers);
      if (*failing == '\0') {
        EXPECT_EQ(code, kExitSuccess);
        EXPECT_EQ(both.str(), "BALER bale file packer\n" + warning +
                                  "Created bale file 'out.bal'\nEmbedded objects = 3\nTotal file size = 54\n"
                                  "baler: 1 ID is shared by 2 files\n");
      } else {
        EXPECT_EQ(code, kExitError);
        EXPECT_EQ(both.str(), "BALER bale file packer\n" + warning + "\nERROR: Could not read source file '" + failing +
                                  "'.\nbaler: note: '" + failing +
                                  "': Input/output error\nbaler: 1 ID is shared by 2 files\n");
        EXPECT_FALSE(dir.Exists("out.bal"));
      }
    }
  }
}

// One case for each level in RunBaler: no words give the usage alone, a bad word gives its error
// and then the usage, and a failure during the run gives its error without the usage. All three
// return kExitError.
TEST(DriverTest, ErrorLevels) {
  TempDir dir;
  CurrentDirectory here(dir.Path());
  dir.Write("list.txt", "missing");
  const std::string usage = testing::kExpectedUsage;
  const struct {
    std::vector<std::string> Args;
    std::string Out;
    std::string Err;  // the note that says why
  } cases[] = {
      {{"baler"}, usage, ""},
      {{"baler", "-x"},
       "\nERROR: Unrecognized option flag.\n" + usage,
       "baler: note: '-x' is read as an option: file names beginning with '/' or '-' go after '--'\n"},
      {{"baler", "list.txt", "-q", "out.bal"},
       "\nERROR: Could not find source file 'MISSING'.\n",
       "baler: note: 'missing': No such file or directory; baler --check lists every missing name\n"},
  };
  for (const auto& c : cases) {
    HostDisk disk;
    std::ostringstream out;
    std::ostringstream err;
    EXPECT_EQ(RunProgram(c.Args, disk, out, err), kExitError);
    EXPECT_EQ(out.str(), testing::kExpectedBanner + c.Out);
    EXPECT_EQ(err.str(), c.Err);
  }
}

// The shared IDs' warnings are worked out while the copy runs, yet they
// stand where they always did: after the lines before them, before the
// listing's heading, before a note of a failure in the copy and before
// the summary, with 0 readers as with 4 (one stream takes both outputs,
// so that their order shows).
TEST(DriverTest, SharedIdWarningsStandWhereTheyAlwaysDid) {
  // The long names differ only in their ninth character, which the ID name does not keep, so both
  // become LONGNAME.DAT and get the same ID.
  const std::string warning =
      "baler: warning: 'LONGNAME1.DAT' and 'LONGNAME2.DAT' share the ID name 'LONGNAME.DAT' and the ID FC1503FB\n";
  const std::string summary = "baler: 1 ID is shared by 2 files\n";
  const std::string banner = "BALER bale file packer\n";
  const std::string totals = "Created bale file 'out.bal'\nEmbedded objects = 3\nTotal file size = 48\n";
  // The sizes tell the two LONGNAME.DAT lines of the listing apart: 2 is LONGNAME2.DAT and 3 is
  // LONGNAME1.DAT, so the expected order here is the reverse of the control file's.
  const struct {
    const char* What;
    std::vector<std::string> Args;
    bool Replace;  // C.DAT replaced before its copy
    std::string Both;
  } cases[] = {
      {"listed",
       {"baler", "list.txt", "out.bal"},
       false,
       banner + "Processing 'list.txt'.\n" + warning +
           "size      CRC       Filename\n------    --------  -------------------------\n"
           "2        [FC1503FB] LONGNAME.DAT\n1        [82885CDA] C.DAT\n3        [FC1503FB] LONGNAME.DAT\n" +
           totals + summary},
      {"quiet", {"baler", "-q", "list.txt", "out.bal"}, false, banner + warning + totals + summary},
      {"quiet, a source changed before its copy",
       {"baler", "-q", "list.txt", "out.bal"},
       true,
       banner + warning + "\nERROR: Could not reopen source file 'C.DAT'.\n" +
           "baler: note: 'C.DAT' changed after it was measured\n" + summary},
  };
  for (const auto& c : cases) {
    for (const std::size_t readers : {std::size_t{0}, std::size_t{4}}) {
      TempDir dir;
      CurrentDirectory here(dir.Path());
      dir.Write("longname1.dat", "aaa");
      dir.Write("longname2.dat", "bb");
      dir.Write("c.dat", "c");
      dir.Write("list.txt", "LONGNAME1.DAT\nC.DAT\nLONGNAME2.DAT\n");
      HostDisk disk;
      FaultyDisk faulty(disk);  // every source opened again for its copy
      if (c.Replace) {
        faulty.BeforeOpen = [&](const std::string& name, int earlier) {
          // `earlier` counts the opens of this name before the present one. At 1 the file has been
          // measured and is about to be opened for its copy, which is the moment to swap it.
          if (name != "C.DAT" || earlier != 1) return;
          // Written aside and renamed over c.dat, so that the name leads to a different file
          // rather than to the old one with new contents.
          dir.Write("new.dat", "another file");
          std::filesystem::rename(dir.PathOf("new.dat"), dir.PathOf("c.dat"));
        };
      }
      std::ostringstream both;
      RunProgram(c.Args, faulty, both, both, readers);
      EXPECT_EQ(both.str(), c.Both) << c.What << ", " << readers << " readers";
    }
  }
}

// The thread the tests run on; helpers are any other.
const std::thread::id kTestThread = std::this_thread::get_id();

// Every run ends with 0 readers (the one-at-a-time reference) as with 4:
// the same exit code, standard output, error stream and bale file, whether
// it succeeds, a source fails or changes before its copy, or standard
// output fails from the start or part of the way.
TEST(ReferenceRunTest, TheThreadedRunEndsAsTheReference) {
  struct Outcome {
    int Code = -1;
    std::string Out;
    std::string Err;
    std::string Bale;
    bool operator==(const Outcome&) const = default;
  };
  enum class Stdout { Captured, DevFull, FullDisk };
  const struct {
    const char* What;
    std::function<void(const TempDir&, const std::string&, int)> BeforeOpen;
    Stdout Where;
    int Code;
    std::string Err;  // its first line
  } cases[] = {
      {"a good run", nullptr, Stdout::Captured, kExitSuccess, ""},
      {"a source removed before its copy",
       [](const TempDir& dir, const std::string& name, int earlier) {
         if (name == "F150.DAT" && earlier == 1) std::filesystem::remove(dir.PathOf("f150.dat"));
       },
       Stdout::Captured, kExitError, "baler: note: 'F150.DAT': No such file or directory"},
      {"a source replaced before its copy",
       [](const TempDir& dir, const std::string& name, int earlier) {
         if (name != "F150.DAT" || earlier != 1) return;
         dir.Write("new.dat", "another file");
         std::filesystem::rename(dir.PathOf("new.dat"), dir.PathOf("f150.dat"));
       },
       Stdout::Captured, kExitError, "baler: note: 'F150.DAT' changed after it was measured"},
      // Each reader stops at its first source, which the writer opens in
      // its turn: no reader's failure is the run's.
      {"every reader out of memory opening a source again",
       [](const TempDir&, const std::string&, int earlier) {
         if (earlier == 1 && std::this_thread::get_id() != kTestThread) throw std::bad_alloc();
       },
       Stdout::Captured, kExitSuccess, ""},
#ifndef _WIN32
      {"standard output on /dev/full", nullptr, Stdout::DevFull, kExitError,
       "baler: write error: No space left on device"},
      {"standard output on a disk that fills after 4 KiB", nullptr, Stdout::FullDisk, kExitError,
       "baler: write error: No space left on device"},
#endif
  };
  for (const auto& c : cases) {
    Outcome reference;
    for (const std::size_t readers : {std::size_t{0}, std::size_t{4}}) {
      TempDir dir;
      CurrentDirectory here(dir.Path());
      std::string names;
      for (int i = 0; i < 300; ++i) {
        const std::string name = "f" + std::to_string(i) + ".dat";
        dir.WritePattern(name, static_cast<std::size_t>(i == 200 ? 3000000 : i * 17));
        names += name + "\n";
      }
      dir.Write("list.txt", names);
      HostDisk disk;
      FaultyDisk faulty(disk);  // every source opened again for its copy
      if (c.BeforeOpen) {
        faulty.BeforeOpen = [&](const std::string& name, int earlier) { c.BeforeOpen(dir, name, earlier); };
      }
      std::ostringstream captured;
      std::ostringstream err;
      Outcome outcome;
#ifndef _WIN32
      TempDir mounts;
      const std::string full = mounts.PathOf("full");
      int fd = -1;
      if (c.Where == Stdout::DevFull) fd = open("/dev/full", O_WRONLY | O_CLOEXEC);
      if (c.Where == Stdout::FullDisk) {
        std::filesystem::create_directory(full);
        if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=4k") != 0)
          GTEST_SKIP() << "cannot mount a tmpfs (not root?)";
        fd = open((full + "/stdout").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
      }
      if (c.Where != Stdout::Captured) {
        EXPECT_GE(fd, 0);
        {
          DescriptorStreamBuffer buffer(fd, Buffering::Block);
          std::ostream out(&buffer);
          outcome.Code = RunProgram({"baler", "list.txt", "out.bal"}, faulty, out, err, readers);
        }
        close(fd);
        if (c.Where == Stdout::FullDisk) {
          {
            std::ifstream in(full + "/stdout", std::ios::binary);
            outcome.Out.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
          }
          EXPECT_EQ(umount(full.c_str()), 0);
        }
      } else
#endif
      {
        outcome.Code = RunProgram({"baler", "list.txt", "out.bal"}, faulty, captured, err, readers);
        outcome.Out = captured.str();
      }
      outcome.Err = err.str();
      outcome.Bale = dir.Exists("out.bal") ? dir.Read("out.bal") : "(none)";
      if (readers == 0) {
        reference = outcome;
        EXPECT_EQ(outcome.Code, c.Code) << c.What;
        EXPECT_EQ(outcome.Err.substr(0, outcome.Err.find('\n')), c.Err) << c.What;
        EXPECT_EQ(outcome.Bale == "(none)", c.Code != kExitSuccess && c.Where == Stdout::Captured) << c.What;
      } else {
        EXPECT_EQ(outcome.Code, reference.Code) << c.What;
        EXPECT_EQ(outcome.Out, reference.Out) << c.What;
        EXPECT_EQ(outcome.Err, reference.Err) << c.What;
        EXPECT_TRUE(outcome.Bale == reference.Bale) << c.What;
      }
    }
  }
}

}  // namespace
}  // namespace baler
