#include <gtest/gtest.h>

#ifndef _WIN32
#include "dosfs/posix/disk.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/mount.h>
#include <sys/vfs.h>
#endif

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "balefile/ascii_case.h"
#include "packer/sources_ahead.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::TempDir;

std::string ReadAll(InputFile& file) {
  std::string text;
  char buffer[7];  // small, so that filtering crosses read boundaries
  long got;
  while ((got = file.Read(buffer, sizeof buffer).Bytes) > 0) text.append(buffer, static_cast<std::size_t>(got));
  EXPECT_EQ(got, 0);
  return text;
}

class PosixDiskTest : public ::testing::Test {
 protected:
  PosixDiskTest() : here_(dir_.Path()) {}

  // The contents of the file that `name` opens in binary mode, or "<none>".
  std::string Contents(std::string_view name) {
    const std::unique_ptr<InputFile> file = disk_.OpenForReading(name, OpenMode::Binary).File;
    return file ? ReadAll(*file) : "<none>";
  }

  TempDir dir_;
  CurrentDirectory here_;
  PosixDisk disk_;
};

TEST_F(PosixDiskTest, NamesMatchWithoutRegardToCase) {
  dir_.Write("Game/Units.shp", "units");
  dir_.Write("game2/sub/x.Y", "xy");
  dir_.Write(std::string("caf\xC3\xA9"), "accent");
  const struct {
    std::string Name;
    std::string Contents;
  } cases[] = {
      {"Game/Units.shp", "units"},
      {"GAME\\UNITS.SHP", "units"},
      {"game/units.SHP", "units"},
      {"GAME2\\\\SUB\\X.y", "xy"},
      {".\\GAME\\..\\GAME\\UNITS.SHP", "units"},
      {dir_.Path() + "\\GAME\\UNITS.SHP", "units"},
      {"CAF\xC3\xA9", "accent"},
      {"CAF\xC3\x89", "<none>"},  // only a to z have a case
      {"C:\\GAME\\UNITS.SHP", "<none>"},
      {"C:UNITS.SHP", "<none>"},
      {"GAME", "<none>"},  // a directory is no source
      {"GAME\\", "<none>"},
      {"", "<none>"},
      {"GAME\\UNITS.SHP\\X", "<none>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Contents(c.Name), c.Contents) << c.Name;
}

TEST_F(PosixDiskTest, ExactSpellingWinsThenTheFirstInByteOrder) {
  dir_.Write("readme", "lower");
  dir_.Write("ReadMe", "mixed");
  dir_.Write("README", "upper");
  EXPECT_EQ(Contents("ReadMe"), "mixed");
  EXPECT_EQ(Contents("readme"), "lower");
  EXPECT_EQ(Contents("README"), "upper");
  EXPECT_EQ(Contents("rEADME"), "upper");  // "README" < "ReadMe" < "readme"
}

TEST_F(PosixDiskTest, ListsEachDirectoryOnce) {
  for (int i = 0; i < 50; ++i) dir_.Write("d/file" + std::to_string(i), std::to_string(i));
  for (int round = 0; round < 2; ++round) {
    for (int i = 0; i < 50; ++i) EXPECT_EQ(Contents("D\\FILE" + std::to_string(i)), std::to_string(i));
  }
  EXPECT_EQ(disk_.Cache().ListingsRead(), 2u);  // "." and "d"
}

// Folders that differ only in case: each name takes the first full path
// that exists, the exact spelling first, then byte order, depth first; a
// file in the way leads nowhere; every folder is still listed once, and the
// names opened ahead on threads take the same files.
TEST_F(PosixDiskTest, CaseTwinsTakeTheFirstFullPathThatExists) {
  dir_.Write("Pod/a.pod", "Pod/a");
  dir_.Write("pod/a.pod", "pod/a");
  dir_.Write("pod/b.pod", "pod/b");
  dir_.Write("POD/x/c.pod", "POD/x/c");
  dir_.Write("Pod/X/c.pod", "Pod/X/c");
  dir_.Write("Pod/x/d.pod", "Pod/x/d");
  dir_.Write("pod/X", "a file");
  dir_.Write("pod/x/e.pod", "pod/x/e");
  const struct {
    std::string Name;
    std::string Contents;
  } cases[] = {
      {"POD/A.POD", "Pod/a"},                                  // POD holds no A.POD: Pod before pod
      {"POD/B.POD", "pod/b"},                                  // only pod holds it
      {"POD/X/C.POD", "POD/x/c"},                              // the exact spelling first, all the way
      {"pod/x/c.pod", "POD/x/c"},                              // pod first (pod/X is a file), then POD
      {"POD/X/D.POD", "Pod/x/d"}, {"POD/X/E.POD", "pod/x/e"},  // past pod's file X, to its folder x
      {"POD/X/F.POD", "<none>"},                               // in no spelling
  };
  for (const auto& c : cases) EXPECT_EQ(Contents(c.Name), c.Contents) << c.Name;
  // ".", POD, POD/x, Pod, Pod/X, Pod/x, pod and pod/x, each once.
  EXPECT_EQ(disk_.Cache().ListingsRead(), 8u);

  PosixDisk ahead;
  std::vector<std::string> names;
  for (const auto& c : cases) names.push_back(c.Name);
  const std::unique_ptr<OpenedAhead> opened = OpenAhead(ahead, names, 4, names.size());
  ASSERT_NE(opened, nullptr);
  for (std::size_t k = 0; k < names.size(); ++k) {
    std::unique_ptr<InputFile> file = opened->Take(k);
    EXPECT_EQ(file ? ReadAll(*file) : "<none>", cases[k].Contents) << names[k];
  }
}

// Every spelling of a directory resolves to one path and one listing; ".."
// takes back a real directory, while behind a link or a file it is the
// system's.
TEST_F(PosixDiskTest, EverySpellingOfAFolderIsOneListing) {
  dir_.Write("d/file.dat", "in d");
  dir_.Write("other/x.dat", "in other");
  dir_.Write("other/sub/y.dat", "in sub");
  ASSERT_EQ(symlink("other/sub", dir_.PathOf("link").c_str()), 0);
  std::string upAndDown;
  for (int i = 0; i < 1000; ++i) upAndDown += "d/../";
  std::string here;
  for (int i = 0; i < 1000; ++i) here += ".\\";
  // Deeper than any stack could hold a call per component.
  std::string deep;
  for (int i = 0; i < 32000; ++i) deep += "d/../";
  const struct {
    std::string Name;
    std::string Contents;
  } cases[] = {
      {upAndDown + "D/FILE.DAT", "in d"},
      {deep + "D/FILE.DAT", "in d"},
      {here + "D\\\\.\\FILE.DAT", "in d"},
      {"D\\..\\D\\..\\..\\" + dir_.Path().substr(dir_.Path().rfind('/') + 1) + "\\D\\FILE.DAT", "in d"},
      {"LINK\\Y.DAT", "in sub"},
      {"LINK\\..\\X.DAT", "in other"},  // the link's "..", as the system has it
      {"D\\FILE.DAT\\..\\FILE.DAT", "<none>"},
      {"\\..\\..\\" + dir_.Path() + "\\D\\FILE.DAT", "in d"},
  };
  for (const auto& c : cases) EXPECT_EQ(Contents(c.Name), c.Contents) << c.Name.substr(0, 60);
  // ".", "d", "..", the parent's own name, the root and its way down, "link".
  EXPECT_LE(disk_.Cache().ListingsRead(), 20u);
  const std::size_t listed = disk_.Cache().ListingsRead();
  EXPECT_EQ(Contents(here + upAndDown + "d\\FILE.dat"), "in d");
  EXPECT_EQ(disk_.Cache().ListingsRead(), listed);
}

TEST_F(PosixDiskTest, ManyNamesAlikeButForCase) {
  // The 2^8 spellings of "variants" but the one in upper case.
  std::vector<std::string> spellings;
  for (int bits = 0; bits < 256; ++bits) {
    std::string name = "variants";
    for (int i = 0; i < 8; ++i) {
      if ((bits & (1 << i)) != 0) name[static_cast<std::size_t>(i)] = UpperCaseChar(name[static_cast<std::size_t>(i)]);
    }
    if (bits == 255) continue;  // "VARIANTS" itself is not on disk
    dir_.Write(name + ".x", name);
    spellings.push_back(name);
  }
  for (const std::string& name : spellings) EXPECT_EQ(Contents(name + ".x"), name);
  // Not on disk as spelled: the first in byte order, "VARIANTs".
  EXPECT_EQ(Contents("VARIANTS.X"), "VARIANTs");
  EXPECT_EQ(disk_.Cache().ListingsRead(), 1u);
}

TEST_F(PosixDiskTest, TextModeDropsCarriageReturnsAndStopsAtCtrlZ) {
  const char raw[] =
      "a\r\nb\r\r\r\r\r\r\r\r\r\rc\0d\x1A"
      "after\x1A";
  const std::string bytes(raw, sizeof raw - 1);
  dir_.Write("text", bytes);
  const std::unique_ptr<InputFile> text = disk_.OpenForReading("TEXT", OpenMode::Text).File;
  ASSERT_TRUE(text);
  EXPECT_EQ(ReadAll(*text), std::string("a\nbc\0d", 6));
  EXPECT_EQ(Contents("TEXT"), bytes);
}

TEST_F(PosixDiskTest, TextModeOpensAnythingButADirectory) {
  dir_.Write("dir/x", "");
  EXPECT_FALSE(disk_.OpenForReading("dir", OpenMode::Text).File);
  EXPECT_TRUE(disk_.OpenForReading("\\dev\\null", OpenMode::Text).File);
  EXPECT_FALSE(disk_.OpenForReading("\\dev\\null", OpenMode::Binary).File);
}

// An open that fails says why as its value, the reasons the messages give.
TEST_F(PosixDiskTest, AFailedOpenGivesItsReason) {
  dir_.Write("dir/x", "");
  const struct {
    const char* Name;
    OpenMode Mode;
    int Error;
  } rows[] = {
      {"MISSING", OpenMode::Binary, ENOENT}, {"DIR/MISSING/X", OpenMode::Text, ENOENT},
      {"DIR/X/", OpenMode::Binary, ENOENT},  {"DIR", OpenMode::Binary, EISDIR},
      {"DIR", OpenMode::Text, EISDIR},       {"\\dev\\null", OpenMode::Binary, EINVAL},
      {"DIR/X/Y", OpenMode::Binary, ENOENT},
  };
  for (const auto& row : rows) {
    const OpenedInput opened = disk_.OpenForReading(row.Name, row.Mode);
    EXPECT_EQ(opened.File, nullptr) << row.Name;
    EXPECT_EQ(opened.Error, row.Error) << row.Name;
  }
}

TEST_F(PosixDiskTest, SeekEndMeasures) {
  dir_.WritePattern("sized", 12345);
  const std::unique_ptr<InputFile> file = disk_.OpenForReading("SIZED", OpenMode::Binary).File;
  ASSERT_TRUE(file);
  EXPECT_EQ(file->SeekEnd().End, 12345);
}

// A file of size 0 that has bytes to read all the same (/proc's) tells so,
// an empty one does not: opened in its turn, and opened ahead, whether kept
// open or measured and closed again, alike.
TEST_F(PosixDiskTest, AFileOfSizeZeroTellsWhetherItHasBytesToRead) {
  struct stat info {};
  if (stat("/proc/self/status", &info) != 0 || info.st_size != 0) GTEST_SKIP() << "no /proc/self/status of size 0";
  dir_.Write("empty.dat", "");
  // Not through /proc/self, a link, which the opens ahead pass over.
  const std::string process = "\\PROC\\" + std::to_string(getpid()) + "\\";
  const std::vector<std::string> names = {process + "STATUS", "EMPTY.DAT", process + "STAT"};
  const bool holds[] = {true, false, true};
  for (std::size_t k = 0; k < names.size(); ++k) {
    const std::unique_ptr<InputFile> file = disk_.OpenForReading(names[k], OpenMode::Binary).File;
    ASSERT_TRUE(file) << names[k];
    EXPECT_EQ(file->SeekEnd().End, 0) << names[k];
    EXPECT_EQ(file->ZeroSizeHoldsData(), holds[k]) << names[k];
  }
  for (const std::size_t keepOpen : {names.size(), std::size_t{0}}) {
    PosixDisk ahead;
    const std::unique_ptr<OpenedAhead> opened = OpenAhead(ahead, names, 2, keepOpen);
    ASSERT_NE(opened, nullptr);
    for (std::size_t k = 0; k < names.size(); ++k) {
      const std::unique_ptr<InputFile> file = opened->Take(k);
      ASSERT_TRUE(file) << names[k] << ", " << keepOpen << " kept open";
      EXPECT_EQ(file->ZeroSizeHoldsData(), holds[k]) << names[k] << ", " << keepOpen << " kept open";
    }
  }
}

TEST_F(PosixDiskTest, WritesAnExistingFileInAnyCaseOrCreatesItAsTyped) {
  dir_.Write("Out/Old.Bal", "previous contents");
  OpenedOutput existing = disk_.OpenForWriting("out\\OLD.BAL");
  ASSERT_EQ(existing.Status, OutputStatus::Opened);
  ASSERT_TRUE(existing.File->Write("new", 3).Ok);
  ASSERT_TRUE(existing.File->Commit().Ok);
  EXPECT_EQ(dir_.Read("Out/Old.Bal"), "new");

  OpenedOutput created = disk_.OpenForWriting("OUT\\New.Bal");
  ASSERT_EQ(created.Status, OutputStatus::Opened);
  ASSERT_TRUE(created.File->Commit().Ok);
  EXPECT_TRUE(dir_.Exists("Out/New.Bal"));
  // Seen at once, although the directory was listed before it existed.
  EXPECT_EQ(Contents("OUT\\NEW.BAL"), "");
  // A file written under another case keeps its own name.
  EXPECT_EQ(Contents("OUT\\OLD.BAL"), "new");
  // Each of many new ones is seen too, as the listing's tables grow.
  for (int i = 0; i < 40; ++i) {
    const std::string name = "OUT\\F" + std::to_string(i) + ".BAL";
    OpenedOutput file = disk_.OpenForWriting(name);
    ASSERT_EQ(file.Status, OutputStatus::Opened) << name;
    ASSERT_TRUE(file.File->Write(name.data(), name.size()).Ok);
    ASSERT_TRUE(file.File->Commit().Ok);
  }
  for (int i = 0; i < 40; ++i) {
    EXPECT_EQ(Contents("out/f" + std::to_string(i) + ".bal"), "OUT\\F" + std::to_string(i) + ".BAL");
  }

  EXPECT_EQ(disk_.OpenForWriting("missing\\x.bal").Status, OutputStatus::CannotOpen);
  EXPECT_EQ(disk_.OpenForWriting("C:\\x.bal").Status, OutputStatus::CannotOpen);
  EXPECT_EQ(disk_.OpenForWriting("Out").Status, OutputStatus::CannotOpen);
  EXPECT_EQ(disk_.OpenForWriting("Out\\").Status, OutputStatus::CannotOpen);
}

TEST_F(PosixDiskTest, NeverWritesAFileThatWasRead) {
  dir_.Write("input.txt", "precious");
  ASSERT_EQ(symlink("input.txt", dir_.PathOf("link.txt").c_str()), 0);
  ASSERT_EQ(link(dir_.PathOf("input.txt").c_str(), dir_.PathOf("hard.txt").c_str()), 0);
  ASSERT_TRUE(disk_.OpenForReading("INPUT.TXT", OpenMode::Binary).File);
  for (const char* name : {"input.txt", "INPUT.TXT", "link.txt", "Hard.Txt", ".\\INPUT.TXT"}) {
    EXPECT_EQ(disk_.OpenForWriting(name).Status, OutputStatus::SameAsInput) << name;
  }
  EXPECT_EQ(dir_.Read("input.txt"), "precious");
}

// Identity and case matches come from what the open learned: the same for
// every name of a file, on every open.
TEST_F(PosixDiskTest, IdentityAndCaseMatchesOfAnOpenedFile) {
  dir_.Write("sub/Data.bin", "1");
  dir_.Write("sub/data.bin", "2");
  dir_.Write("sub/only.bin", "3");
  dir_.Write("Dir/x", "a");
  dir_.Write("dir/x", "b");
  ASSERT_EQ(link(dir_.PathOf("sub/only.bin").c_str(), dir_.PathOf("linked.bin").c_str()), 0);
  struct stat info {};
  ASSERT_EQ(stat("sub/only.bin", &info), 0);
  const FileIdentity only{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino), true};

  for (const char* name : {"SUB\\ONLY.BIN", "sub/only.bin", "Sub/Only.Bin", "LINKED.BIN"}) {
    const std::unique_ptr<InputFile> file = disk_.OpenForReading(name, OpenMode::Binary).File;
    ASSERT_TRUE(file) << name;
    EXPECT_EQ(file->Identity(), only) << name;
    EXPECT_TRUE(file->CaseMatches().empty()) << name;
  }
  const std::vector<std::string> matches{"sub/Data.bin", "sub/data.bin"};
  for (int open = 0; open < 2; ++open) {
    const std::unique_ptr<InputFile> file = disk_.OpenForReading("SUB/DATA.BIN", OpenMode::Binary).File;
    ASSERT_TRUE(file);
    EXPECT_EQ(file->CaseMatches(), matches) << "open " << open;
    EXPECT_TRUE(file->Identity().Known);
    EXPECT_NE(file->Identity(), only);
  }
  // A folder that fits twice: the other folder is named.
  const std::unique_ptr<InputFile> file = disk_.OpenForReading("dir\\X", OpenMode::Binary).File;
  ASSERT_TRUE(file);
  EXPECT_EQ(file->CaseMatches(), (std::vector<std::string>{"dir/x", "Dir"}));
}

// What a run frees before its copy: a file's origin (it still reads its
// bytes) and the disk's listings and record of inputs (a later lookup lists
// its folder again and sees what was created since).
TEST_F(PosixDiskTest, ForgettingFreesTheOriginAndTheLookupsButNotTheBytes) {
  dir_.Write("sub/Data.bin", "first");
  dir_.Write("sub/data.bin", "second");
  std::unique_ptr<InputFile> file = disk_.OpenForReading("SUB\\DATA.BIN", OpenMode::Binary).File;
  ASSERT_TRUE(file);
  ASSERT_TRUE(file->Identity().Known);
  ASSERT_FALSE(file->CaseMatches().empty());
  file->ForgetOrigin();
  EXPECT_FALSE(file->Identity().Known);
  EXPECT_FALSE(file->Modified().Known);
  EXPECT_TRUE(file->CaseMatches().empty());
  EXPECT_EQ(file->CasesPassedOver(), 0u);
  EXPECT_EQ(file->HostPath(), "");
  char bytes[8] = {};
  EXPECT_EQ(file->ReadAt(bytes, sizeof bytes, 0).Bytes, 5);
  EXPECT_EQ(std::string(bytes, 5), "first");

  const std::size_t listed = disk_.Cache().ListingsRead();
  ASSERT_GE(listed, 2u);
  ASSERT_EQ(disk_.OpenForWriting("sub/Data.bin").Status, OutputStatus::SameAsInput);
  disk_.DropListingsAndInputs();
  EXPECT_EQ(disk_.Cache().ListingsRead(), 0u);
  dir_.Write("sub/new.bin", "third");
  EXPECT_TRUE(disk_.OpenForReading("SUB\\NEW.BIN", OpenMode::Binary).File);
  EXPECT_EQ(disk_.Cache().ListingsRead(), listed);
  EXPECT_EQ(file->ReadAt(bytes, sizeof bytes, 0).Bytes, 5);
}

// A folder that cannot be listed for want of a descriptor is not taken as
// unreadable for the rest of the run: once descriptors are free, the next
// lookup lists it and finds the name in any case.
TEST_F(PosixDiskTest, AListingThatMeetsTooManyOpenFilesIsNotKept) {
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's check of a vtable (built in with ASan here) takes a descriptor
  // (a pipe) and reports a fault that is none when every one is taken: the
  // other builds run this test.
  GTEST_SKIP() << "the sanitizer itself needs a free descriptor";
#endif
  dir_.Write("d/file.dat", "in d");
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit low = before;
  low.rlim_cur = 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  std::vector<int> held;
  for (int fd; (fd = open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;) held.push_back(fd);
  ASSERT_EQ(errno, EMFILE);
  EXPECT_EQ(Contents("D/FILE.DAT"), "<none>");
  // The walk takes the names as spelled and tells why it could not do more.
  DirectoryCache cache;
  const WalkResult walk = WalkName(cache, "D/FILE.DAT", {}, kCaseMatchesShown);
  EXPECT_TRUE(walk.Found && walk.Found->Path == "D/FILE.DAT");
  EXPECT_EQ(walk.ListingError, EMFILE);
  EXPECT_FALSE(cache.Listed(""));
  for (const int fd : held) close(fd);
  EXPECT_EQ(Contents("D/FILE.DAT"), "in d");
  EXPECT_EQ(disk_.Cache().ListingsRead(), 2u);  // "." and "d", once they could be read
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &before), 0);
}

// The descriptors free are the limit less every one open, wherever its
// number lies (one far above the others too).
TEST(OpenFileLimitTest, FreeDescriptorsCountsEveryOneOpen) {
  const std::size_t before = FreeDescriptors();
  if (before == SIZE_MAX) GTEST_SKIP() << "no limit on descriptors here";
  std::vector<int> held;
  held.reserve(6);
  for (int i = 0; i < 5; ++i) held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
  held.push_back(fcntl(held.front(), F_DUPFD_CLOEXEC, 900));
  for (const int fd : held) ASSERT_GE(fd, 0);
  EXPECT_EQ(FreeDescriptors(), before - held.size());
  for (const int fd : held) close(fd);
  EXPECT_EQ(FreeDescriptors(), before);
}

// Writes `contents` through a fresh file of `folder` and commits it: what
// the first step that failed gave, else Ok.
Outcome WriteFresh(OutputFolder& folder, std::string_view relative, bool replace, std::string_view contents) {
  OpenedOutput created = folder.Create(relative, replace);
  if (!created.File) return {false, created.Error};
  const Outcome written = created.File->Write(contents.data(), contents.size());
  return written.Ok ? created.File->Commit() : written;
}

TEST_F(PosixDiskTest, AnOutputFolderOpensInAnyCaseAndIsCreatedAsTyped) {
  dir_.Write("Out/old.txt", "old");
  const std::unique_ptr<OutputFolder> folder = disk_.OpenOutputFolder("OUT\\New/Deeper").Folder;
  ASSERT_NE(folder, nullptr);
  // The missing folders are made with the first file, not before.
  EXPECT_EQ(folder->Check("A/B.TXT").Kind, TargetKind::Absent);
  EXPECT_EQ(dir_.List("Out"), std::vector<std::string>{"old.txt"});
  EXPECT_TRUE(WriteFresh(*folder, "A/B.TXT", false, "b").Ok);
  EXPECT_EQ(dir_.Read("Out/New/Deeper/A/B.TXT"), "b");
  EXPECT_EQ(dir_.List("Out/New/Deeper/A"), std::vector<std::string>{"B.TXT"});
  const OpenedFolder notFolder = disk_.OpenOutputFolder("out\\old.txt");
  EXPECT_EQ(notFolder.Folder, nullptr);
  EXPECT_EQ(notFolder.Error, ENOTDIR);
  EXPECT_EQ(disk_.OpenOutputFolder("C:\\OUT").Folder, nullptr);
}

TEST_F(PosixDiskTest, AnOutputFolderTellsWhatEachNameIsWithoutFollowingLinks) {
  dir_.Write("out/file", "f");
  dir_.Write("out/sub/file", "f");
  dir_.Write("outside/file", "o");
  dir_.Write("bale", "b");
  ASSERT_EQ(symlink("../outside", dir_.PathOf("out/linked").c_str()), 0);
  ASSERT_EQ(symlink("file", dir_.PathOf("out/link").c_str()), 0);
  ASSERT_EQ(mkfifo(dir_.PathOf("out/fifo").c_str(), 0600), 0);
  ASSERT_EQ(link(dir_.PathOf("bale").c_str(), dir_.PathOf("out/bale-link").c_str()), 0);
  ASSERT_NE(disk_.OpenForReading("BALE", OpenMode::Binary).File, nullptr);
  const std::unique_ptr<OutputFolder> folder = disk_.OpenOutputFolder("out").Folder;
  ASSERT_NE(folder, nullptr);
  const struct {
    const char* Name;
    TargetKind Kind;
  } cases[] = {
      {"none", TargetKind::Absent},         {"none/deeper", TargetKind::Absent}, {"file", TargetKind::Regular},
      {"sub/file", TargetKind::Regular},    {"sub", TargetKind::NotRegular},     {"link", TargetKind::NotRegular},
      {"fifo", TargetKind::NotRegular},     {"bale-link", TargetKind::Input},    {"linked/file", TargetKind::Blocked},
      {"file/deeper", TargetKind::Blocked},
  };
  for (const auto& c : cases) EXPECT_EQ(folder->Check(c.Name).Kind, c.Kind) << c.Name;
  // A name no folder could hold: a component longer than its folder takes
  // (also below a folder still to be made), or a path longer than one from
  // the folder may be.
  std::string deep;
  while (deep.size() < 4096) deep += std::string(200, 'd') + "/";
  const std::string tooLong[] = {std::string(256, 'x'), "none/" + std::string(256, 'x'),
                                 std::string(256, 'x') + "/file", deep + "file"};
  for (const std::string& name : tooLong) {
    const CheckedTarget checked = folder->Check(name);
    EXPECT_EQ(checked.Kind, TargetKind::Failed) << name.size();
    EXPECT_EQ(checked.Error, ENAMETOOLONG) << name.size();
  }
  EXPECT_EQ(folder->Check(std::string(255, 'x')).Kind, TargetKind::Absent);
  // Nothing is created through the link either.
  EXPECT_EQ(folder->Create("linked/new", true).File, nullptr);
  EXPECT_FALSE(dir_.Exists("outside/new"));
}

TEST_F(PosixDiskTest, AFreshFileTakesItsPlaceOnlyAtCommitAndNeverWritesThroughALink) {
  dir_.Write("out/kept", "old");
  dir_.Write("elsewhere", "outside");
  ASSERT_EQ(link(dir_.PathOf("elsewhere").c_str(), dir_.PathOf("out/hard").c_str()), 0);
  const std::unique_ptr<OutputFolder> folder = disk_.OpenOutputFolder("out").Folder;
  ASSERT_NE(folder, nullptr);

  // Without replace an existing name stays, and the temporary file goes.
  const Outcome kept = WriteFresh(*folder, "kept", false, "new");
  EXPECT_FALSE(kept.Ok);
  EXPECT_EQ(kept.Error, EEXIST);
  EXPECT_EQ(dir_.Read("out/kept"), "old");
  // An output given up before its commit leaves nothing.
  {
    const std::unique_ptr<OutputFile> dropped = folder->Create("dropped", false).File;
    ASSERT_NE(dropped, nullptr);
    EXPECT_TRUE(dropped->Write("xyz", 3).Ok);
    EXPECT_EQ(dir_.List("out").size(), 3u);  // kept, hard and the temporary file
  }
  // With replace the name gets new bytes; the other name of a hard link
  // keeps the old ones.
  EXPECT_TRUE(WriteFresh(*folder, "hard", true, "inside").Ok);
  EXPECT_EQ(dir_.Read("out/hard"), "inside");
  EXPECT_EQ(dir_.Read("elsewhere"), "outside");
  EXPECT_EQ(dir_.List("out"), (std::vector<std::string>{"hard", "kept"}));
}

#if defined(__linux__)
// The temporary file's blocks (there is no other file in the folder).
blkcnt_t BlocksOfTheOnlyFile(const TempDir& dir, const std::string& folder) {
  const std::vector<std::string> names = dir.List(folder);
  EXPECT_EQ(names.size(), 1u);
  struct stat info {};
  if (names.size() != 1 || stat(dir.PathOf(folder + "/" + names[0]).c_str(), &info) != 0) return -1;
  EXPECT_EQ(info.st_size, 0);  // the size stays as it is
  return info.st_blocks;
}

// The room told of is set aside at once, before any byte is written, and
// the file then holds exactly its bytes.
TEST_F(PosixDiskTest, AFreshFileSetsAsideTheRoomItIsToldOf) {
  const int probe = open(dir_.PathOf("probe").c_str(), O_WRONLY | O_CREAT, 0600);
  ASSERT_GE(probe, 0);
  const bool supported = fallocate(probe, FALLOC_FL_KEEP_SIZE, 0, 4096) == 0;
  close(probe);
  ASSERT_EQ(unlink(dir_.PathOf("probe").c_str()), 0);
  if (!supported) GTEST_SKIP() << "the temporary folder's file system sets no room aside: " << strerror(errno);

  constexpr std::size_t kSize = std::size_t{1} << 20;
  ASSERT_EQ(mkdir(dir_.PathOf("out").c_str(), 0755), 0);
  OpenedOutput opened = disk_.OpenForWriting("out\\new.bal");
  ASSERT_EQ(opened.Status, OutputStatus::Opened);
  EXPECT_EQ(BlocksOfTheOnlyFile(dir_, "out"), 0);
  opened.File->Reserve(static_cast<int64_t>(kSize));
  EXPECT_GE(BlocksOfTheOnlyFile(dir_, "out") * 512, static_cast<blkcnt_t>(kSize));
  const std::string bytes(kSize, 'b');
  EXPECT_TRUE(opened.File->Write(bytes.data(), bytes.size()).Ok);
  EXPECT_TRUE(opened.File->Commit().Ok);
  EXPECT_EQ(dir_.Read("out/new.bal"), bytes);
}

// Where the room is not there (a tmpfs smaller than it), nothing is set
// aside and nothing fails: the writes that fit go in, the one that does not
// fails as it would have.
TEST_F(PosixDiskTest, RoomThatIsNotThereChangesNothing) {
  ASSERT_EQ(mkdir(dir_.PathOf("small").c_str(), 0755), 0);
  if (mount("tmpfs", dir_.PathOf("small").c_str(), "tmpfs", 0, "size=256k") != 0) {
    GTEST_SKIP() << "cannot mount a tmpfs (not root?): " << strerror(errno);
  }
  {
    OpenedOutput opened = disk_.OpenForWriting("small\\new.bal");
    ASSERT_EQ(opened.Status, OutputStatus::Opened);
    errno = EINTR;
    opened.File->Reserve(std::int64_t{1} << 20);
    EXPECT_EQ(errno, EINTR);  // kept
    EXPECT_EQ(BlocksOfTheOnlyFile(dir_, "small"), 0);
    const std::string fits(std::size_t{128} << 10, 'f');
    EXPECT_TRUE(opened.File->Write(fits.data(), fits.size()).Ok);
    const std::string more(std::size_t{256} << 10, 'm');
    const Outcome full = opened.File->Write(more.data(), more.size());
    EXPECT_FALSE(full.Ok);
    EXPECT_EQ(full.Error, ENOSPC);
  }
  EXPECT_TRUE(dir_.List("small").empty());  // the output given up leaves nothing
  EXPECT_EQ(umount(dir_.PathOf("small").c_str()), 0);
}

// A folder of thousands of entries on ext4 is listed in parts, each on a
// thread of its own as the packer's workers list it (SplitApart, ReadPart,
// JoinApart, then Keep): every entry is found once (a part that lost one or
// gave one twice shows here), with its kind, in any case, and case twins as
// two. A smaller folder, or one below the size asked for, is not cut.
TEST(DirectoryCacheTest, ALargeFolderListedInPartsHoldsEveryEntryOnce) {
  TempDir dir;
  const std::string big = dir.PathOf("big");
  ASSERT_EQ(mkdir(big.c_str(), 0755), 0);
  const auto in = [&](const std::string& name) { return std::string(big).append("/").append(name); };
  std::vector<std::string> files;
  files.reserve(9002);
  for (int i = 0; i < 9000; ++i)
    files.push_back(std::string("Entry").append(std::to_string(i * 7919 % 100003)) + ".dat");
  files.push_back("twin.DAT");
  files.push_back("TWIN.dat");
  for (const std::string& name : files) {
    const int fd = open(in(name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    ASSERT_GE(fd, 0) << name;
    close(fd);
  }
  std::vector<std::string> folders;
  for (int i = 0; i < 40; ++i) {
    folders.push_back("Folder" + std::to_string(i));
    ASSERT_EQ(mkdir(in(folders.back()).c_str(), 0755), 0);
  }
  struct stat info {};
  struct statfs system {};
  ASSERT_EQ(stat(big.c_str(), &info), 0);
  ASSERT_EQ(statfs(big.c_str(), &system), 0);
  if (system.f_type != EXT4_SUPER_MAGIC || info.st_size < off_t{128} * 1024) {
    GTEST_SKIP() << "the temporary folder is not a large folder on ext4 (" << info.st_size << " bytes)";
  }
  constexpr std::size_t kParts = 8;
  const auto inParts = [&](DirectoryCache& into) {
    std::unique_ptr<FolderParts> split = DirectoryCache::SplitApart(big, 128 << 10, kParts);
    ASSERT_TRUE(split);
    std::vector<char> read(kParts, 0);
    std::vector<std::thread> threads;
    for (std::size_t part = 0; part < kParts; ++part) {
      threads.emplace_back([&, part] { read[part] = DirectoryCache::ReadPart(*split, part) ? 1 : 0; });
    }
    for (std::thread& thread : threads) thread.join();
    EXPECT_FALSE(DirectoryCache::ReadPart(*split, kParts));
    for (std::size_t part = 0; part < kParts; ++part) ASSERT_EQ(read[part], 1) << part;
    std::unique_ptr<ReadListing> joined = DirectoryCache::JoinApart(std::move(split));
    ASSERT_TRUE(joined);
    into.Keep(big, std::move(joined));
    ASSERT_TRUE(into.Listed(big));
  };
  EXPECT_FALSE(DirectoryCache::SplitApart(big, info.st_size + 1, kParts));
  EXPECT_FALSE(DirectoryCache::SplitApart(dir.Path(), 128 << 10, kParts));
  EXPECT_FALSE(DirectoryCache::SplitApart(in(files[0]), 0, kParts));  // no folder
  // A split whose part was not read joins into nothing.
  std::unique_ptr<FolderParts> unread = DirectoryCache::SplitApart(big, 128 << 10, kParts);
  ASSERT_TRUE(unread);
  EXPECT_TRUE(DirectoryCache::ReadPart(*unread, 0));
  EXPECT_FALSE(DirectoryCache::JoinApart(std::move(unread)));
  DirectoryCache cache;
  inParts(cache);
  for (const std::string& name : files) {
    const bool twin = name.rfind("twin", 0) == 0 || name.rfind("TWIN", 0) == 0;
    for (const std::string& spelled : {name, UpperCased(name)}) {
      const std::optional<DirectoryCache::Match> match = cache.Find(big, spelled);
      ASSERT_TRUE(match) << spelled;
      ASSERT_EQ(match->Alike, twin ? 2u : 1u) << spelled;
      if (spelled == name || !twin) {
        ASSERT_EQ(match->Real, name) << spelled;
      }
      ASSERT_TRUE(match->Entry->KnownRegular) << spelled;
    }
  }
  for (const std::string& name : folders) {
    const std::optional<DirectoryCache::Match> match = cache.Find(big, UpperCased(name));
    ASSERT_TRUE(match) << name;
    EXPECT_EQ(match->Real, name);
    EXPECT_EQ(match->Alike, 1u);
    EXPECT_TRUE(match->Entry->KnownDirectory);
  }
  EXPECT_FALSE(cache.Find(big, "Entry100003.dat"));
  EXPECT_FALSE(cache.Find(big, "."));
  EXPECT_EQ(cache.AlikeEntries(big, "TWIN.DAT", 5).size(), 2u);
  EXPECT_EQ(cache.ListingsRead(), 1u);

  // A folder does not shrink as its entries go: a large folder of a few
  // entries leaves parts empty, whose starts all find the same next entry.
  const std::vector<std::string> kept = {files[17], files[4000], files[8999]};
  for (const std::string& name : files) {
    if (std::find(kept.begin(), kept.end(), name) == kept.end()) {
      ASSERT_EQ(unlink(in(name).c_str()), 0);
    }
  }
  for (const std::string& name : folders) ASSERT_EQ(rmdir(in(name).c_str()), 0);
  ASSERT_EQ(stat(big.c_str(), &info), 0);
  ASSERT_GE(info.st_size, off_t{128} * 1024);
  DirectoryCache few;
  inParts(few);
  for (const std::string& name : kept) {
    const std::optional<DirectoryCache::Match> match = few.Find(big, UpperCased(name));
    ASSERT_TRUE(match) << name;
    EXPECT_EQ(match->Real, name);
    EXPECT_EQ(match->Alike, 1u) << name;
  }
  EXPECT_FALSE(few.Find(big, files[18]));
  EXPECT_FALSE(few.Find(big, "TWIN.DAT"));
}
#endif

// The lookup's hash tables keep one slot per hash; two names whose hashes
// meet there (af754.dat and brj4e.dat do in a folder of a few, once a to z
// are folded) are still told apart, with their case twins counted and the
// exact spelling first, also for a file the run creates later.
TEST(DirectoryCacheTest, NamesWhoseHashesMeetAreStillToldApart) {
  TempDir dir;
  for (const char* name : {"af754.dat", "AF754.DAT", "brj4e.dat", "b.dat", "B.DAT"}) dir.Write(name, name);
  DirectoryCache cache;
  const std::string& folder = dir.Path();
  struct Lookup {
    const char* Spelled;
    const char* Real;  // nullptr: none
    uint32_t Alike;
  };
  const auto expect = [&](std::initializer_list<Lookup> lookups) {
    for (const Lookup& lookup : lookups) {
      const std::optional<DirectoryCache::Match> match = cache.Find(folder, lookup.Spelled);
      if (lookup.Real == nullptr) {
        EXPECT_FALSE(match) << lookup.Spelled;
        continue;
      }
      ASSERT_TRUE(match) << lookup.Spelled;
      EXPECT_EQ(match->Real, lookup.Real) << lookup.Spelled;
      EXPECT_EQ(match->Alike, lookup.Alike) << lookup.Spelled;
    }
  };
  expect({{"BRJ4E.DAT", "brj4e.dat", 1},
          {"brj4e.dat", "brj4e.dat", 1},
          {"AF754.DAT", "AF754.DAT", 2},
          {"af754.dat", "af754.dat", 2},
          {"af754.DAT", "AF754.DAT", 2},
          {"AF755.DAT", nullptr, 0},
          {"b.DAT", "B.DAT", 2},
          {"b.dat", "b.dat", 2},
          {"C.DAT", nullptr, 0}});
  cache.NoteCreated(folder, "BRJ4E.dat");
  cache.NoteCreated(folder, "A.dat");
  expect({{"brj4e.DAT", "BRJ4E.dat", 2},
          {"brj4e.dat", "brj4e.dat", 2},
          {"AF754.DAT", "AF754.DAT", 2},
          {"a.DAT", "A.dat", 1}});
  EXPECT_EQ(cache.ListingsRead(), 1u);
}

// A folder with no case twins keeps no table of exact spellings; a twin the
// run creates there later is told apart from the file listed all the same,
// and a file created again under a spelling listed is not counted twice.
TEST(DirectoryCacheTest, ATwinCreatedInAFolderWithoutTwinsIsToldApart) {
  TempDir dir;
  for (const char* name : {"one.dat", "Two.dat", "three.DAT"}) dir.Write(name, name);
  DirectoryCache cache;
  const std::string& folder = dir.Path();
  const auto found = [&](const char* spelled) {
    const std::optional<DirectoryCache::Match> match = cache.Find(folder, spelled);
    return match ? std::string(match->Real) + "/" + std::to_string(match->Alike) : std::string("none");
  };
  EXPECT_EQ(found("ONE.DAT"), "one.dat/1");
  EXPECT_EQ(found("two.dat"), "Two.dat/1");
  cache.NoteCreated(folder, "Two.dat");  // listed already
  EXPECT_EQ(found("TWO.DAT"), "Two.dat/1");
  cache.NoteCreated(folder, "ONE.dat");
  cache.NoteCreated(folder, "three.dat");
  EXPECT_EQ(found("ONE.dat"), "ONE.dat/2");
  EXPECT_EQ(found("one.dat"), "one.dat/2");
  EXPECT_EQ(found("One.Dat"), "ONE.dat/2");  // the first in byte order
  EXPECT_EQ(found("three.dat"), "three.dat/2");
  EXPECT_EQ(found("THREE.DAT"), "three.DAT/2");
  EXPECT_EQ(found("four.dat"), "none");
  EXPECT_EQ(cache.ListingsRead(), 1u);
}

}  // namespace
}  // namespace baler

#else  // _WIN32

TEST(PosixDiskTest, PosixOnly) { GTEST_SKIP() << "posix-only: the POSIX disk is not built on Windows"; }

#endif  // _WIN32
