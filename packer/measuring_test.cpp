// Sources opened and measured on several threads ahead of their entries give
// what a run that measures one source after the other gives: the same
// entries, rows, warnings, bale bytes and first failure, and no file opened
// that such a run would not open unless the listing says it is a regular
// file.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "balefile/ascii_case.h"
#include "dosfs/host_disk.h"
#include "packer/bale_writer.h"
#include "packer/control_file.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "packer/sources_ahead.h"
#include "tests/support/faulty_disk.h"
#include "tests/support/memory_disk.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::FaultyDisk;
using testing::MemoryDisk;
using testing::TempDir;

// The order the workers open names in, from what was measured at the start
// of a run: names that come folder by folder are spread where a look at a
// few inodes waited for the disk (and there are enough of them); scattered
// names wait for their first listing, and go folder by folder where it
// waited for the disk (enough folders, long enough each).
TEST(OpenOrderTest, ChosenFromWhatWasMeasured) {
  const struct {
    OrderSigns Signs;
    std::optional<OpenOrder> Order;
  } cases[] = {
      {{false, 100, true, 0, std::nullopt}, OpenOrder::FromTheFirst},     // too few to spread
      {{false, 512, true, 0, std::nullopt}, OpenOrder::InodesSpread},     // enough, from disk
      {{false, 16000, false, 0, std::nullopt}, OpenOrder::FromTheFirst},  // from memory
      {{true, 16000, false, 0, std::nullopt}, std::nullopt},              // not listed yet
      {{true, 16000, false, 1000, 5000}, OpenOrder::FromTheFirst},        // 5 us a folder: memory
      {{true, 16000, false, 1000, 10000}, OpenOrder::FolderByFolder},     // 10 us a folder: disk
      {{true, 16000, false, 63, 63000}, OpenOrder::FromTheFirst},         // too few folders to tell
      {{true, 16000, false, 64, 640}, OpenOrder::FolderByFolder},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ChooseOpenOrder(c.Signs), c.Order)
        << c.Signs.Scattered << " " << c.Signs.Names << " " << c.Signs.FoldersListed;
  }
}

// The claims the workers take (from the end) for each order, and when names
// count as scattered over folders.
TEST(OpenOrderTest, ClaimsAndScatteredNames) {
  const std::vector<std::string> turns = {"A/1", "B/1", "A/2", "B/2"};
  // Folder by folder from the last name back: B's 3 and 1, then A's 2 and 0.
  EXPECT_EQ(ClaimOrder(OpenOrder::FolderByFolder, turns), (std::vector<std::size_t>{0, 2, 1, 3}));
  // Every 128th from the last back (2), then all from the last back.
  EXPECT_EQ(ClaimOrder(OpenOrder::InodesSpread, std::vector<std::string>{"a", "b", "c"}),
            (std::vector<std::size_t>{0, 1, 2, 2}));
  EXPECT_TRUE(ClaimOrder(OpenOrder::FromTheFirst, turns).empty());
  EXPECT_TRUE(NamesScattered(turns));
  EXPECT_FALSE(NamesScattered(std::vector<std::string>{"A/1", "A/2", "A/3", "B/1"}));
  EXPECT_FALSE(NamesScattered(std::vector<std::string>{}));
}

// What a run over `disk` with `threads` measuring threads (0: the
// reference, which measures and copies one source after the other) gives
// for list.txt: its failure's text, its output and the bale file that
// `files` then holds, joined by '|'.
std::string PackInMemory(DiskInterface& disk, MemoryDisk& files, std::size_t threads) {
  std::ostringstream out;
  RunContext run(disk, out);
  run.Tune.MeasuringThreads = threads;
  if (threads == 0) run.Tune.Readers = 0;
  std::string message;
  try {
    ReadControlFile(run, "list.txt", false, false);
    WriteBaleFile(run, "out.bal");
  } catch (const MessageText& failure) {
    message = failure.Text();
  }
  return message + "|" + out.str() + "|" + files.Files["out.bal"];
}

// The memory disk meets the workers too: held files found through the walk
// (in another case, in folders, one missing) give the outcome of a run
// that measures one after the other.
TEST(MeasuringTest, TheMemoryDiskGivesTheOneAtATimeOutcome) {
  const auto pack = [](std::size_t threads, const std::string& list) {
    MemoryDisk disk;
    disk.OnlyHeldFiles = true;
    for (int i = 0; i < 300; ++i) {
      disk.Files["dir" + std::to_string(i % 7) + "/f" + std::to_string(i) + ".dat"] =
          std::string(i % 50, static_cast<char>('a' + i % 26));
    }
    disk.Files["list.txt"] = list;
    return PackInMemory(disk, disk, threads);
  };
  std::string all;
  for (int i = 0; i < 300; ++i) all += "DIR" + std::to_string(i % 7) + "\\F" + std::to_string(i) + ".DAT\n";
  const std::string reference = pack(0, all);
  ASSERT_EQ(reference.rfind('|', 0), 0u) << reference.substr(0, 200);
  EXPECT_TRUE(pack(8, all) == reference);
  const std::string missing = all + "DIR1/NONE.DAT\n" + all;
  const std::string failed = pack(0, missing);
  EXPECT_EQ(failed.substr(0, failed.find('|')), "Could not find source file 'DIR1/NONE.DAT'");
  EXPECT_TRUE(pack(8, missing) == failed);
}

// A fault the listing of a large folder in parts meets (FaultyDisk): a
// part refused, then perhaps the whole listing too, or no memory for the
// split or the join.
struct PartFault {
  const char* What;
  std::optional<std::size_t> RefusedPart;
  bool RefuseWhole = false;
  bool SplitOutOfMemory = false;
  bool JoinOutOfMemory = false;
  std::size_t Whole = 1;  // folders read whole for the workers, where a test counts them
};

void Apply(const PartFault& fault, FaultyDisk& faulty) {
  faulty.RefusedPart = fault.RefusedPart;
  faulty.RefuseWholeListings = fault.RefuseWhole;
  faulty.SplitOutOfMemory = fault.SplitOutOfMemory;
  faulty.JoinOutOfMemory = fault.JoinOutOfMemory;
}

// Where the memory disk lists a folder for the workers only once they read
// it, the large one (5,000 entries) in parts, the workers' listing meets a
// faulty disk over it, on every host: a part refused (the first, a middle,
// the last), the whole listing refused after it too, memory that runs out
// for the split or the join. Every run is the one-at-a-time run's, and the
// folder is read whole (or left to the caller) once its parts failed.
TEST(MeasuringTest, AFolderOfTheMemoryDiskListedInPartsGivesTheOneAtATimeOutcome) {
  // Whole: small/, or the large one again.
  const PartFault rows[] = {
      {"every part read", std::nullopt, false, false, false, 1},
      {"the first part refused", 0, false, false, false, 2},
      {"a middle part refused", 3, false, false, false, 2},
      {"the last part refused", 7, false, false, false, 2},
      {"a part refused, then the whole listing", 3, true, false, false, 1},
      {"no memory to split", std::nullopt, false, true, false, 2},
      {"no memory to join", std::nullopt, false, false, true, 2},
  };
  std::string list;
  for (int i = 0; i < 5000; i += 10) list += "E" + std::to_string(100000 + i) + ".DAT\n";
  for (int i = 0; i < 20; ++i) list += "SMALL\\F" + std::to_string(i) + ".DAT\n";
  const auto pack = [&](std::size_t threads, const PartFault* row, std::size_t* whole) {
    MemoryDisk disk;
    disk.OnlyHeldFiles = true;
    disk.ListsAhead = true;
    for (int i = 0; i < 5000; ++i) disk.Files["e" + std::to_string(100000 + i) + ".dat"] = std::string(i % 40, 'e');
    for (int i = 0; i < 20; ++i) disk.Files["small/f" + std::to_string(i) + ".dat"] = std::string(i, 's');
    disk.Files["list.txt"] = list;
    FaultyDisk faulty(disk);
    faulty.OpensAhead = true;
    if (row != nullptr) Apply(*row, faulty);
    std::string outcome = PackInMemory(faulty, disk, threads);
    if (whole != nullptr) {
      *whole = faulty.WholeListings();
      EXPECT_EQ(faulty.FoldersSplit(), row->SplitOutOfMemory ? 0u : 1u) << row->What;
      EXPECT_EQ(faulty.PartsRead() > 0, !row->SplitOutOfMemory) << row->What;
    }
    return outcome;
  };
  const std::string reference = pack(0, nullptr, nullptr);
  ASSERT_EQ(reference.rfind('|', 0), 0u) << reference.substr(0, 200);
  for (const PartFault& row : rows) {
    std::size_t whole = 0;
    EXPECT_TRUE(pack(8, &row, &whole) == reference) << row.What;
    EXPECT_EQ(whole, row.Whole) << row.What;
  }
}

#ifndef _WIN32

constexpr std::size_t kThreads = 8;

struct Outcome {
  std::string Message;  // "" on success
  std::string Out;
  std::string Warnings;
  std::string Bale;
  int Entries = 0;
};

std::string Describe(const Outcome& o) {
  return "message '" + o.Message + "', " + std::to_string(o.Entries) + " entries, " + std::to_string(o.Out.size()) +
         " bytes out, " + std::to_string(o.Bale.size()) + " bytes of bale, warnings '" + o.Warnings.substr(0, 200) +
         "'";
}

// The differences between two outcomes, "" where there are none.
std::string Differences(const Outcome& reference, const Outcome& other) {
  if (reference.Message == other.Message && reference.Out == other.Out && reference.Warnings == other.Warnings &&
      reference.Bale == other.Bale && reference.Entries == other.Entries) {
    return "";
  }
  return "one at a time: " + Describe(reference) + "\n  ahead: " + Describe(other) + "\n";
}

// Packs the names of `list` in `dir` into out.bal with `threads` measuring
// threads (0: the reference, which measures and copies one source after the
// other), searching alt/ as well.
// `keepOpen` replaces the number of sources that may stay open; `before`
// runs once the run's context exists. With `faults`, the run goes through a
// faulty disk over the host's, whose opens ahead meet the workers, set up
// by `faults`; `refused` then tells how many opens it refused for want of
// a descriptor.
Outcome Pack(const TempDir& dir, const std::string& list, std::size_t threads, std::size_t keepOpen = SIZE_MAX,
             const std::function<void(RunContext&)>& before = {}, const std::function<void(FaultyDisk&)>& faults = {},
             std::size_t* refused = nullptr) {
  CurrentDirectory here(dir.Path());
  std::remove(dir.PathOf("list.txt").c_str());  // perhaps another user's
  dir.Write("list.txt", list);
  std::remove(dir.PathOf("out.bal").c_str());
  HostDisk host;
  std::optional<FaultyDisk> faulty;
  if (faults) {
    faulty.emplace(host);
    faulty->OpensAhead = true;
    faulty->KeepOpen = SourcesThatMayStayOpen(host.Limits(kWantedHandles));
    faults(*faulty);
  }
  DiskInterface& disk = faulty ? static_cast<DiskInterface&>(*faulty) : host;
  std::ostringstream out;
  std::ostringstream err;
  Reporter report("baler", err);
  RunContext run(disk, out);
  run.Warn.SendTo(report);
  run.Tune.MeasuringThreads = threads;
  if (threads == 0) run.Tune.Readers = 0;  // the reference: one source after the other throughout
  run.Settings.SearchPaths = {"ALT\\"};
  if (keepOpen != SIZE_MAX) run.Sources = MeasuredSources(keepOpen);
  if (before) before(run);
  Outcome outcome;
  try {
    ReadControlFile(run, "list.txt", false, false);
    WriteBaleFile(run, "out.bal");
  } catch (const MessageText& message) {
    outcome.Message = message.Text();
  }
  outcome.Out = out.str();
  outcome.Warnings = err.str();
  outcome.Entries = run.Registry.Count;
  if (dir.Exists("out.bal")) outcome.Bale = dir.Read("out.bal");
  if (refused != nullptr && faulty) *refused = faulty->OpensRefused();
  return outcome;
}

// The orders in which the workers may open names ahead, each for any list:
// from the first on, folder by folder, or every 128th first.
constexpr OpenOrder kOpenOrders[] = {OpenOrder::FromTheFirst, OpenOrder::FolderByFolder, OpenOrder::InodesSpread};

// A run's `before` that has the workers open names ahead in `order`.
std::function<void(RunContext&)> OpenedIn(OpenOrder order) {
  return [order](RunContext& run) { run.AheadOrder = order; };
}

// A control file that lists `names`, a line each.
std::string ListOf(const std::vector<std::string>& names) {
  std::string list;
  for (const std::string& name : names) list += name + "\n";
  return list;
}

// 240 sources: in the folder itself and in 12 folders below it, named in
// another case than on disk, one only under alt/ (found by the search
// path), one that fits two files differing in case (a warning); then a
// FIFO, a directory, a missing name and, where the user is not root, an
// unreadable file, none of them listed yet.
struct Fixture {
  TempDir Dir;
  std::vector<std::string> Names;
  Fixture() {
    for (int i = 0; i < 240; ++i) {
      const std::string leaf = (i % 2 != 0 ? "s" : "S") + std::to_string(i) + ".dat";
      const std::string name = i % 3 == 0 ? leaf : "Dir" + std::to_string(i % 12) + "/" + leaf;
      Dir.WritePattern(name, static_cast<std::size_t>(i * 131 % 7000));
      Names.push_back(name);
    }
    Dir.WritePattern("alt/found.dat", 100);
    Names.insert(Names.begin() + 77, "found.dat");
    Dir.WritePattern("twin.dat", 10);
    Dir.WritePattern("Twin.dat", 11);
    Names.insert(Names.begin() + 150, "TWIN.DAT");
    for (std::string& name : Names) {
      for (char& c : name) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
    EXPECT_EQ(mkfifo(Dir.PathOf("late.fifo").c_str(), 0644), 0);
    Dir.WritePattern("locked.dat", 50);
    EXPECT_EQ(chmod(Dir.PathOf("locked.dat").c_str(), 0), 0);
    // Everyone may work here (the unreadable case runs as another user).
    EXPECT_EQ(chmod(Dir.Path().c_str(), 0777), 0);
  }
};

// How many descriptors this process holds.
std::size_t OpenDescriptors() {
  std::size_t count = 0;
  for (int fd = 0; fd < 4096; ++fd) count += fcntl(fd, F_GETFD) != -1 ? 1 : 0;
  return count;
}

// Runs `body` in a child process as the user nobody where this process is
// root (else as itself), and returns what it returned, or why it failed.
std::string AsAnotherUser(const std::function<std::string()>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) return "pipe failed";
  const pid_t child = fork();
  if (child < 0) return "fork failed";
  if (child == 0) {
    close(pipe_ends[0]);
    std::string report;
    if (geteuid() == 0 &&
        (setgroups(0, nullptr) != 0 || setresgid(65534, 65534, 65534) != 0 || setresuid(65534, 65534, 65534) != 0)) {
      report = "could not become nobody";
    } else {
      report = body();
    }
    const char* at = report.data();
    std::size_t left = report.size();
    while (left > 0) {
      const ssize_t wrote = write(pipe_ends[1], at, left);
      if (wrote <= 0) break;
      at += wrote;
      left -= static_cast<std::size_t>(wrote);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = read(pipe_ends[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(got));
  close(pipe_ends[0]);
  int status = 0;
  waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) report += "child ended abnormally";
  return report;
}

// The files opened in `dir` and its folders one level down while `run`
// runs, by name relative to `dir` ("." for the folder itself; a folder
// opened to be listed counts too), with how often each was opened.
std::map<std::string, int> OpensDuring(const TempDir& dir, const std::vector<std::string>& folders,
                                       const std::function<void()>& run) {
  std::map<std::string, int> opens;
  const int watcher = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (watcher < 0) {
    ADD_FAILURE() << "inotify_init1 failed";
    return opens;
  }
  std::map<int, std::string> prefixes;
  prefixes[inotify_add_watch(watcher, dir.Path().c_str(), IN_OPEN)] = "";
  for (const std::string& folder : folders) {
    prefixes[inotify_add_watch(watcher, dir.PathOf(folder).c_str(), IN_OPEN)] = folder + "/";
  }
  run();
  alignas(inotify_event) char buffer[65536];
  for (ssize_t got; (got = read(watcher, buffer, sizeof buffer)) > 0;) {
    for (char* at = buffer; at < buffer + got;) {
      const auto* event = reinterpret_cast<const inotify_event*>(at);
      const std::string prefix = prefixes[event->wd];
      const std::string name = event->len > 0 ? std::string(event->name) : "";
      // A folder's own open shows in it and in its parent: counted once.
      if (!(name.empty() && !prefix.empty())) opens[name.empty() ? "." : prefix + name]++;
      at += sizeof(inotify_event) + event->len;
    }
  }
  close(watcher);
  return opens;
}

TEST(MeasuringTest, AheadGivesTheOneAtATimeOutcomeForEveryFirstFailure) {
  Fixture fixture;
  const bool root = geteuid() == 0;
  const Outcome good = Pack(fixture.Dir, ListOf(fixture.Names), 0);
  ASSERT_EQ(good.Message, "");
  ASSERT_EQ(good.Entries, 242);
  ASSERT_NE(good.Warnings.find("TWIN.DAT"), std::string::npos) << good.Warnings;
  EXPECT_EQ(Differences(good, Pack(fixture.Dir, ListOf(fixture.Names), kThreads)), "");

  const struct {
    const char* Name;
    bool Unreadable;
  } failures[] = {{"MISSING.DAT", false}, {"LATE.FIFO", false}, {"DIR5", false}, {"LOCKED.DAT", true}};
  const std::size_t positions[] = {0, 120, fixture.Names.size()};
  for (const auto& failure : failures) {
    for (const std::size_t at : positions) {
      std::vector<std::string> names = fixture.Names;
      names.insert(names.begin() + static_cast<std::ptrdiff_t>(at), failure.Name);
      const std::string list = ListOf(names);
      const auto compare = [&] {
        std::string report;
        const Outcome reference = Pack(fixture.Dir, list, 0);
        if (reference.Message != "Could not find source file '" + std::string(failure.Name) + "'") {
          report += "reference failed otherwise: " + reference.Message + "\n";
        }
        if (reference.Entries != static_cast<int>(at)) report += "reference made the wrong entries\n";
        for (const std::size_t keepOpen : {SIZE_MAX, std::size_t{0}, std::size_t{100}}) {
          report += Differences(reference, Pack(fixture.Dir, list, kThreads, keepOpen));
        }
        return report;
      };
      const std::string report = failure.Unreadable && root ? AsAnotherUser(compare) : compare();
      EXPECT_EQ(report, "") << failure.Name << " at " << at;
    }
  }
}

// The faults of the disk seam meet the workers: a source removed or
// replaced as it is first opened, its reads failing or coming up short, few
// descriptors for the opens ahead or none; at the first, a middle and the last
// name, kept open or opened again, with 0 and N workers (the table of the
// sources opened ahead freed block by block as they are taken). Every outcome is
// the one-at-a-time run's, and with N workers the faulty disk's opens ran
// on the workers' threads.
TEST(MeasuringTest, TheFaultsOfTheDiskSeamMeetTheWorkers) {
  Fixture fixture;
  const std::string list = ListOf(fixture.Names);
  enum class Fault { Removed, Replaced, ReadFails, Short, FewDescriptors, NoDescriptorAhead };
  const std::size_t places[] = {0, 120, fixture.Names.size() - 1};
  for (const Fault fault : {Fault::Removed, Fault::Replaced, Fault::ReadFails, Fault::Short, Fault::FewDescriptors,
                            Fault::NoDescriptorAhead}) {
    for (const std::size_t at : places) {
      const std::string name = fixture.Names[at];
      std::string host;
      {
        CurrentDirectory here(fixture.Dir.Path());
        HostDisk disk;
        const std::unique_ptr<InputFile> file = disk.OpenForReading(name, OpenMode::Binary).File;
        ASSERT_TRUE(file) << name;
        host = file->HostPath();
      }
      const std::string path = fixture.Dir.PathOf(host);
      const std::string saved = fixture.Dir.Read(host);
      for (const std::size_t keepOpen : {std::size_t{0}, SIZE_MAX}) {
        std::size_t onWorkers = 0;
        std::size_t refused = 0;
        const auto pack = [&](std::size_t threads) {
          const std::thread::id caller = std::this_thread::get_id();
          std::mutex counting;
          onWorkers = 0;
          // The copy one source after the other: this is about the measuring.
          // The table of the sources opened ahead in blocks of 7 names, each
          // freed while the workers still open the names after it.
          const auto oneReader = [](RunContext& run) {
            run.Tune.Readers = 0;
            run.Tune.SourcesPerRoomBlock = 7;
          };
          Outcome outcome = Pack(
              fixture.Dir, list, threads, keepOpen, oneReader,
              [&](FaultyDisk& faulty) {
                faulty.BeforeOpen = [&](const std::string& opened, int earlier) {
                  {
                    const std::lock_guard<std::mutex> lock(counting);
                    if (std::this_thread::get_id() != caller) ++onWorkers;
                  }
                  if (opened != name || earlier != 0) return;
                  if (fault == Fault::Removed) {
                    EXPECT_EQ(std::rename(path.c_str(), (path + ".away").c_str()), 0);
                  }
                  if (fault == Fault::Replaced) {
                    fixture.Dir.WritePattern(host + ".new", 12345);
                    EXPECT_EQ(std::rename((path + ".new").c_str(), path.c_str()), 0);
                  }
                };
                if (fault == Fault::ReadFails) faulty.ReadFaults[name] = {0, {10, true}};
                if (fault == Fault::Short) faulty.ReadFaults[name] = {0, {10, false}};
                // Room for the control file and one source, and for those kept open.
                if (fault == Fault::FewDescriptors) faulty.OpenAtOnce = keepOpen == 0 ? 3 : fixture.Names.size() + 3;
                faulty.RefuseOpensAhead = fault == Fault::NoDescriptorAhead;
              },
              &refused);
          // The file as it was, for the next run.
          std::rename((path + ".away").c_str(), path.c_str());
          fixture.Dir.Write(host, saved);
          return outcome;
        };
        const std::string what = name + " fault " + std::to_string(static_cast<int>(fault)) + ", " +
                                 (keepOpen == 0 ? "opened again" : "kept open");
        const Outcome reference = pack(0);
        EXPECT_EQ(onWorkers, 0u) << what;
        // Reads cut at 10 bytes fault only a file longer than that.
        if (fault == Fault::Removed) {
          EXPECT_EQ(reference.Message, "Could not find source file '" + name + "'") << what;
        } else if (fault == Fault::ReadFails && saved.size() > 10) {
          EXPECT_EQ(reference.Message, "Could not read source file '" + name + "'") << what;
        } else if (fault == Fault::Short && saved.size() > 10) {
          EXPECT_NE(reference.Message, "") << what;
        } else {
          EXPECT_EQ(reference.Message, "") << what;
        }
        const Outcome several = pack(kThreads);
        EXPECT_EQ(Differences(reference, several), "") << what;
        // Every open ahead refused, the caller opened each in its turn.
        if (fault == Fault::NoDescriptorAhead) {
          EXPECT_GT(refused, 0u) << what;
        } else {
          EXPECT_GT(onWorkers, 0u) << what;
        }
      }
    }
  }
}

// A large folder is listed in parts by the workers, where the host can cut
// it (on ext4), and whatever its parts meet, the outcome is the
// one-at-a-time run's: a part refused as where no descriptor was free
// (the first, a middle or the last), the whole listing refused after it
// too, memory that runs out for the split or the join. Each such folder is
// then listed whole, by the worker or by the lookup that needs it in its
// turn, never taken as a folder that cannot be listed (its names, listed
// in another case than on disk, would then be found nowhere).
// The folders a control file's name leads through are listed before its
// open, a large one in parts, as the measuring lists the sources' folders:
// not at all in the one-at-a-time run, and where a listing fails the open
// in its turn still finds the file (it lists the folder itself).
TEST(MeasuringTest, TheFoldersOfAControlFileAreListedAheadOfItsOpen) {
  struct Row {
    const char* What;
    std::size_t Threads;
    bool RefuseWhole;
    std::optional<std::size_t> RefusedPart;
    bool Listed;        // both folders listed for the workers afterwards
    std::size_t Split;  // folders cut into parts (none once the first listing failed)
  };
  const Row rows[] = {
      {"listed, the large folder in parts", 8, false, std::nullopt, true, 1},
      {"the one-at-a-time run lists nothing ahead", 0, false, std::nullopt, false, 0},
      {"a part refused, the whole listing read instead", 8, false, 2, true, 1},
      {"no listing to be had", 8, true, std::nullopt, false, 0},
  };
  for (const Row& row : rows) {
    MemoryDisk disk;
    disk.ListsAhead = true;
    for (int i = 0; i < 5000; ++i) disk.Files["sub/big/e" + std::to_string(100000 + i) + ".dat"] = "e";
    disk.Files["sub/big/list.txt"] = "E100000.DAT\n";
    FaultyDisk faulty(disk);
    faulty.OpensAhead = true;
    faulty.RefuseWholeListings = row.RefuseWhole;
    faulty.RefusedPart = row.RefusedPart;
    Tuning tune;
    tune.MeasuringThreads = row.Threads;
    ListFoldersAhead(faulty, "Sub\\BIG\\List.Txt", tune);
    EXPECT_EQ(disk.Listed("sub"), row.Listed) << row.What;
    EXPECT_EQ(disk.Listed("sub/big"), row.Listed) << row.What;
    EXPECT_EQ(faulty.FoldersSplit(), row.Split) << row.What;
    const OpenedInput opened = faulty.OpenForReading("Sub\\BIG\\List.Txt", OpenMode::Text);
    EXPECT_NE(opened.File, nullptr) << row.What;
  }
}

TEST(MeasuringTest, AFolderListedInPartsGivesTheOneAtATimeOutcomeWhateverItsPartsMeet) {
  TempDir dir;
  std::string list;
  for (int i = 0; i < 6000; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "Big/Entry%05d.dat", i);
    dir.WritePattern(name, static_cast<std::size_t>(i % 50 + 1));
    if (i % 15 == 0) list += UpperCased(name) + "\n";
  }
  {
    CurrentDirectory here(dir.Path());
    HostDisk host;
    if (!host.SplitFolder("Big", 128 << 10, kThreads)) GTEST_SKIP() << "the host lists no folder here in parts";
  }
  const PartFault rows[] = {
      {"every part read", std::nullopt},
      {"the first part refused", 0},
      {"a middle part refused", 3},
      {"the last part refused", 7},
      {"a part refused, then the whole listing", 3, true},
      {"no memory to split", std::nullopt, false, true},
      {"no memory to join", std::nullopt, false, false, true},
  };
  const Outcome reference = Pack(dir, list, 0);
  ASSERT_EQ(reference.Message, "");
  ASSERT_EQ(reference.Entries, 400);
  for (const PartFault& row : rows) {
    std::size_t split = 0;
    std::size_t parts = 0;
    std::size_t whole = 0;
    std::mutex counting;  // the opens run on the workers too
    const Outcome several = Pack(dir, list, kThreads, SIZE_MAX, {}, [&](FaultyDisk& faulty) {
      Apply(row, faulty);
      // The disk's counters as the opens that follow the listings see them.
      faulty.BeforeOpen = [&](const std::string&, int) {
        const std::lock_guard<std::mutex> lock(counting);
        split = faulty.FoldersSplit();
        parts = faulty.PartsRead();
        whole = faulty.WholeListings();
      };
    });
    EXPECT_EQ(Differences(reference, several), "") << row.What;
    // The folder was cut where memory allowed, its parts read by the
    // workers; read whole once a part failed (or the split or the join).
    EXPECT_EQ(split, row.SplitOutOfMemory ? 0u : 1u) << row.What;
    EXPECT_EQ(parts > 0, !row.SplitOutOfMemory) << row.What;
    const bool wholeAfter = row.RefusedPart || row.SplitOutOfMemory || row.JoinOutOfMemory;
    EXPECT_EQ(whole, wholeAfter ? 1u : 0u) << row.What;
  }
}

TEST(MeasuringTest, OnlyRegularFilesAndFoldersAreOpenedBeyondTheFirstFailure) {
  Fixture fixture;
  std::vector<std::string> folders;
  folders.reserve(12);
  for (int i = 0; i < 12; ++i) folders.push_back("Dir" + std::to_string(i));
  // A FIFO, a name that fits no file and a FIFO again, past the failure.
  std::vector<std::string> names = fixture.Names;
  names.insert(names.begin() + 60, {"MISSING.DAT", "LATE.FIFO"});
  names.push_back("LATE.FIFO");
  const std::string list = ListOf(names);
  std::map<std::string, int> reference;
  std::map<std::string, int> ahead;
  Outcome one;
  Outcome several;
  reference = OpensDuring(fixture.Dir, folders, [&] { one = Pack(fixture.Dir, list, 0); });
  ahead = OpensDuring(fixture.Dir, folders, [&] { several = Pack(fixture.Dir, list, kThreads); });
  EXPECT_EQ(Differences(one, several), "");
  EXPECT_EQ(one.Entries, 60);
  EXPECT_EQ(reference.count("late.fifo"), 0u);
  EXPECT_EQ(ahead.count("late.fifo"), 0u);
  for (const auto& [name, count] : ahead) {
    // Each folder is listed once, and every file is opened at most as
    // often as the reference run opens it, or once where the listing says
    // it is a regular file.
    const bool folder = name == "." || (name.rfind("Dir", 0) == 0 && name.find('/') == std::string::npos);
    if (folder) {
      EXPECT_EQ(count, 1) << name;
    } else if (reference.count(name) != 0) {
      EXPECT_EQ(count, reference[name]) << name;
    } else {
      EXPECT_EQ(count, 1) << name;
      EXPECT_TRUE(name.find(".dat") != std::string::npos) << name;
    }
  }
  // Every file the reference run opened (list.txt included) was opened.
  for (const auto& [name, count] : reference) EXPECT_EQ(ahead.count(name), 1u) << name;
}

TEST(MeasuringTest, TheSameOutcomeWhenTheThreadsRunOutOfDescriptors) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's check of a vtable (built in with ASan here) takes a descriptor
  // (a pipe): when the threads hold every one for a moment it reports a
  // fault that is none ("invalid vptr" as a thread ends). The other builds
  // run this test.
  GTEST_SKIP() << "the sanitizer itself needs a free descriptor";
#endif
  Fixture fixture;
  std::vector<std::string> names = fixture.Names;
  names.insert(names.begin() + 200, "MISSING.DAT");
  // And names in 300 folders more, listed on many threads at once, which
  // run out of descriptors too: a folder they could not open is listed in
  // its turn, never taken for one that cannot be listed (whose names would
  // then not match without regard to case).
  std::vector<std::string> folders;
  for (int i = 0; i < 300; ++i) {
    const std::string name = "Many" + std::to_string(i) + "/f" + std::to_string(i) + ".dat";
    fixture.Dir.WritePattern(name, static_cast<std::size_t>(i));
    folders.push_back(UpperCased(name));
  }
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  // Room for what a run needs one source at a time (the control file, the
  // bale file, a folder being listed, one source), too little for every
  // measuring thread to hold one more: those that get none leave their
  // source to be opened in its turn.
  const auto lower = [&](RunContext& run) {
    // The copy, one source after the other: this is about the measuring
    // threads (readers that reopen sources hold a descriptor each).
    run.Tune.Readers = 0;
    rlimit low = saved;
    low.rlim_cur = static_cast<rlim_t>(OpenDescriptors() + 6);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  };
  // The same names folder by folder, as sorted.
  std::vector<std::string> grouped = names;
  std::sort(grouped.begin(), grouped.end());
  for (const std::vector<std::string>& listed : {fixture.Names, names, folders, grouped}) {
    const std::string list = ListOf(listed);
    const Outcome reference = Pack(fixture.Dir, list, 0, 0, lower);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
    EXPECT_EQ(reference.Message, listed.size() == names.size() ? "Could not find source file 'MISSING.DAT'" : "");
    for (const OpenOrder order : kOpenOrders) {
      const auto before = OpenedIn(order);
      const Outcome several = Pack(fixture.Dir, list, kThreads, 0, [&](RunContext& run) {
        before(run);
        lower(run);
      });
      ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
      EXPECT_EQ(Differences(reference, several), "") << static_cast<int>(order);
    }
  }
}

// Thousands of names, looked up on several threads: over 29 folders, some
// stepping back over a folder first ("DIR4/../DIR3/..."), some under a pair
// of folders that differ only in case with each leaf under one of the two
// (a lookup that finds nothing under the first tries the second), and one
// that fits two files differing in case. The outcome is the one of a run
// that looks up and measures one source after the other.
TEST(MeasuringTest, ThousandsOfNamesLookedUpOnSeveralThreadsGiveTheOneAtATimeOutcome) {
  TempDir dir;
  std::vector<std::string> names;
  for (int i = 0; i < 3000; ++i) {
    const std::string leaf = "s" + std::to_string(i) + ".dat";
    const std::string folder = "Dir" + std::to_string(i % 29);
    const auto size = static_cast<std::size_t>(i * 37 % 300);
    const std::string placed = std::string(folder).append("/").append(leaf);
    if (i % 5 == 0) {
      dir.WritePattern(std::string(i % 2 == 0 ? "twin/" : "TWIN/").append(leaf), size);
      names.push_back(std::string("TWIN/").append(leaf));
    } else if (i % 7 == 0) {
      dir.WritePattern(placed, size);
      names.push_back("Dir" + std::to_string((i + 1) % 29) + "/../" + placed);
    } else {
      dir.WritePattern(placed, size);
      names.push_back(placed);
    }
  }
  dir.WritePattern("Dir0/case.dat", 5);
  dir.WritePattern("Dir0/CASE.DAT", 6);
  names.insert(names.begin() + 1500, "Dir0/Case.dat");
  for (std::string& name : names) UpperCaseInPlace(name);
  const std::string list = ListOf(names);
  const Outcome reference = Pack(dir, list, 0);
  ASSERT_EQ(reference.Message, "");
  ASSERT_EQ(reference.Entries, 3001);
  EXPECT_NE(reference.Warnings.find("DIR0/CASE.DAT"), std::string::npos) << reference.Warnings.substr(0, 500);
  EXPECT_NE(reference.Warnings.find("TWIN/S5.DAT"), std::string::npos) << reference.Warnings.substr(0, 500);
  EXPECT_EQ(Differences(reference, Pack(dir, list, kThreads)), "");
  // The names come from one folder after another: opened folder by folder
  // (as where the listings waited for the disk) or from the last back (the
  // spread is for names that come folder by folder, below).
  for (const OpenOrder order : kOpenOrders) {
    EXPECT_EQ(Differences(reference, Pack(dir, list, kThreads, SIZE_MAX, OpenedIn(order))), "")
        << static_cast<int>(order);
  }
  // Sorted, they come folder by folder: opened from the last back, or
  // every 128th first (as where their inodes waited for the disk).
  std::sort(names.begin(), names.end());
  const std::string sorted = ListOf(names);
  const Outcome sortedReference = Pack(dir, sorted, 0);
  ASSERT_EQ(sortedReference.Entries, 3001);
  for (const OpenOrder order : kOpenOrders) {
    EXPECT_EQ(Differences(sortedReference, Pack(dir, sorted, kThreads, SIZE_MAX, OpenedIn(order))), "")
        << static_cast<int>(order);
  }
}

#else

TEST(MeasuringTest, PosixOnly) { GTEST_SKIP() << "FIFOs, inotify and other users are POSIX matters"; }

#endif

}  // namespace
}  // namespace baler
