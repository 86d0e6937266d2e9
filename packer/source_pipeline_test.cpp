// The copy with reader threads gives what the reference gives (no reader
// threads: the writer copies one source after the other): the same bytes,
// rows and first failure, under every fault in the table below.
#include "packer/source_pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#ifndef _WIN32
#include <sys/mount.h>
#include <sys/resource.h>

#include <csignal>
#endif
#ifdef __linux__
#include <linux/futex.h>
#include <sys/syscall.h>
#endif

#include <algorithm>
#include <cctype>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <streambuf>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "dosfs/host_disk.h"
#include "packer/bale_writer.h"
#include "packer/control_file.h"
#include "packer/data_class.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "tests/support/faulty_disk.h"
#include "tests/support/temp_dir.h"
#include "tool/reporter.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::FaultyDisk;
using testing::TempDir;

constexpr std::size_t kAll = 100000;  // more sources than any run here holds
constexpr std::size_t kReaders = 4;   // the threaded copy's usual number

// 600 small sources (one of them empty) between two large ones that span
// several reads, tasks and the window's end: more bytes than the window
// holds.
struct Sources {
  std::vector<std::string> Names;  // as listed in the control file
  std::string List;
  Sources() {
    for (int i = 0; i < 600; ++i) Names.push_back("s" + std::to_string(i) + ".dat");
    Names.insert(Names.begin() + 100, "big1.dat");
    Names.insert(Names.begin() + 500, "big2.dat");
    for (const std::string& name : Names) List += name + "\n";
  }
  static std::size_t SizeOf(const std::string& name, std::size_t i) {
    if (name.rfind("big", 0) == 0) return 2500000 + 1000 * i;
    if (name == "s0.dat") return 3000;  // the last in data order
    if (name == "s7.dat") return 0;
    return (i * 37) % 5000;
  }
  void WriteTo(const TempDir& dir) const {
    for (std::size_t i = 0; i < Names.size(); ++i) dir.WritePattern(Names[i], SizeOf(Names[i], i));
    dir.Write("list.txt", List);
  }
};

struct Outcome {
  std::string Message;  // "" on success
  std::string Out;
  std::string Bale;                   // the bale file on disk afterwards
  std::string Written;                // every byte written to it
  std::string Note;                   // the failure's
  std::string Err;                    // the error stream
  std::vector<std::string> Reopened;  // names opened a second time
  std::size_t ReadersStarted = 0;
  bool AtOffsets = false;       // the bale file was written at offsets
  bool OffsetsOffered = false;  // its host offered it (see FaultyDisk)
};

// Where the host sets a bale file's room aside, so that it writes at
// offsets: Linux (fallocate). Windows does (FileAllocationInfo), but not
// wine, which the tests run under.
#ifdef __linux__
constexpr bool kReservesRoom = true;
#else
constexpr bool kReservesRoom = false;
#endif

// Compared with the reference's outcome. The threads open sources in
// another order, and after a failure they may have opened some beyond it;
// otherwise they open the same.
void ExpectSame(const Outcome& threaded, const Outcome& reference, const std::string& what) {
  EXPECT_EQ(threaded.Message, reference.Message) << what;
  EXPECT_EQ(threaded.Note, reference.Note) << what;
  EXPECT_EQ(threaded.Err, reference.Err) << what;
  EXPECT_EQ(threaded.Out, reference.Out) << what;
  EXPECT_TRUE(threaded.Written == reference.Written)
      << what << ": " << threaded.Written.size() << " bytes written vs " << reference.Written.size();
  EXPECT_TRUE(threaded.Bale == reference.Bale) << what;
  std::multiset<std::string> a(threaded.Reopened.begin(), threaded.Reopened.end());
  std::multiset<std::string> b(reference.Reopened.begin(), reference.Reopened.end());
  if (reference.Message.empty()) {
    EXPECT_TRUE(a == b) << what;
  }
}

struct PackRun {
  std::size_t KeepOpen = kAll;
  std::size_t Readers = 0;
  std::function<void(FaultyDisk&)> Prepare = [](FaultyDisk&) {};
  // After measuring, before copying.
  std::function<void(const TempDir&)> Between = [](const TempDir&) {};
  std::function<void(FaultyDisk&)> BeforeCopy = [](FaultyDisk&) {};
  std::function<void()> AfterCopy = [] {};  // also after a failure
  std::string Output = "out.bal";
  bool OffsetWrites = true;  // see FaultyDisk::OffsetWrites
  // Whether small sources too are copied at offsets where they may be (by
  // default, only large ones are).
  bool SmallAtOffsets = true;
};

Outcome Pack(const PackRun& r) {
  TempDir dir;
  CurrentDirectory here(dir.Path());
  Sources().WriteTo(dir);
  // An existing bale file: a new one could take the inode of a source
  // removed after it was measured and closed, and pass for an input.
  dir.Write("out.bal", "old");
  HostDisk disk;
  FaultyDisk faulty(disk);
  faulty.KeepOpen = r.KeepOpen;
  faulty.OffsetWrites = r.OffsetWrites;
  Outcome outcome;
  faulty.BeforeOpen = [&](const std::string& name, int earlier) {
    if (earlier > 0) outcome.Reopened.push_back(name);
  };
  r.Prepare(faulty);
  std::ostringstream out;
  std::ostringstream err;
  Reporter report("baler", err);
  RunContext run(faulty, out);
  run.Warn.SendTo(report);
  run.Tune.Readers = r.Readers;
  if (r.SmallAtOffsets) run.Tune.OffsetCopyFromBytes = 0;
  try {
    ReadControlFile(run, "list.txt", false, false);
    r.Between(dir);
    r.BeforeCopy(faulty);
    WriteBaleFile(run, r.Output.c_str());
  } catch (const MessageText& message) {
    outcome.Message = message.Text();
    outcome.Note = message.Note();
  }
  r.AfterCopy();
  outcome.Out = out.str();
  outcome.Err = err.str();
  if (r.Output == "out.bal") outcome.Bale = dir.Read("out.bal");
  outcome.Written = faulty.Written;
  for (const testing::IoEvent& event : faulty.Events) outcome.AtOffsets = outcome.AtOffsets || event.Kind == 'P';
  outcome.OffsetsOffered = faulty.OffsetsOffered;
  return outcome;
}

// The reference's outcome, and the threaded copy's in a few rounds (the
// threads' timing varies), which must all be the reference's: written in
// order through the window, and where every source stayed open, by the
// workers at offsets.
Outcome PackBothWays(PackRun r, const std::string& what) {
  r.Readers = 0;
  Outcome reference = Pack(r);
  EXPECT_TRUE(reference.Reopened.empty() || r.KeepOpen < kAll) << what;
  EXPECT_FALSE(reference.AtOffsets) << what;
  r.Readers = kReaders;
  for (const bool atOffsets : {false, true}) {
    r.OffsetWrites = atOffsets;
    for (int round = 0; round < 2; ++round) {
      const Outcome threaded = Pack(r);
      const std::string how = atOffsets ? ", 5 workers at offsets" : ", 4 readers in order";
      ExpectSame(threaded, reference, what + how);
      // Every source kept open and a bale file whose room is set aside
      // (not on a full disk): the copy at offsets.
      if (r.Output == "out.bal") {
        EXPECT_EQ(threaded.AtOffsets, atOffsets && r.KeepOpen == kAll && threaded.OffsetsOffered) << what + how;
        if (kReservesRoom) {
          EXPECT_EQ(threaded.OffsetsOffered, r.KeepOpen == kAll) << what + how;
        }
      }
    }
  }
  return reference;
}

// The rows up to and including the one of `name`, and the bytes of the bale
// file up to `delivered` bytes into that entry, as in the good run: what a
// failure there leaves written (a pipe keeps it; a bale file on disk stays
// as it was).
struct Cut {
  std::string Out;
  std::string Bale;
};
Cut CutAt(const Outcome& good, const std::string& name, std::size_t delivered) {
  const std::string row = "] " + name + "\n";
  const std::size_t end = good.Out.find(row) + row.size();
  // The entries before it in data order, from the rows' sizes.
  std::size_t offset = 6 + 12 * Sources().Names.size();
  std::istringstream rows(good.Out.substr(0, end));
  std::string line;
  std::vector<std::size_t> sizes;
  while (std::getline(rows, line)) {
    if (line.find('[') != std::string::npos) sizes.push_back(std::stoul(line));
  }
  sizes.pop_back();
  for (std::size_t size : sizes) offset += size;
  return {good.Out.substr(0, end), good.Bale.substr(0, offset + delivered)};
}

TEST(SourcePipelineTest, SameBytesAndRowsWhetherSourcesStayOpenOrNot) {
  const Outcome kept = PackBothWays({}, "all kept open");
  ASSERT_EQ(kept.Message, "");
  EXPECT_TRUE(kept.Reopened.empty());
  // By default, small sources are copied in order, to the same bytes.
  PackRun byDefault;
  byDefault.Readers = kReaders;
  byDefault.SmallAtOffsets = false;
  const Outcome inOrder = Pack(byDefault);
  EXPECT_FALSE(inOrder.AtOffsets);
  ExpectSame(inOrder, kept, "small sources by default");
  for (const std::size_t keepOpen : {std::size_t{0}, std::size_t{250}}) {
    PackRun run;
    run.KeepOpen = keepOpen;
    const Outcome other = PackBothWays(run, std::to_string(keepOpen) + " kept open");
    EXPECT_EQ(other.Message, "");
    EXPECT_EQ(other.Reopened.size(), Sources().Names.size() - keepOpen) << keepOpen;
    EXPECT_EQ(other.Out, kept.Out) << keepOpen;
    EXPECT_TRUE(other.Bale == kept.Bale) << keepOpen;
  }
  // Data order is the reverse of the list's; every source's bytes in turn.
  const Sources sources;
  TempDir dir;
  sources.WriteTo(dir);
  std::string data;
  for (auto name = sources.Names.rbegin(); name != sources.Names.rend(); ++name) data += dir.Read(*name);
  EXPECT_TRUE(kept.Bale.substr(6 + 12 * sources.Names.size()) == data);
}

TEST(SourcePipelineTest, LargeSourcesGoThroughTheLargestWindowAsSmallOnesThroughTheSmallest) {
  // Sources averaging a MiB or more take the largest window, small ones the
  // smallest (Sources above); both rings wrap around here, with reads cut at
  // the ring's end, and give every source's bytes in data order with 0 and
  // 4 readers alike.
  TempDir dir;
  CurrentDirectory here(dir.Path());
  const std::vector<std::string> names = {"a.bin", "b.bin", "c.bin", "d.bin", "e.bin"};
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    dir.WritePattern(names[i], 1300001 + 7777 * i);  // 6.5 MB in all
    list += names[i] + "\n";
  }
  dir.Write("list.txt", list);
  std::string data;
  for (auto name = names.rbegin(); name != names.rend(); ++name) data += dir.Read(*name);
  ASSERT_GT(data.size(), OutputWindow::kLargestSize + kOutputBlockSize);
  for (const std::size_t readers : {std::size_t{0}, kReaders}) {
    std::filesystem::remove(dir.Path() + "/out.bal");
    HostDisk disk;
    std::ostringstream out;
    RunContext run(disk, out);
    run.Tune.Readers = readers;
    ReadControlFile(run, "list.txt", true, false);
    WriteBaleFile(run, "out.bal");
    const std::string bale = dir.Read("out.bal");
    ASSERT_EQ(bale.size(), 6 + 12 * names.size() + data.size()) << readers;
    EXPECT_TRUE(bale.substr(6 + 12 * names.size()) == data) << readers << " readers";
  }
}

TEST(SourcePipelineTest, TheReferenceReadsAndWritesAsTheThreadedCopy) {
  // Reads of at most 30720 bytes, writes of whole blocks but the last: the
  // threaded copy makes the reference's reads (in another order) and, in
  // order, its writes (in the same order); at offsets, writes of at most
  // Tuning::OffsetWriteReads reads' bytes that leave the same file.
  struct Events {
    std::vector<testing::IoEvent> Reads;
    std::vector<testing::IoEvent> Writes;
    std::string Written;
  };
  const auto events = [](std::size_t readers, bool atOffsets) {
    TempDir dir;
    CurrentDirectory here(dir.Path());
    Sources().WriteTo(dir);
    HostDisk disk;
    FaultyDisk faulty(disk);
    faulty.KeepOpen = kAll;
    faulty.OffsetWrites = atOffsets;
    std::ostringstream out;
    RunContext run(faulty, out);
    run.Tune.Readers = readers;
    run.Tune.OffsetCopyFromBytes = 0;
    ReadControlFile(run, "list.txt", false, false);
    WriteBaleFile(run, "out.bal");
    Events got;
    for (const testing::IoEvent& event : faulty.Events) (event.Kind == 'R' ? got.Reads : got.Writes).push_back(event);
    std::sort(got.Reads.begin(), got.Reads.end(), [](const testing::IoEvent& a, const testing::IoEvent& b) {
      return std::tie(a.Name, a.Size) < std::tie(b.Name, b.Size);
    });
    got.Written = faulty.Written;
    EXPECT_TRUE(got.Written == dir.Read("out.bal")) << readers << " " << atOffsets;
    return got;
  };
  const Events reference = events(0, true);
  std::size_t bytes = 0;
  for (const testing::IoEvent& write : reference.Writes) {
    EXPECT_EQ(write.Kind, 'W');
    EXPECT_TRUE(write.Size == kOutputBlockSize || &write == &reference.Writes.back());
    bytes += write.Size;
  }
  EXPECT_GT(bytes, OutputWindow::kLargestSize);
  for (const testing::IoEvent& read : reference.Reads) EXPECT_LE(read.Size, std::size_t{kCopyBufferSize});
  const Events inOrder = events(kReaders, false);
  EXPECT_TRUE(inOrder.Reads == reference.Reads);
  EXPECT_TRUE(inOrder.Writes == reference.Writes);
  const Events atOffsets = events(kReaders, true);
  EXPECT_TRUE(atOffsets.Reads == reference.Reads);
  EXPECT_TRUE(atOffsets.Written == reference.Written);
  ASSERT_FALSE(atOffsets.Writes.empty());
  if (!kReservesRoom && atOffsets.Writes.front().Kind == 'W') GTEST_SKIP() << "the host set no room aside";
  for (const testing::IoEvent& write : atOffsets.Writes) {
    EXPECT_EQ(write.Kind, 'P');
    EXPECT_LE(write.Size,
              std::max<std::size_t>(Tuning{}.OffsetWriteReads * kCopyBufferSize, 6 + 12 * Sources().Names.size()));
  }
}

// Where in data order a fault strikes: the first entry, a large one in the
// middle (its fault well inside its second task) and the last.
struct Place {
  const char* Name;       // as opened
  std::size_t Delivered;  // where a read fault or a cut strikes
};
constexpr Place kPlaces[] = {{"S599.DAT", 1000}, {"BIG2.DAT", 1200000}, {"S0.DAT", 2000}};

std::string HostName(const std::string& name) {
  std::string host = name;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

TEST(SourcePipelineTest, EveryFaultEndsTheThreadedCopyAsItEndsTheReference) {
  const Outcome good = Pack({});
  ASSERT_EQ(good.Message, "");
  enum class Fault { ReopenFails, ReadFails, Short, Removed, Replaced };
  for (const Fault fault : {Fault::ReopenFails, Fault::ReadFails, Fault::Short, Fault::Removed, Fault::Replaced}) {
    for (const Place& place : kPlaces) {
      for (const std::size_t keepOpen : {std::size_t{0}, kAll}) {
        const std::string name = place.Name;
        const std::string host = HostName(name);
        const std::size_t at = place.Delivered;
        PackRun run;
        run.KeepOpen = keepOpen;
        std::string expected;  // the message; "" for the good run's outcome
        std::string note;      // the failure's
        std::size_t delivered = 0;
        const std::string changed = "'" + name + "' changed after it was measured";
        switch (fault) {
          case Fault::ReopenFails:  // a folder now has the name
            run.Between = [host](const TempDir& dir) {
              std::error_code ignored;  // kept open on Windows, the name stays taken
              std::filesystem::remove(dir.PathOf(host), ignored);
              std::filesystem::create_directory(dir.PathOf(host), ignored);
            };
            if (keepOpen == 0) {
              expected = "Could not reopen source file '" + name + "'";
              note = "'" + name + "': Is a directory";
            }
            break;
          case Fault::ReadFails:
            run.Prepare = [&](FaultyDisk& faulty) {
              faulty.ReadFaults[name] = {keepOpen == 0 ? 1 : 0, {static_cast<long long>(at), true}};
            };
            expected = "Could not read source file '" + name + "'";
            note = "'" + name + "': Input/output error";
            delivered = at;
            break;
          case Fault::Short:  // kept open, its reads come up short; opened again, it is refused
            run.Between = [host, at](const TempDir& dir) { std::filesystem::resize_file(dir.PathOf(host), at); };
            if (keepOpen == 0) {
              expected = "Could not reopen source file '" + name + "'";
              note = changed;
            } else {
              expected = "Source file '" + name + "' is shorter than when it was measured";
              delivered = at;
            }
            break;
          case Fault::Replaced:  // by another file: kept open, the measured one is read
            run.Between = [host](const TempDir& dir) {
              dir.Write("new.dat", std::string(1000000, 'n'));
              std::error_code ignored;  // kept open on Windows, the name stays taken
              std::filesystem::rename(dir.PathOf("new.dat"), dir.PathOf(host), ignored);
            };
            if (keepOpen == 0) {
              expected = "Could not reopen source file '" + name + "'";
              note = changed;
            }
            break;
          case Fault::Removed:  // and a later one in data order, where there is one
            run.Between = [host](const TempDir& dir) {
              std::filesystem::remove(dir.PathOf(host));
              if (host != "s0.dat") std::filesystem::remove(dir.PathOf("s1.dat"));
            };
            if (keepOpen == 0) {
              expected = "Could not reopen source file '" + name + "'";
              note = "'" + name + "': No such file or directory";
            }
            break;
        }
        const std::string what =
            name + " fault " + std::to_string(static_cast<int>(fault)) + ", " + std::to_string(keepOpen) + " kept open";
        const Outcome reference = PackBothWays(run, what);
        EXPECT_EQ(reference.Message, expected) << what;
        EXPECT_EQ(reference.Note, note) << what;
        EXPECT_EQ(reference.Err, "") << what;
        if (expected.empty()) {
          EXPECT_EQ(reference.Out, good.Out) << what;
          EXPECT_TRUE(reference.Bale == good.Bale) << what;
          continue;
        }
        const Cut cut = CutAt(good, name, delivered);
        EXPECT_EQ(reference.Out, cut.Out) << what;
        EXPECT_TRUE(reference.Written == cut.Bale)
            << what << ": " << reference.Written.size() << " vs " << cut.Bale.size();
        EXPECT_EQ(reference.Bale, "old") << what;
      }
    }
  }
}

TEST(SourcePipelineTest, TheFirstFailureInDataOrderWinsAfterTheBytesBeforeIt) {
  const Outcome good = Pack({});
  ASSERT_EQ(good.Message, "");
  // Data order runs from the list's end: big2 (listed 501st) before s300,
  // s300 before big1.
  const struct {
    const char* Name;
    std::string Expected;
    std::size_t Delivered;
    std::map<std::string, testing::ReadFault> Faults;
  } cases[] = {
      {"S300.DAT",
       "Source file 'S300.DAT' is shorter than when it was measured",
       1000,
       {{"S300.DAT", {1000, false}}, {"BIG1.DAT", {0, true}}, {"S10.DAT", {0, false}}}},
      {"BIG2.DAT",
       "Could not read source file 'BIG2.DAT'",
       1200000,
       {{"BIG2.DAT", {1200000, true}}, {"S300.DAT", {0, true}}, {"S2.DAT", {5, false}}}},
      {"BIG1.DAT",
       "Source file 'BIG1.DAT' is shorter than when it was measured",
       2 * 983040 + 7,
       {{"BIG1.DAT", {2 * 983040 + 7, false}}}},
  };
  for (const auto& c : cases) {
    const Cut cut = CutAt(good, c.Name, c.Delivered);
    for (const std::size_t keepOpen : {std::size_t{0}, kAll}) {
      PackRun run;
      run.KeepOpen = keepOpen;
      run.Prepare = [&](FaultyDisk& faulty) {
        for (const auto& [name, fault] : c.Faults) faulty.ReadFaults[name] = {keepOpen == 0 ? 1 : 0, fault};
      };
      const Outcome failed = PackBothWays(run, std::string(c.Name) + " " + std::to_string(keepOpen));
      EXPECT_EQ(failed.Message, c.Expected) << c.Name << " " << keepOpen;
      EXPECT_EQ(failed.Out, cut.Out) << c.Name << " " << keepOpen;
      EXPECT_TRUE(failed.Written == cut.Bale)
          << c.Name << " " << keepOpen << ": " << failed.Written.size() << " vs " << cut.Bale.size();
      EXPECT_EQ(failed.Bale, "old") << c.Name << " " << keepOpen;
    }
  }
}

TEST(SourcePipelineTest, AFullOutputEndsBothCopiesAtTheSameWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "posix-only: the full disk is a small tmpfs";
#else
  TempDir mounts;
  const std::string full = mounts.PathOf("full");
  std::filesystem::create_directory(full);
  if (mount("tmpfs", full.c_str(), "tmpfs", 0, "size=3m") != 0) GTEST_SKIP() << "cannot mount a tmpfs (not root?)";
  PackRun run;
  run.Output = full + "/out.bal";
  const Outcome reference = PackBothWays(run, "a full output");
  EXPECT_EQ(umount(full.c_str()), 0);
  EXPECT_EQ(reference.Message, "Could not write output file '" + run.Output + "'");
  const Outcome good = Pack({});
  // The rows of the entries begun by the failed write, and the blocks tried.
  EXPECT_GT(reference.Written.size(), std::size_t{3} << 20);
  EXPECT_LT(reference.Written.size(), good.Bale.size());
  EXPECT_EQ(reference.Written.size() % kOutputBlockSize, 0U);
  EXPECT_TRUE(reference.Written == good.Bale.substr(0, reference.Written.size()));
  EXPECT_EQ(good.Out.rfind(reference.Out, 0), 0U);
  EXPECT_LT(reference.Out.size(), good.Out.size());
#endif
}

TEST(SourcePipelineTest, AFileSizeLimitEndsEveryCopyAtTheSameWrite) {
#ifdef _WIN32
  GTEST_SKIP() << "posix-only: a limit on the size of the files the process writes";
#else
  // The room of the whole file is set aside (a limit on a file's size does
  // not bound that), so the workers write at offsets, beyond the limit too;
  // they end as the copy in order: the same rows, the error of the write
  // at the limit, the bale file as it was. Limits in the first source's
  // block, in the middle of the data, and in the last block.
  const Outcome good = Pack({});
  ASSERT_EQ(good.Message, "");
  const auto prefix = static_cast<rlim_t>(6 + 12 * Sources().Names.size());
  for (const rlim_t limit : {prefix + 100, rlim_t{3333333}, static_cast<rlim_t>(good.Bale.size() - 10)}) {
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    PackRun run;
    run.BeforeCopy = [&](FaultyDisk&) {
      signal(SIGXFSZ, SIG_IGN);
      const rlimit lower{limit, before.rlim_max};
      ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &lower), 0);
    };
    run.AfterCopy = [&] {
      EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &before), 0);
      signal(SIGXFSZ, SIG_DFL);
    };
    const std::string what = "limit " + std::to_string(limit);
    run.Readers = 0;
    const Outcome reference = Pack(run);
    EXPECT_EQ(reference.Message, "Could not write output file 'out.bal'") << what;
    EXPECT_EQ(reference.Note, "'out.bal': File too large") << what;
    EXPECT_EQ(reference.Bale, "old") << what;
    // The rows up to the block at the limit (all where it is the last).
    EXPECT_EQ(limit > good.Bale.size() - kOutputBlockSize, reference.Out.size() == good.Out.size()) << what;
    EXPECT_EQ(good.Out.rfind(reference.Out, 0), 0U) << what;
    // The blocks tried, the one at the limit the last.
    ASSERT_GT(reference.Written.size(), limit) << what;
    EXPECT_LE(reference.Written.size(), limit + kOutputBlockSize) << what;
    run.Readers = kReaders;
    for (const bool atOffsets : {false, true}) {
      run.OffsetWrites = atOffsets;
      for (int round = 0; round < 2; ++round) {
        const Outcome threaded = Pack(run);
        const std::string how = what + (atOffsets ? ", at offsets" : ", in order");
        EXPECT_EQ(threaded.AtOffsets, atOffsets) << how;
        EXPECT_EQ(threaded.Message, reference.Message) << how;
        EXPECT_EQ(threaded.Note, reference.Note) << how;
        EXPECT_EQ(threaded.Out, reference.Out) << how;
        EXPECT_EQ(threaded.Bale, "old") << how;
        // In order the blocks tried; at offsets the bytes up to the limit,
        // as the file held them.
        const std::string written = atOffsets ? reference.Written.substr(0, limit) : reference.Written;
        EXPECT_TRUE(threaded.Written == written) << how << ": " << threaded.Written.size() << " vs " << written.size();
      }
    }
  }
#endif
}

// The sources opened again hold at most the descriptors the disk says are
// free, less one for a folder it may list; where that is less than one for
// the writer and one for each reader, the writer reads alone.
TEST(SourcePipelineTest, SourcesOpenedAgainKeepWithinTheDescriptorsFree) {
  const Outcome reference = Pack({});
  ASSERT_EQ(reference.Message, "");
  const struct {
    std::size_t Free;
    std::size_t Readers;  // started
  } cases[] = {{0, 0}, {1, 0}, {2, 0}, {5, 0}, {6, 4}, {100, 4}};
  for (const auto& c : cases) {
    TempDir dir;
    CurrentDirectory here(dir.Path());
    Sources().WriteTo(dir);
    HostDisk disk;
    FaultyDisk faulty(disk);
    faulty.KeepOpen = 0;
    std::ostringstream out;
    RunContext run(faulty, out);
    ReadControlFile(run, "list.txt", false, false);
    LayOutEntries(run.Registry);
    faulty.MayOpenNow = c.Free;
    // No more open at once than that, as under a real limit.
    faulty.OpenAtOnce = std::max<std::size_t>(c.Free, 1);
    SourcePipeline pipeline(run, 0, kReaders);
    std::string rows;
    std::string bytes;
    pipeline.Copy(
        [&](const DataClass& entry) { rows += entry.GetFilename() + "\n"; },
        [&](const unsigned char* data, std::size_t size) { bytes.append(reinterpret_cast<const char*>(data), size); });
    EXPECT_EQ(pipeline.ReadersStarted(), c.Readers) << c.Free;
    EXPECT_LE(faulty.MostOpen(), std::max<std::size_t>(c.Free, 2)) << c.Free;  // measuring: the list and a source
    EXPECT_EQ(std::count(rows.begin(), rows.end(), '\n'), static_cast<long>(Sources().Names.size()));
    EXPECT_TRUE(bytes == reference.Bale.substr(6 + 12 * Sources().Names.size())) << c.Free;
  }
}

// Where the disk counted more descriptors than there are, an open that
// finds none waits for one that an earlier source gives back; only with no
// other held does it fail.
TEST(SourcePipelineTest, AnOpenThatFindsNoDescriptorWaitsForOne) {
  const Outcome reference = Pack({});
  for (const std::size_t atOnce : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) {
    PackRun run;
    run.KeepOpen = 0;
    run.BeforeCopy = [atOnce](FaultyDisk& faulty) {
      faulty.MayOpenNow = 100;
      faulty.OpenAtOnce = atOnce;
    };
    const Outcome limited = PackBothWays(run, std::to_string(atOnce) + " open at once");
    EXPECT_EQ(limited.Message, "") << atOnce;
    EXPECT_EQ(limited.Out, reference.Out) << atOnce;
    EXPECT_TRUE(limited.Bale == reference.Bale) << atOnce;
  }
  PackRun none;
  none.KeepOpen = 0;
  none.BeforeCopy = [](FaultyDisk& faulty) {
    faulty.MayOpenNow = 100;
    faulty.OpenAtOnce = 0;
  };
  const Outcome failed = PackBothWays(none, "none open at once");
  EXPECT_EQ(failed.Message, "Could not reopen source file 'S599.DAT'");
  EXPECT_EQ(failed.Out, CutAt(reference, "S599.DAT", 0).Out);
}

#ifdef __linux__
// Whether the thread `tid` of this process sleeps on a condition variable
// (a futex wait by bitset, as the C library waits on one; a mutex waits
// without), or has ended.
bool SleepsOnACondition(pid_t tid) {
  std::ifstream file("/proc/self/task/" + std::to_string(tid) + "/syscall");
  long number = -1;
  unsigned long address = 0;
  unsigned long operation = 0;
  if (!(file >> number)) return true;  // the thread has ended
  file >> std::hex >> address >> operation;
  return number == SYS_futex && (operation & FUTEX_CMD_MASK) == FUTEX_WAIT_BITSET;
}

// What the test lets the copy's threads do, and what it saw them reach.
struct Schedule {
  std::mutex Mutex;
  std::condition_variable Changed;
  std::map<std::string, bool> Reached;  // a gate the copy came to
  std::map<std::string, bool> Open;     // a gate the test opened
  pid_t FirstReader = 0;                // the thread that read P.DAT's first piece

  // Waits at `gate` until the test opens it.
  void Pass(const std::string& gate) {
    std::unique_lock<std::mutex> lock(Mutex);
    Reached[gate] = true;
    Changed.notify_all();
    Changed.wait(lock, [&] { return Open[gate]; });
  }
  void Let(const std::string& gate) {
    const std::lock_guard<std::mutex> lock(Mutex);
    Open[gate] = true;
    Changed.notify_all();
  }
  // Waits until `reached` holds, looking again at least every millisecond
  // (a thread's sleep and a refused open tell no one); false after a minute
  // (the copy is stuck).
  bool Await(const std::function<bool()>& reached) {
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!reached()) {
      if (std::chrono::steady_clock::now() > giveUp) return false;
      std::unique_lock<std::mutex> lock(Mutex);
      Changed.wait_for(lock, std::chrono::milliseconds(1));
    }
    return true;
  }
};

// Standard output whose bytes are kept, and whose writer waits at the gate
// "row" once the row of P.DAT is among them.
class GatedOutput final : public std::streambuf {
 public:
  explicit GatedOutput(Schedule& schedule) : schedule_(schedule) {}
  std::string Text;

 protected:
  int overflow(int c) override {
    if (c == traits_type::eof()) return 0;
    Text += static_cast<char>(c);
    if (!gated_ && Text.find("P.DAT") != std::string::npos) {
      gated_ = true;
      schedule_.Pass("row");
    }
    return c;
  }

 private:
  Schedule& schedule_;
  bool gated_ = false;
};
#endif

// A source of two batches opened again whose open waits for a descriptor
// (held by the source before it, its two batches on two readers): no
// reader claims the source's second batch meanwhile, which would find the
// source not open. The threads are led through that moment: the writer
// waits at P.DAT's row; P.DAT's two pieces wait on their readers while
// S.DAT's open is refused (EMFILE) and waits; the reader of P.DAT's first
// piece is let go and seen asleep (waiting for a batch it may claim, or
// gone) before the second piece is let go and P.DAT closes.
TEST(SourcePipelineTest, NoBatchIsClaimedWhileAnOpenWaitsForADescriptor) {
#ifndef __linux__
  GTEST_SKIP() << "linux-only: a thread's wait is seen in /proc/self/task";
#else
  TempDir dir;
  CurrentDirectory here(dir.Path());
  constexpr std::size_t kSize = kTaskSize + 116960;  // two pieces: two batches
  dir.WritePattern("P.DAT", kSize);
  dir.WritePattern("S.DAT", kSize);
  dir.Write("list.txt", "S.DAT\nP.DAT\n");  // data order: P.DAT, then S.DAT
  HostDisk disk;
  FaultyDisk faulty(disk);
  faulty.KeepOpen = 0;
  Schedule schedule;
  faulty.BeforeReadAt = [&](const std::string& name, long long offset) {
    if (name != "P.DAT") return;
    if (offset == 0) {
      {
        const std::lock_guard<std::mutex> lock(schedule.Mutex);
        schedule.FirstReader = static_cast<pid_t>(syscall(SYS_gettid));
      }
      schedule.Pass("P.DAT first");
    }
    if (offset == static_cast<long long>(kTaskSize)) schedule.Pass("P.DAT second");
  };
  GatedOutput gated(schedule);
  std::ostream out(&gated);
  std::ostringstream err;
  Reporter report("baler", err);
  RunContext run(faulty, out);
  run.Warn.SendTo(report);
  run.Tune.Readers = kReaders;
  ReadControlFile(run, "list.txt", false, false);
  faulty.MayOpenNow = 100;
  faulty.OpenAtOnce = 1;  // S.DAT's open is refused while P.DAT is open

  std::string message;
  std::thread copy([&] {
    try {
      WriteBaleFile(run, "out.bal");
    } catch (const MessageText& failure) {
      message = failure.Text();
    }
  });
  const auto reached = [&](const char* gate) {
    const std::lock_guard<std::mutex> lock(schedule.Mutex);
    return schedule.Reached[gate];
  };
  const bool waiting = schedule.Await(
      [&] { return reached("row") && reached("P.DAT first") && reached("P.DAT second") && faulty.OpensRefused() > 0; });
  EXPECT_TRUE(waiting) << "the copy never stood with S.DAT's open waiting";
  schedule.Let("P.DAT first");
  if (waiting) {
    EXPECT_TRUE(schedule.Await([&] {
      const std::lock_guard<std::mutex> lock(schedule.Mutex);
      return SleepsOnACondition(schedule.FirstReader);
    })) << "the reader of P.DAT's first piece never slept";
  }
  schedule.Let("P.DAT second");
  schedule.Let("row");
  copy.join();
  EXPECT_EQ(message, "");
  EXPECT_EQ(err.str(), "");
  const std::string bale = dir.Read("out.bal");
  EXPECT_TRUE(bale.size() > 30 && bale.substr(30) == dir.Read("P.DAT") + dir.Read("S.DAT")) << "the data differ";
#endif
}

}  // namespace
}  // namespace baler
