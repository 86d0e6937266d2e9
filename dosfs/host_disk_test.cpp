// What both hosts' disks do alike, tested on whichever host is built.
#include "dosfs/host_disk.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dosfs/process.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::TempDir;

class HostDiskTest : public ::testing::Test {
 protected:
  HostDiskTest() : here_(dir_.Path()) {}

  TempDir dir_;
  CurrentDirectory here_;
  HostDisk disk_;
};

// A run that looks up no other name frees the disk's record of its inputs:
// before, a source's name is refused as an output (SameAsInput); after, it
// is not. A source kept open, its origin forgotten, still reads its bytes.
TEST_F(HostDiskTest, ForgettingTheLookupsForgetsTheInputsButNotTheBytes) {
  dir_.Write("src.dat", "source");
  const std::unique_ptr<InputFile> file = disk_.OpenForReading("SRC.DAT", OpenMode::Binary).File;
  ASSERT_TRUE(file);
  file->ForgetOrigin();
  EXPECT_EQ(disk_.OpenForWriting("src.dat").Status, OutputStatus::SameAsInput);
  disk_.DropListingsAndInputs();
  EXPECT_EQ(disk_.OpenForWriting("src.dat").Status, OutputStatus::Opened);  // dropped, never committed
  char bytes[8] = {};
  EXPECT_EQ(file->ReadAt(bytes, sizeof bytes, 0).Bytes, 6);
  EXPECT_EQ(std::string(bytes, 6), "source");
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"src.dat"});
  EXPECT_EQ(dir_.Read("src.dat"), "source");
}

// A name as long as a folder takes is written under a temporary name that
// fits beside it (the long part replaced), by OpenForWriting and in an
// output folder.
TEST_F(HostDiskTest, ALongNameIsWrittenUnderATemporaryNameThatFits) {
  const std::string name(250, 'n');
  OpenedOutput out = disk_.OpenForWriting(name);
  ASSERT_EQ(out.Status, OutputStatus::Opened);
  ASSERT_TRUE(out.File->Write("long", 4).Ok);
  const std::vector<std::string> during = dir_.List();
  ASSERT_EQ(during.size(), 1u);
  const std::string prefix = ".baler." + std::to_string(ProcessId()) + "-";
  EXPECT_EQ(during[0].compare(0, prefix.size(), prefix), 0) << during[0];
  ASSERT_TRUE(out.File->Commit().Ok);
  EXPECT_EQ(dir_.List(), std::vector<std::string>{name});
  EXPECT_EQ(dir_.Read(name), "long");

  const std::unique_ptr<OutputFolder> folder = disk_.OpenOutputFolder("out").Folder;
  ASSERT_NE(folder, nullptr);
  const std::unique_ptr<OutputFile> file = folder->Create("sub/" + name, false).File;
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Write("x", 1).Ok);
  ASSERT_TRUE(file->Commit().Ok);
  EXPECT_EQ(dir_.List("out/sub"), std::vector<std::string>{name});
  EXPECT_EQ(dir_.Read("out/sub/" + name), "x");
}

// The one atomic output, on either host: until its commit the target keeps
// its bytes and the new ones lie under a temporary name beside it; the
// commit puts them in its place whole; an output given up, or a commit that
// may not replace the name it would take, leaves the target as it was and
// no temporary file.
TEST_F(HostDiskTest, AnOutputTakesItsPlaceWholeAtCommitOrLeavesNoTrace) {
  dir_.Write("old.bal", "old");
  {
    OpenedOutput out = disk_.OpenForWriting("OLD.BAL");
    ASSERT_EQ(out.Status, OutputStatus::Opened);
    EXPECT_FALSE(out.File->InPlace());
    ASSERT_TRUE(out.File->Write("new", 3).Ok);
    EXPECT_EQ(dir_.List().size(), 2u);  // the target and the temporary file
    EXPECT_EQ(dir_.Read("old.bal"), "old");
    ASSERT_TRUE(out.File->Commit().Ok);
    EXPECT_EQ(dir_.List(), std::vector<std::string>{"old.bal"});
    EXPECT_EQ(dir_.Read("old.bal"), "new");
  }
  {
    OpenedOutput dropped = disk_.OpenForWriting("old.bal");
    ASSERT_EQ(dropped.Status, OutputStatus::Opened);
    ASSERT_TRUE(dropped.File->Write("dropped", 7).Ok);
  }
  EXPECT_EQ(dir_.List(), std::vector<std::string>{"old.bal"});
  EXPECT_EQ(dir_.Read("old.bal"), "new");

  dir_.Write("out/kept", "kept");
  const std::unique_ptr<OutputFolder> folder = disk_.OpenOutputFolder("out").Folder;
  ASSERT_NE(folder, nullptr);
  const std::unique_ptr<OutputFile> refused = folder->Create("kept", false).File;
  ASSERT_NE(refused, nullptr);
  ASSERT_TRUE(refused->Write("other", 5).Ok);
  const Outcome committed = refused->Commit();
  EXPECT_FALSE(committed.Ok);
  EXPECT_EQ(committed.Error, EEXIST);
  EXPECT_EQ(dir_.List("out"), std::vector<std::string>{"kept"});
  EXPECT_EQ(dir_.Read("out/kept"), "kept");
}

// A name that ends in a dot or a space names the file spelled so, as an
// output and in an output folder (folders on the way included): "out." is
// written beside "out" and leaves it alone, "ZO" and "ZO." are two files,
// and an existing file is still found under another case ("ZO " replaces
// "zo ").
TEST_F(HostDiskTest, ANameEndingInADotOrASpaceIsWrittenAsSpelled) {
  dir_.Write("out", "old");
  dir_.Write("zo ", "old");
  dir_.Write("sub./x", "x");
  const struct {
    const char* Name;
    const char* Written;
  } rows[] = {{"out.", "out."}, {"sub./deep. ", "sub./deep. "}, {"ZO ", "zo "}, {"sub.\\SP .", "sub./SP ."}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.Name);
    OpenedOutput out = disk_.OpenForWriting(row.Name);
    ASSERT_EQ(out.Status, OutputStatus::Opened);
    ASSERT_TRUE(out.File->Write("new", 3).Ok);
    ASSERT_TRUE(out.File->Commit().Ok);
    EXPECT_EQ(dir_.Read(row.Written), "new");
  }
  EXPECT_EQ(dir_.Read("out"), "old");
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"out", "out.", "sub.", "zo "}));
  EXPECT_EQ(dir_.List("sub."), (std::vector<std::string>{"SP .", "deep. ", "x"}));

  const std::unique_ptr<OutputFolder> folder = disk_.OpenOutputFolder("outw.").Folder;
  ASSERT_NE(folder, nullptr);
  for (const char* name : {"ZO", "ZO.", "d./f ", "d./f"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(folder->Check(name).Kind, TargetKind::Absent);
    const std::unique_ptr<OutputFile> file = folder->Create(name, false).File;
    ASSERT_NE(file, nullptr);
    ASSERT_TRUE(file->Write(name, std::string(name).size()).Ok);
    ASSERT_TRUE(file->Commit().Ok);
    EXPECT_EQ(dir_.Read(std::string("outw./") + name), name);
  }
  EXPECT_FALSE(dir_.Exists("outw"));
  EXPECT_EQ(dir_.List("outw."), (std::vector<std::string>{"ZO", "ZO.", "d."}));
  EXPECT_EQ(dir_.List("outw./d."), (std::vector<std::string>{"f", "f "}));
}

// A name from the command line or the control file, made absolute as a
// dependency rule names it: from the current folder, "." and ".." taken
// out, either separator read as one.
// Two outputs of one disk that end as one file, whatever the spelling: the
// same existing file (under another case, through a hard link) or the same
// new name in the same folder; not two files, not a new name beside an
// existing one. Neither is committed, so nothing changes.
TEST_F(HostDiskTest, TwoOutputsTellWhetherTheyEndAsOneFile) {
  dir_.Write("old.bal", "old");
  dir_.Write("other.bal", "other");
  dir_.Write("sub/x.bal", "x");
  std::filesystem::create_hard_link(dir_.PathOf("old.bal"), dir_.PathOf("link.bal"));
  const struct {
    const char* First;
    const char* Second;
    bool Same;
  } cases[] = {
      {"old.bal", "OLD.BAL", true},   {"old.bal", "link.bal", true},       {"old.bal", "other.bal", false},
      {"new.bal", "NEW.BAL", true},   {"new.bal", "sub/../new.bal", true}, {"new.bal", "sub/new.bal", false},
      {"new.bal", "old.bal", false},  {"sub/x.bal", "sub\\X.BAL", true},   {"old.bal.", "old.bal", false},
      {"new.bal.", "NEW.BAL.", true}, {"new.bal ", "new.bal", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.First) + " and " + c.Second);
    const OpenedOutput first = disk_.OpenForWriting(c.First);
    const OpenedOutput second = disk_.OpenForWriting(c.Second);
    ASSERT_EQ(first.Status, OutputStatus::Opened);
    ASSERT_EQ(second.Status, OutputStatus::Opened);
    EXPECT_EQ(first.File->SameFileAs(*second.File), c.Same);
    EXPECT_EQ(second.File->SameFileAs(*first.File), c.Same);
  }
  EXPECT_EQ(dir_.Read("old.bal"), "old");
  EXPECT_FALSE(dir_.Exists("new.bal"));
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"link.bal", "old.bal", "other.bal", "sub"}));
}

// An output refused as one of the run's inputs says which, by identity.
TEST_F(HostDiskTest, AnOutputRefusedAsAnInputSaysWhichInput) {
  dir_.Write("src.dat", "source");
  const std::unique_ptr<InputFile> file = disk_.OpenForReading("SRC.DAT", OpenMode::Binary).File;
  ASSERT_TRUE(file);
  const OpenedOutput refused = disk_.OpenForWriting("src.dat", OutputKind::FileOrDevice);
  EXPECT_EQ(refused.Status, OutputStatus::SameAsInput);
  EXPECT_TRUE(refused.Input.Known);
  EXPECT_EQ(refused.Input, file->Identity());
}

TEST(AbsoluteHostPathTest, ANameFromTheCurrentFolderNormalised) {
  const std::filesystem::path here = std::filesystem::current_path();
  struct Case {
    const char* name;
    std::filesystem::path path;
  };
  const Case cases[] = {
      {"sub\\x.bal", here / "sub" / "x.bal"},
      {"sub/./y/../x.bal", here / "sub" / "x.bal"},
      {"..\\x.bal", here.parent_path() / "x.bal"},
#ifdef _WIN32
      {"C:\\a\\..\\b.bal", "C:\\b.bal"},
#else
      {"/a\\.\\b\\..\\c.bal", "/a/c.bal"},
#endif
  };
  for (const Case& c : cases) {
    EXPECT_EQ(AbsoluteHostPath(c.name), c.path.lexically_normal().string()) << c.name;
  }
}

}  // namespace
}  // namespace baler
