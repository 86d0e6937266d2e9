// The copy with readers in parallel gives what copying the sources one after
// the other gives: the same bytes, rows and first failure.
#include "packer/source_pipeline.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dosfs/host_disk.h"
#include "packer/bale_writer.h"
#include "packer/control_file.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "tests/support/faulty_disk.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::FaultyDisk;
using testing::TempDir;

constexpr std::size_t kAll = 100000;  // more sources than any run here holds

// 600 small sources between two large ones that span several reads, tasks
// and the window's end: more bytes than the window holds.
struct Sources {
  std::vector<std::string> Names;  // as listed in the control file
  std::string List;
  Sources() {
    for (int i = 0; i < 600; ++i) Names.push_back("s" + std::to_string(i) + ".dat");
    Names.insert(Names.begin() + 100, "big1.dat");
    Names.insert(Names.begin() + 500, "big2.dat");
    for (const std::string& name : Names) List += name + "\n";
  }
  void WriteTo(const TempDir& dir) const {
    for (std::size_t i = 0; i < Names.size(); ++i) {
      const std::size_t size = Names[i].rfind("big", 0) == 0 ? 2500000 + 1000 * i : (i * 37) % 5000;
      dir.WritePattern(Names[i], size);
    }
    dir.Write("list.txt", List);
  }
};

struct Outcome {
  std::string Message;  // "" on success
  std::string Out;
  std::string Bale;                   // the bale file on disk afterwards
  std::string Written;                // every byte written to it
  std::vector<std::string> Reopened;  // names opened a second time
};

// Packs the sources with `keepOpen` of them kept open; `prepare` runs on the
// faulty disk before the run, `between` after measuring and before copying.
template <class Prepare, class Between>
Outcome Pack(std::size_t keepOpen, Prepare prepare, Between between) {
  TempDir dir;
  CurrentDirectory here(dir.Path());
  Sources().WriteTo(dir);
  // An existing bale file: a new one could take the inode of a source
  // removed after it was measured and closed, and pass for an input.
  dir.Write("out.bal", "old");
  HostDisk disk;
  FaultyDisk faulty(disk);
  faulty.KeepOpen = keepOpen;
  Outcome outcome;
  faulty.BeforeOpen = [&](const std::string& name, int earlier) {
    if (earlier > 0) outcome.Reopened.push_back(name);
  };
  prepare(faulty);
  std::ostringstream out;
  RunContext run(faulty, out);
  try {
    ReadControlFile(run, "list.txt", false, false);
    between(dir);
    WriteBaleFile(run, "out.bal");
  } catch (const MessageText& message) {
    outcome.Message = message.Text();
  }
  outcome.Out = out.str();
  outcome.Bale = dir.Read("out.bal");
  outcome.Written = faulty.Written;
  return outcome;
}

Outcome Pack(std::size_t keepOpen) {
  return Pack(
      keepOpen, [](FaultyDisk&) {}, [](const TempDir&) {});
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
  const Outcome kept = Pack(kAll);
  ASSERT_EQ(kept.Message, "");
  EXPECT_TRUE(kept.Reopened.empty());
  for (const std::size_t keepOpen : {std::size_t{0}, std::size_t{250}}) {
    const Outcome other = Pack(keepOpen);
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

TEST(SourcePipelineTest, TheFirstFailureInDataOrderWinsAfterTheBytesBeforeIt) {
  const Outcome good = Pack(kAll);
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
      for (int round = 0; round < 3; ++round) {  // the threads' timing varies
        const Outcome failed = Pack(
            keepOpen,
            [&](FaultyDisk& faulty) {
              for (const auto& [name, fault] : c.Faults) faulty.ReadFaults[name] = {keepOpen == 0 ? 1 : 0, fault};
            },
            [](const TempDir&) {});
        EXPECT_EQ(failed.Message, c.Expected) << c.Name << " " << keepOpen;
        EXPECT_EQ(failed.Out, cut.Out) << c.Name << " " << keepOpen;
        EXPECT_TRUE(failed.Written == cut.Bale)
            << c.Name << " " << keepOpen << ": " << failed.Written.size() << " vs " << cut.Bale.size();
        EXPECT_EQ(failed.Bale, "old") << c.Name << " " << keepOpen;
      }
    }
  }
}

TEST(SourcePipelineTest, ASourceRemovedAfterMeasuringIsPackedWhenKeptOpen) {
  const Outcome good = Pack(kAll);
  const auto remove = [](const TempDir& dir) {
    unlink(dir.PathOf("s300.dat").c_str());
    unlink(dir.PathOf("big1.dat").c_str());
  };
  const Outcome kept = Pack(
      kAll, [](FaultyDisk&) {}, remove);
  EXPECT_EQ(kept.Message, "");
  EXPECT_EQ(kept.Out, good.Out);
  EXPECT_TRUE(kept.Bale == good.Bale);

  // Opened again by name, the first removed in data order ends the run.
  const Outcome reopened = Pack(
      0, [](FaultyDisk&) {}, remove);
  EXPECT_EQ(reopened.Message, "Could not reopen source file 'S300.DAT'");
  const Cut cut = CutAt(good, "S300.DAT", 0);
  EXPECT_EQ(reopened.Out, cut.Out);
  EXPECT_TRUE(reopened.Written == cut.Bale);
  EXPECT_EQ(reopened.Bale, "old");
}

TEST(SourcePipelineTest, ASourceTruncatedAfterMeasuringIsShortEvenWhenKeptOpen) {
  const Outcome good = Pack(kAll);
  const Outcome cut = Pack(
      kAll, [](FaultyDisk&) {},
      [](const TempDir& dir) { ASSERT_EQ(truncate(dir.PathOf("big2.dat").c_str(), 40000), 0); });
  EXPECT_EQ(cut.Message, "Source file 'BIG2.DAT' is shorter than when it was measured");
  const Cut expected = CutAt(good, "BIG2.DAT", 40000);
  EXPECT_EQ(cut.Out, expected.Out);
  EXPECT_TRUE(cut.Written == expected.Bale);
  EXPECT_EQ(cut.Bale, "old");
}

}  // namespace
}  // namespace baler
