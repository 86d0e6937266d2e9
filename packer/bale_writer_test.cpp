#include "packer/bale_writer.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "balefile/format.h"
#include "dosfs/host_disk.h"
#include "packer/control_file.h"
#include "packer/data_class.h"
#include "packer/message_text.h"
#include "packer/output_window.h"
#include "packer/run_context.h"
#include "tests/support/faulty_disk.h"
#include "tests/support/memory_disk.h"
#include "tests/support/temp_dir.h"
#include "tool/reporter.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::FaultyDisk;
using testing::IoEvent;
using testing::TempDir;

TEST(CompareIdsTest, SignedOrder) {
  const struct {
    uint32_t A, B;
    int Expected;
  } cases[] = {
      {0, 0, 0},
      {1, 2, -1},
      {2, 1, 1},
      {0x80000000u, 0x7FFFFFFFu, -1},  // the most negative before the greatest positive
      {0xFFFFFFFFu, 0, -1},
      {0x5CF4C3DEu, 0xF4F0DEBEu, 1},
      {0x80000000u, 0x80000000u, 0},
  };
  for (const auto& c : cases) {
    testing::MemoryDisk disk;
    disk.Files["X"] = "";
    std::ostringstream out;
    RunContext run(disk, out);
    DataClass* a = new DataClass(run, "x");
    DataClass* b = new DataClass(run, "x");
    a->ID = static_cast<int32_t>(c.A);
    b->ID = static_cast<int32_t>(c.B);
    EXPECT_EQ(CompareIds(&a, &b), c.Expected) << std::hex << c.A << " vs " << c.B;
  }
}

class BaleWriterTest : public ::testing::Test {
 protected:
  BaleWriterTest() : here_(dir_.Path()), faulty_(disk_), run_(faulty_, out_) {}

  // Reads `names` as a control file and writes "out.bal"; returns the
  // message of a failure, or "".
  std::string Pack(const std::string& names, bool quiet = true) {
    dir_.Write("list.txt", names);
    try {
      ReadControlFile(run_, "list.txt", quiet, false);
      WriteBaleFile(run_, "out.bal");
    } catch (const MessageText& message) {
      return message.Text();
    }
    return "";
  }

  std::vector<IoEvent> EventsOf(const std::string& name) const {
    std::vector<IoEvent> events;
    for (const IoEvent& e : faulty_.Events) {
      if (e.Name == name) events.push_back(e);
    }
    return events;
  }

  TempDir dir_;
  CurrentDirectory here_;
  HostDisk disk_;
  FaultyDisk faulty_;
  std::ostringstream out_;
  RunContext run_;
};

TEST_F(BaleWriterTest, CopiesThroughTheBufferInPiecesOfAtMost30720Bytes) {
  dir_.WritePattern("big.dat", 70000);
  dir_.Write("empty.dat", "");
  ASSERT_EQ(Pack("big.dat empty.dat"), "");
  EXPECT_EQ(EventsOf("BIG.DAT"),
            (std::vector<IoEvent>{{'R', "BIG.DAT", 30720}, {'R', "BIG.DAT", 30720}, {'R', "BIG.DAT", 8560}}));
  EXPECT_TRUE(EventsOf("EMPTY.DAT").empty());  // opened and closed, never read
  // The bale file's bytes gather into whole output blocks: here one, and
  // the rest.
  constexpr std::size_t kFileSize = 6 + 2 * 12 + 70000;
  static_assert(kOutputBlockSize < kFileSize && kFileSize < 2 * kOutputBlockSize);
  EXPECT_EQ(EventsOf("out.bal"),
            (std::vector<IoEvent>{{'W', "out.bal", kOutputBlockSize}, {'W', "out.bal", kFileSize - kOutputBlockSize}}));
  EXPECT_EQ(run_.TotalSize, kFileSize);
  // The room for the whole file is asked for once, before its first byte.
  EXPECT_EQ(faulty_.Reserved, (std::vector<FaultyDisk::Reservation>{{"out.bal", kFileSize, 0}}));
  EXPECT_EQ(dir_.Read("out.bal").substr(30), dir_.Read("big.dat"));
}

TEST_F(BaleWriterTest, TheFileGoesOutInWholeBlocksButTheLast) {
  dir_.Write("one", "1");
  dir_.WritePattern("big.dat", 3 * kOutputBlockSize);
  std::string names = "big.dat\n";
  for (int i = 0; i < 3000; ++i) names += "one\n";
  ASSERT_EQ(Pack(names), "");
  const std::vector<IoEvent> writes = EventsOf("out.bal");
  ASSERT_EQ(writes.size(), 4u);
  std::size_t total = 0;
  for (const IoEvent& e : writes) {
    if (&e != &writes.back()) {
      EXPECT_EQ(e.Size, kOutputBlockSize);
    }
    total += e.Size;
  }
  EXPECT_EQ(total, 6u + 12u * 3001 + 3000 + 3 * kOutputBlockSize);
  EXPECT_EQ(dir_.Read("out.bal").size(), total);
}

TEST_F(BaleWriterTest, NoEntriesWritesNothing) {
  dir_.Write("out.bal", "untouched");
  ASSERT_EQ(Pack(" \n"), "");
  EXPECT_EQ(dir_.Read("out.bal"), "untouched");
  EXPECT_TRUE(faulty_.Events.empty());
  EXPECT_TRUE(faulty_.Reserved.empty());
  EXPECT_EQ(run_.TotalSize, 0);
}

TEST_F(BaleWriterTest, MissingOutputFilename) {
  dir_.Write("a", "a");
  dir_.Write("list.txt", "a");
  ReadControlFile(run_, "list.txt", true, false);
  try {
    WriteBaleFile(run_, nullptr);
    FAIL() << "no failure";
  } catch (const MessageText& message) {
    EXPECT_EQ(message.Text(), "Missing output filename");
  }
}

TEST_F(BaleWriterTest, SourceRemovedBeforeItsCopy) {
  dir_.WritePattern("gone.dat", 100);
  dir_.WritePattern("kept.dat", 10);
  faulty_.BeforeOpen = [&](const std::string& name, int earlier) {
    if (name == "GONE.DAT" && earlier == 1) unlink(dir_.PathOf("gone.dat").c_str());
  };
  EXPECT_EQ(Pack("gone.dat kept.dat"), "Could not reopen source file 'GONE.DAT'");
  EXPECT_TRUE(EventsOf("GONE.DAT").empty());
  EXPECT_EQ(dir_.Read("kept.dat"), testing::PatternBytes("kept.dat", 10));
}

// The kinds of output the fault tests write to: a regular file and, where
// the host has them, a named pipe.
#ifdef _WIN32
constexpr bool kOutputIsAPipe[] = {false};
#else
constexpr bool kOutputIsAPipe[] = {false, true};
#endif

#ifndef _WIN32
// Everything written to `fifo` (a host path) while it is open, read by a
// thread of its own so that the writer never waits.
class PipeReader {
 public:
  explicit PipeReader(const std::string& fifo) {
    EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    thread_ = std::thread([this, fifo] {
      const int fd = open(fifo.c_str(), O_RDONLY);
      char buffer[4096];
      for (ssize_t got; (got = read(fd, buffer, sizeof buffer)) > 0;)
        bytes_.append(buffer, static_cast<std::size_t>(got));
      close(fd);
    });
  }
  ~PipeReader() {
    if (thread_.joinable()) thread_.join();
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  // Waits for the writer to close its end.
  const std::string& Bytes() {
    thread_.join();
    return bytes_;
  }

 private:
  std::thread thread_;
  std::string bytes_;
};
#endif  // _WIN32

TEST_F(BaleWriterTest, SourceThatShrankOrFailsStopsTheRun) {
  const struct {
    testing::ReadFault Fault;
    std::string Message;
  } cases[] = {
      {{40000, false}, "Source file 'SHRINKS.DAT' is shorter than when it was measured"},
      {{0, false}, "Source file 'SHRINKS.DAT' is shorter than when it was measured"},
      {{30720, true}, "Could not read source file 'SHRINKS.DAT'"},
  };
  for (const auto& c : cases) {
    for (const bool pipe : kOutputIsAPipe) {
      SCOPED_TRACE(pipe ? "into a pipe" : "into a regular file");
      TempDir dir;
      CurrentDirectory here(dir.Path());
      dir.WritePattern("shrinks.dat", 70000);
      dir.WritePattern("after.dat", 10);
      dir.Write("old.bal", "the previous bale file");
#ifndef _WIN32
      std::optional<PipeReader> reader;
      if (pipe) reader.emplace(dir.PathOf("out.fifo"));
#endif
      HostDisk disk;
      FaultyDisk faulty(disk);
      faulty.ReadFaults["SHRINKS.DAT"] = {1, c.Fault};
      std::ostringstream out;
      RunContext run(faulty, out);
      dir.Write("list.txt", "after.dat shrinks.dat");
      ReadControlFile(run, "list.txt", true, false);
      try {
        WriteBaleFile(run, pipe ? "out.fifo" : "old.bal");
        ADD_FAILURE() << "no failure";
      } catch (const MessageText& message) {
        EXPECT_EQ(message.Text(), c.Message);
      }
#ifndef _WIN32
      if (pipe) {
        // What was written stays, and nothing beyond what the source delivered.
        EXPECT_EQ(reader->Bytes().size(), 6u + 24 + static_cast<std::size_t>(c.Fault.Deliver));
      } else
#endif
      {
        // The old file is as it was, and nothing else is left.
        EXPECT_EQ(dir.Read("old.bal"), "the previous bale file");
        EXPECT_EQ(dir.List(), (std::vector<std::string>{"after.dat", "list.txt", "old.bal", "shrinks.dat"}));
      }
    }
  }
#ifdef _WIN32
  GTEST_SKIP() << "posix-only: the same faults with a pipe as the output (regular files were checked)";
#endif
}

// A source that became a pipe after it was measured is not read: a read
// would wait for a writer that never comes.
TEST_F(BaleWriterTest, SourceReplacedByAPipeIsNotReopened) {
#ifdef _WIN32
  GTEST_SKIP() << "posix-only: needs a named pipe";
#else
  dir_.WritePattern("turns.dat", 100);
  faulty_.BeforeOpen = [&](const std::string& name, int earlier) {
    if (name != "TURNS.DAT" || earlier != 1) return;
    ASSERT_EQ(unlink(dir_.PathOf("turns.dat").c_str()), 0);
    ASSERT_EQ(mkfifo(dir_.PathOf("turns.dat").c_str(), 0600), 0);
  };
  EXPECT_EQ(Pack("turns.dat"), "Could not reopen source file 'TURNS.DAT'");
  EXPECT_FALSE(dir_.Exists("out.bal"));
#endif
}

TEST_F(BaleWriterTest, FailedReopenIntoAPipeKeepsWhatWasWritten) {
#ifdef _WIN32
  GTEST_SKIP() << "posix-only: needs a named pipe";
#else
  dir_.WritePattern("gone.dat", 100);
  dir_.WritePattern("kept.dat", 10);
  PipeReader reader(dir_.PathOf("out.fifo"));
  faulty_.BeforeOpen = [&](const std::string& name, int earlier) {
    if (name == "GONE.DAT" && earlier == 1) unlink(dir_.PathOf("gone.dat").c_str());
  };
  dir_.Write("list.txt", "gone.dat kept.dat");
  ReadControlFile(run_, "list.txt", true, false);
  EXPECT_THROW(WriteBaleFile(run_, "out.fifo"), MessageText);
  // The header, the index and the entry before the failed one.
  const std::string& bytes = reader.Bytes();
  ASSERT_EQ(bytes.size(), 6u + 24 + 10);
  EXPECT_EQ(bytes.substr(30), testing::PatternBytes("kept.dat", 10));
#endif
}

// Entries of one ID are adjacent in the index; among themselves they keep
// their data order, so the bytes do not depend on the sort's library.
TEST(BaleWriterOrderTest, EqualIdsKeepTheirDataOrder) {
  testing::MemoryDisk disk;
  disk.OnlyHeldFiles = true;
  std::string names;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "F" + std::to_string(i % 3) + ".DAT";
    disk.Files[name] = std::string(static_cast<std::size_t>(i % 3 + 1), 'x');
    names += name + " ";
  }
  disk.Files["LIST.TXT"] = names;
  std::ostringstream out;
  RunContext run(disk, out);
  ReadControlFile(run, "LIST.TXT", true, false);
  WriteBaleFile(run, "OUT.BAL");
  const std::string& bytes = disk.Files["OUT.BAL"];
  ASSERT_GE(bytes.size(), 6u + 12 * 200);
  const auto* raw = reinterpret_cast<const unsigned char*>(bytes.data());
  for (int k = 1; k < 200; ++k) {
    const BaleIndexEntry before = DecodeIndexEntry(raw + IndexEntryStart(k - 1));
    const BaleIndexEntry entry = DecodeIndexEntry(raw + IndexEntryStart(k));
    ASSERT_LE(before.ID, entry.ID) << k;
    if (before.ID == entry.ID) {
      EXPECT_LT(before.Offset, entry.Offset) << k;
    }
  }
}

// The one sort into the index's order, which the writer and unbale verify
// share: by signed ID, entries of one ID in data order, and one warning for
// an ID that different files share.
TEST(BaleWriterOrderTest, IndexOrderIsTheOrderOfTheWrittenIndex) {
  testing::MemoryDisk disk;
  disk.OnlyHeldFiles = true;
  // BAAACAAA.DAT and CAAAAAAA.DAT share DBC8CBBD; MAP.DAT is 5CF4C3DE.
  disk.Files["BAAACAAA.DAT"] = "b";
  disk.Files["CAAAAAAA.DAT"] = "cc";
  disk.Files["MAP.DAT"] = "mmm";
  disk.Files["LIST.TXT"] = "map.dat baaacaaa.dat caaaaaaa.dat map.dat baaacaaa.dat";
  std::ostringstream out;
  std::ostringstream err;
  Reporter report("baler", err);
  RunContext sorted(disk, out);
  sorted.Warn.SendTo(report);
  ReadControlFile(sorted, "LIST.TXT", true, false);
  LayOutEntries(sorted.Registry);
  const std::vector<DataClass*> table = IndexOrder(sorted);
  std::vector<BaleIndexEntry> expected;
  expected.reserve(table.size());
  for (const DataClass* entry : table) expected.push_back({entry->ID, entry->Offset, entry->Size});
  // Data order is the reverse of the list: BAAACAAA (0), MAP (1), CAAAAAAA
  // (2), BAAACAAA (3), MAP (4).
  EXPECT_EQ(expected, (std::vector<BaleIndexEntry>{{static_cast<int32_t>(0xDBC8CBBD), 0, 1},
                                                   {static_cast<int32_t>(0xDBC8CBBD), 4, 2},
                                                   {static_cast<int32_t>(0xDBC8CBBD), 6, 1},
                                                   {0x5CF4C3DE, 1, 3},
                                                   {0x5CF4C3DE, 7, 3}}));
  EXPECT_EQ(err.str(),
            "baler: warning: 'BAAACAAA.DAT' (ID name 'BAAACAAA.DAT') and 'CAAAAAAA.DAT' (ID name 'CAAAAAAA.DAT') share "
            "the ID DBC8CBBD\n");
  EXPECT_EQ(report.Warnings(), 1U);

  RunContext written(disk, out);
  ReadControlFile(written, "LIST.TXT", true, false);
  WriteBaleFile(written, "OUT.BAL");
  const auto* raw = reinterpret_cast<const unsigned char*>(disk.Files["OUT.BAL"].data());
  for (std::size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(DecodeIndexEntry(raw + IndexEntryStart(static_cast<int>(k))), expected[k]) << k;
  }
}

// A source opened again for its copy must be the file measured, unchanged:
// the same device and inode, size and time of its last change. Kept open,
// it is read as it stands: the measured file, whatever its name names now.
TEST_F(BaleWriterTest, ASourceOpenedAgainMustBeTheFileMeasured) {
  namespace fs = std::filesystem;
  const std::string changed = "'SRC.DAT' changed after it was measured";  // the failure's note
  // Every change keeps the time of the last change where it can, so that
  // the other checks are seen alone.
  const auto past = fs::file_time_type::clock::now() - std::chrono::hours(24 * 365);
  const struct {
    const char* What;
    std::function<void(const TempDir&)> Change;  // between measuring and copying
    bool Refused;                                // when opened again
    std::string KeptBytes;                       // when kept open
  } cases[] = {
      {"unchanged", [](const TempDir&) {}, false, testing::PatternBytes("src.dat", 50)},
      {"grown, its time kept",
       [&](const TempDir& dir) {
         dir.WritePattern("src.dat", 90);
         fs::last_write_time(dir.PathOf("src.dat"), past);
       },
       true, testing::PatternBytes("src.dat", 90).substr(0, 50)},
      {"replaced by another file of its size and time",
       [&](const TempDir& dir) {
         dir.WritePattern("other.dat", 50);
         fs::last_write_time(dir.PathOf("other.dat"), past);
         fs::rename(dir.PathOf("other.dat"), dir.PathOf("src.dat"));
       },
       true, testing::PatternBytes("src.dat", 50)},
      {"rewritten in place, its size kept",
       [](const TempDir& dir) {
         std::fstream file(dir.PathOf("src.dat"), std::ios::in | std::ios::out | std::ios::binary);
         file.seekp(10);
         file.write("XY", 2);
         ASSERT_TRUE(file.good());
       },
       true,
       [] {
         std::string bytes = testing::PatternBytes("src.dat", 50);
         return bytes.replace(10, 2, "XY");
       }()},
  };
  for (const auto& c : cases) {
    for (const bool kept : {false, true}) {
#ifdef _WIN32
      if (kept) continue;  // a file held open cannot be replaced there
#endif
      TempDir dir;
      CurrentDirectory here(dir.Path());
      dir.WritePattern("src.dat", 50);
      fs::last_write_time(dir.PathOf("src.dat"), past);
      dir.Write("list.txt", "src.dat");
      HostDisk disk;
      FaultyDisk faulty(disk);
      faulty.KeepOpen = kept ? 10 : 0;
      std::ostringstream out;
      std::ostringstream err;
      Reporter report("baler", err);
      RunContext run(faulty, out);
      run.Warn.SendTo(report);
      std::string message;
      std::string note;
      try {
        ReadControlFile(run, "list.txt", true, false);
        c.Change(dir);
        WriteBaleFile(run, "out.bal");
      } catch (const MessageText& failure) {
        message = failure.Text();
        note = failure.Note();
      }
      const bool refused = c.Refused && !kept;
      EXPECT_EQ(message, refused ? "Could not reopen source file 'SRC.DAT'" : "") << c.What << ", kept " << kept;
      EXPECT_EQ(note, refused ? changed : "") << c.What << ", kept " << kept;
      EXPECT_EQ(err.str(), "") << c.What << ", kept " << kept;
      if (refused) {
        EXPECT_FALSE(dir.Exists("out.bal")) << c.What;
      } else {
        EXPECT_EQ(dir.Read("out.bal").substr(18), kept ? c.KeptBytes : dir.Read("src.dat"))
            << c.What << ", kept " << kept;
      }
    }
  }
}

TEST_F(BaleWriterTest, QuietWritesTheSameBytesWithoutListing) {
  dir_.WritePattern("a.dat", 5);
  dir_.WritePattern("b.dat", 7);
  ASSERT_EQ(Pack("a.dat b.dat", false), "");
  const std::string loud = dir_.Read("out.bal");
  EXPECT_EQ(out_.str(),
            "Processing 'list.txt'.\n"
            "size      CRC       Filename\n"
            "------    --------  -------------------------\n"
            "7        [82885CD8] B.DAT\n"
            "5        [82885CD6] A.DAT\n");

  TempDir dir;
  CurrentDirectory here(dir.Path());
  dir.WritePattern("a.dat", 5);
  dir.WritePattern("b.dat", 7);
  dir.Write("list.txt", "a.dat b.dat");
  HostDisk disk;
  std::ostringstream out;
  RunContext quiet(disk, out);
  ReadControlFile(quiet, "list.txt", true, false);
  WriteBaleFile(quiet, "out.bal");
  EXPECT_EQ(out.str(), "");
  EXPECT_EQ(dir.Read("out.bal"), loud);
}

}  // namespace
}  // namespace baler
