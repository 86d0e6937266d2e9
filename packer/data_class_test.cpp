/*
 * Builds entries from files in a temporary directory and checks what each constructor leaves in
 * the run's registry. The tests share a fixture whose RunContext works on a real disk, and
 * relative names resolve in that directory. Failure() makes an entry and turns a thrown message
 * into text, while Filenames() walks the chain from Head, so expected lists read newest first. The
 * lookup alone is also run through a disk that counts opens.
 */
#include "packer/data_class.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dosfs/host_disk.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "packer/source_lookup.h"
#include "tests/support/faulty_disk.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::TempDir;

class DataClassTest : public ::testing::Test {
 protected:
  // run_ takes disk_ and out_, and here_ takes dir_'s path, so the members must stay declared in
  // this order. Destruction runs backwards: the registry and its entries go while the disk still
  // exists.
  DataClassTest() : here_(dir_.Path()), run_(disk_, out_) {}

  // The message a constructor throws, or "" when it succeeds.
  std::string Failure(const char* name) {
    try {
      // The pointer can be dropped: on success the entry is the registry's Head and the registry
      // owns it. If the constructor throws, the language frees the memory.
      new DataClass(run_, name);
    } catch (const MessageText& message) {
      return message.Text();
    }
    return "";
  }

  std::vector<std::string> Filenames() const {
    std::vector<std::string> names;
    // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDelete): deleting an entry unlinks it, unseen by the analyzer
    for (const DataClass* e = run_.Registry.Head; e != nullptr; e = e->Next) names.push_back(e->GetFilename());
    return names;
  }

  TempDir dir_;
  CurrentDirectory here_;
  HostDisk disk_;
  std::ostringstream out_;
  RunContext run_;
};

TEST_F(DataClassTest, RegistryIsNewestFirstWithCreationNumbers) {
  dir_.WritePattern("a", 1);
  dir_.WritePattern("b", 22);
  dir_.WritePattern("c", 333);
  for (const char* name : {"a", "b", "c"}) ASSERT_EQ(Failure(name), "");

  EXPECT_EQ(run_.Registry.Count, 3);
  EXPECT_EQ(Filenames(), (std::vector<std::string>{"C", "B", "A"}));
  const DataClass* c = run_.Registry.Head;
  EXPECT_EQ(c->Index, 2);
  EXPECT_EQ(c->Size, 333);
  EXPECT_EQ(c->Next->Index, 1);
  EXPECT_EQ(c->Next->Size, 22);
  EXPECT_EQ(c->Next->Next->Index, 0);
  EXPECT_EQ(c->Next->Next->Next, nullptr);
  // 0x43 is the character code of 'C': the ID comes from the upper-cased name, though the file was
  // listed as "c".
  EXPECT_EQ(static_cast<uint32_t>(c->ID), 0x43u);
}

TEST_F(DataClassTest, SearchPathsInOrderAfterTheNameAsListed) {
  dir_.WritePattern("units.shp", 10);
  dir_.WritePattern("first/units.shp", 20);
  dir_.WritePattern("second/only.dat", 30);
  dir_.WritePattern("first/both.dat", 40);
  dir_.WritePattern("second/both.dat", 50);
  // Each file has its own size, so the sizes checked below tell which copy was measured: both.dat
  // lies in both folders, and 40 means the one in FIRST won.
  run_.Settings.SearchPaths = {"FIRST\\", "SECOND\\"};

  ASSERT_EQ(Failure("units.shp"), "");
  ASSERT_EQ(Failure("only.dat"), "");
  ASSERT_EQ(Failure("both.dat"), "");
  EXPECT_EQ(Filenames(), (std::vector<std::string>{"FIRST\\BOTH.DAT", "SECOND\\ONLY.DAT", "UNITS.SHP"}));
  EXPECT_EQ(run_.Registry.Head->Size, 40);
  EXPECT_EQ(run_.Registry.Head->Next->Size, 30);
  EXPECT_EQ(run_.Registry.Head->Next->Next->Size, 10);
}

// unbale's names go through the same lookup, and open nothing when there is
// no search path to try.
TEST_F(DataClassTest, SourceNameIsTheNameTheEntryIsFoundUnder) {
  dir_.WritePattern("units.shp", 10);
  dir_.WritePattern("first/units.shp", 20);
  dir_.WritePattern("second/only.dat", 30);
  testing::FaultyDisk counting(disk_);
  int opens = 0;
  // Counts every attempt, including those that find no file: only.dat takes 3, as listed, then
  // under FIRST, then under SECOND.
  counting.BeforeOpen = [&](const std::string&, int) { ++opens; };
  const struct {
    std::vector<std::string> Paths;
    const char* Name;
    const char* Found;
    int Opens;
  } cases[] = {
      {{}, "only.dat", "ONLY.DAT", 0},
      {{}, "missing.dat", "MISSING.DAT", 0},
      {{"FIRST\\", "SECOND\\"}, "units.shp", "UNITS.SHP", 1},
      {{"FIRST\\", "SECOND\\"}, "only.dat", "SECOND\\ONLY.DAT", 3},
      {{"FIRST\\", "SECOND\\"}, "missing.dat", "MISSING.DAT", 3},
  };
  for (const auto& c : cases) {
    RunSettings settings;
    settings.SearchPaths = c.Paths;
    opens = 0;
    EXPECT_EQ(SourceName(counting, settings, c.Name), c.Found) << c.Name;
    EXPECT_EQ(opens, c.Opens) << c.Name;
    // Without search paths the name comes back upper-cased but untested, so there is no lookup to
    // compare with an entry.
    if (c.Opens == 0) continue;
    // The entry is found under the same name.
    run_.Settings = settings;
    // missing.dat makes no entry, and Head is then still the one from an earlier case, so the name
    // is compared only after a success.
    if (Failure(c.Name).empty()) {
      EXPECT_EQ(run_.Registry.Head->GetFilename(), c.Found);
    }
  }
}

TEST_F(DataClassTest, FailuresLeaveTheRegistryAsItWas) {
  dir_.WritePattern("kept", 5);
  dir_.Write("folder/inner", "x");
  // With a search path set, a name that is not found as listed is also tried under FOLDER before
  // the constructor gives up.
  run_.Settings.SearchPaths = {"FOLDER\\"};
  ASSERT_EQ(Failure("kept"), "");

  EXPECT_EQ(Failure(nullptr), "NULL filename");
  EXPECT_EQ(Failure("missing.txt"), "Could not find source file 'MISSING.TXT'");
  EXPECT_EQ(Failure("folder"), "Could not find source file 'FOLDER'");  // a directory is no source
  EXPECT_EQ(Failure(""), "Could not find source file ''");
  EXPECT_EQ(run_.Registry.Count, 1);
  EXPECT_EQ(Filenames(), (std::vector<std::string>{"KEPT"}));
}

TEST_F(DataClassTest, DuplicatesAndEmptyFilesAreOrdinaryEntries) {
  dir_.Write("empty", "");
  dir_.WritePattern("twice", 7);
  for (const char* name : {"twice", "empty", "TWICE"}) ASSERT_EQ(Failure(name), "");
  const DataClass* last = run_.Registry.Head;
  // Newest first the chain is TWICE, EMPTY, TWICE, so two steps from Head reach the entry made
  // first. The two spellings share an ID because the name is upper-cased before the ID is derived.
  const DataClass* first = last->Next->Next;
  EXPECT_EQ(last->ID, first->ID);
  EXPECT_EQ(last->Size, 7);
  EXPECT_EQ(first->Size, 7);
  EXPECT_EQ(last->Next->Size, 0);
}

TEST_F(DataClassTest, DestructorUnlinksAnyEntry) {
  for (const char* name : {"a", "b", "c", "d"}) dir_.WritePattern(name, 1);
  for (const char* name : {"a", "b", "c", "d"}) ASSERT_EQ(Failure(name), "");
  delete run_.Registry.Head;  // D, the newest
  EXPECT_EQ(Filenames(), (std::vector<std::string>{"C", "B", "A"}));
  delete run_.Registry.Head->Next;  // B, in the middle
  EXPECT_EQ(Filenames(), (std::vector<std::string>{"C", "A"}));
  // Each delete lowers Count, here from 4 to 2, but leaves a gap in the creation numbers: C stays
  // 2 and A stays 0.
  EXPECT_EQ(run_.Registry.Count, 2);
  EXPECT_EQ(run_.Registry.Head->Index, 2);  // the others keep their numbers
  EXPECT_EQ(run_.Registry.Head->Next->Index, 0);
}

}  // namespace
}  // namespace baler
