#include <gtest/gtest.h>

#ifdef _WIN32
#include "dosfs/windows/disk.h"

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "balefile/format.h"
#include "dosfs/windows/file.h"
#include "driver/driver.h"
#include "packer/measured_sources.h"
#include "packer/sources_ahead.h"
#include "tests/support/temp_dir.h"
#include "tool/reporter.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::PatternBytes;
using testing::TempDir;

std::string ReadAll(InputFile& file) {
  std::string bytes;
  char buffer[7];  // small, so that text mode's filter crosses read boundaries
  long got;
  while ((got = file.Read(buffer, sizeof buffer).Bytes) > 0) bytes.append(buffer, static_cast<std::size_t>(got));
  EXPECT_EQ(got, 0);
  return bytes;
}

// The temporary folder as Windows names it, with a drive letter ("C:\...").
std::string FullPath(const TempDir& dir) {
  wchar_t full[4 * MAX_PATH];
  const DWORD length = GetFullPathNameW(WideName(dir.Path()).c_str(), 4 * MAX_PATH, full, nullptr);
  EXPECT_GT(length, 0u);
  return Utf8(std::wstring_view(full, length));
}

class WindowsDiskTest : public ::testing::Test {
 protected:
  WindowsDiskTest() : here_(dir_.Path()) {}

  std::string Contents(const std::string& name, OpenMode mode = OpenMode::Binary) {
    const std::unique_ptr<InputFile> file = disk_.OpenForReading(name, mode).File;
    return file ? ReadAll(*file) : "<none>";
  }

  TempDir dir_;
  CurrentDirectory here_;
  WindowsDisk disk_;
};

// Every form of name that Windows itself reads reaches the same file. A
// server's share (\\server\share\...) takes the same path through the disk
// as the \\?\ and \\.\ forms below; wine serves no shares to test it with.
TEST_F(WindowsDiskTest, NamesInEveryFormWindowsReads) {
  dir_.Write("GAME/LIST.TXT", "list");
  // Names that Win32 reads without their last dot or space ("zo." as
  // "zo"), made through extended-length paths.
  dir_.Write("zo.", "dot");
  dir_.Write("zo", "plain");
  dir_.Write("dir./f.", "deep");
  dir_.Write("sp ", "space");
  // "café.dat" made through the wide API, so its name is the real UTF-16 one.
  const std::wstring wide = WideName(dir_.Path()) + L"\\caf\u00e9.dat";
  {
    WindowsHandle file(CreateFileW(wide.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    ASSERT_TRUE(WriteAllTo(file.Get(), "caf", 3));
  }
  const std::string full = FullPath(dir_);
  ASSERT_EQ(full.substr(1, 2), ":\\") << full;
  struct Row {
    std::string What;
    std::string Name;
    std::string Expected;
  };
  const std::vector<Row> rows = {
      {"relative, either separator, any case", "game\\list.txt", "list"},
      {"relative, forward slashes", "Game/List.Txt", "list"},
      {"drive letter", full + "\\GAME\\LIST.TXT", "list"},
      {"drive letter and the drive's current folder", full.substr(0, 2) + "GAME\\LIST.TXT", "list"},
      {"extended-length path", "\\\\?\\" + full + "\\GAME\\LIST.TXT", "list"},
      {"device path", "\\\\.\\" + full + "\\GAME\\LIST.TXT", "list"},
      {"non-ASCII name in UTF-8", "caf\xC3\xA9.dat", "caf"},
      {"non-ASCII name, ASCII letters in upper case", "CAF\xC3\xA9.DAT", "caf"},
      {"the same name in another encoding (Latin-1) is not valid", "caf\xE9.dat", "<none>"},
      {"missing file", "game\\none.txt", "<none>"},
      {"a folder is no file", "game", "<none>"},
      {"a name that ends in a separator names a folder", "game\\", "<none>"},
      {"a name that ends in a dot is the file spelled so", "ZO.", "dot"},
      {"the name without the dot is the other file", "zo", "plain"},
      {"a dot more finds nothing", "zo..", "<none>"},
      {"folder and file names that end in a dot", "DIR.\\F.", "deep"},
      {"\"..\" over a folder that ends in a dot", "dir./../zo.", "dot"},
      {"a name that ends in a space", "SP ", "space"},
      {"drive letter, a name that ends in a dot", full + "\\ZO.", "dot"},
      {"drive letter and the drive's current folder, a name that ends in a dot", full.substr(0, 2) + "dir.\\f.",
       "deep"},
      {"an extended-length path keeps the dot itself", "\\\\?\\" + full + "\\zo.", "dot"},
  };
  for (const Row& row : rows) EXPECT_EQ(Contents(row.Name), row.Expected) << row.What << ": " << row.Name;
}

TEST_F(WindowsDiskTest, BinaryModeKeepsEveryByteAndTextModeFiltersThem) {
  const std::string bytes =
      "a\nb\r\nc\rd\x1A"
      "e";
  OpenedOutput out = disk_.OpenForWriting("bytes.bin");
  ASSERT_EQ(out.Status, OutputStatus::Opened);
  ASSERT_TRUE(out.File->Write(bytes.data(), bytes.size()).Ok);
  ASSERT_TRUE(out.File->Commit().Ok);
  EXPECT_EQ(dir_.Read("bytes.bin"), bytes);  // no 0D added before 0A on the way out
  EXPECT_EQ(Contents("bytes.bin"), bytes);   // nor taken away, nor ended at 1A, on the way in
  EXPECT_EQ(Contents("bytes.bin", OpenMode::Text), "a\nb\ncd");

  const std::unique_ptr<InputFile> file = disk_.OpenForReading("bytes.bin", OpenMode::Binary).File;
  ASSERT_NE(file, nullptr);
  char piece[3];
  ASSERT_EQ(file->ReadAt(piece, 3, 3).Bytes, 3);
  EXPECT_EQ(std::string(piece, 3), "\r\nc");
  char first[2];
  ASSERT_EQ(file->Read(first, 2).Bytes, 2);  // ReadAt left the position alone
  EXPECT_EQ(std::string(first, 2), "a\n");
  EXPECT_EQ(file->ReadAt(piece, 3, 100).Bytes, 0);
}

TEST_F(WindowsDiskTest, SizesBeyond2GiBAreMeasuredIn64Bits) {
  constexpr long long kSize = (1LL << 31) + 5;
  {
    WindowsHandle file(
        CreateFileW(WideName(dir_.PathOf("huge.dat")).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(file.Valid());
    DWORD ignored = 0;
    DeviceIoControl(file.Get(), FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &ignored, nullptr);  // where it can be
    LARGE_INTEGER end{};
    end.QuadPart = kSize;
    ASSERT_TRUE(SetFilePointerEx(file.Get(), end, nullptr, FILE_BEGIN));
    ASSERT_TRUE(SetEndOfFile(file.Get()));
  }
  const std::unique_ptr<InputFile> file = disk_.OpenForReading("HUGE.DAT", OpenMode::Binary).File;
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->SeekEnd().End, kSize);
}

TEST_F(WindowsDiskTest, NeverWritesAFileThatWasReadUnderAnyNameCaseOrHardLink) {
  dir_.Write("input.txt", "keep me");
  ASSERT_TRUE(
      CreateHardLinkW(WideName(dir_.PathOf("hard.txt")).c_str(), WideName(dir_.PathOf("input.txt")).c_str(), nullptr));
  ASSERT_NE(disk_.OpenForReading("input.txt", OpenMode::Text).File, nullptr);
  const std::string full = FullPath(dir_);
  for (const std::string& name :
       std::vector<std::string>{"input.txt", "INPUT.TXT", "hard.txt", "HARD.TXT", full + "\\Input.Txt"}) {
    EXPECT_EQ(disk_.OpenForWriting(name).Status, OutputStatus::SameAsInput) << name;
  }
  EXPECT_EQ(dir_.Read("input.txt"), "keep me");

  // Another file is replaced whole at Commit, under its own spelling, and
  // not at all without it; no temporary file is left either way.
  dir_.Write("old.bal", "old contents");
  {
    OpenedOutput dropped = disk_.OpenForWriting("OLD.BAL");
    ASSERT_EQ(dropped.Status, OutputStatus::Opened);
    ASSERT_TRUE(dropped.File->Write("half", 4).Ok);
  }
  EXPECT_EQ(dir_.Read("old.bal"), "old contents");
  OpenedOutput out = disk_.OpenForWriting("OLD.BAL");
  ASSERT_EQ(out.Status, OutputStatus::Opened);
  ASSERT_TRUE(out.File->Write("new", 3).Ok);
  EXPECT_EQ(dir_.Read("old.bal"), "old contents");
  ASSERT_TRUE(out.File->Commit().Ok);
  EXPECT_EQ(dir_.Read("old.bal"), "new");
  EXPECT_TRUE(dir_.Exists("old.bal"));
  EXPECT_FALSE(dir_.Exists("OLD.BAL"));
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(WideName(dir_.Path()))) {
    names.push_back(Utf8(entry.path().filename().wstring()));
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"hard.txt", "input.txt", "old.bal"}));
  EXPECT_EQ(disk_.OpenForWriting("nowhere\\out.bal").Status, OutputStatus::CannotOpen);
  EXPECT_EQ(disk_.OpenForWriting("game\\").Status, OutputStatus::CannotOpen);
}

// An output's name in every form Windows reads keeps a trailing dot or
// space in each component, as POSIX does (the file written is the one
// named, never "a" for "a."); a device is written directly and a \\?\ path
// goes as it stands.
TEST_F(WindowsDiskTest, OutputsInEveryFormKeepATrailingDotOrSpace) {
  const std::string full = FullPath(dir_);
  struct Row {
    std::string Name;
    const char* Written;  // "" for none (a device)
  };
  const Row rows[] = {
      {"a.", "a."},
      {full + "\\b.", "b."},
      {full.substr(0, 2) + "c .", "c ."},  // the drive's current folder
      {"\\\\?\\" + full + "\\d.", "d."},
      {"sub.\\..\\e.", "e."},
      {".\\f ", "f "},
      {"NUL", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Name);
    OpenedOutput out = disk_.OpenForWriting(row.Name);
    ASSERT_EQ(out.Status, OutputStatus::Opened);
    ASSERT_TRUE(out.File->Write("new", 3).Ok);
    ASSERT_TRUE(out.File->Commit().Ok);
    if (*row.Written != '\0') {
      EXPECT_EQ(dir_.Read(row.Written), "new");
    }
  }
  EXPECT_EQ(dir_.List(), (std::vector<std::string>{"a.", "b.", "c .", "d.", "e.", "f "}));

  const std::unique_ptr<OutputFolder> folder = disk_.OpenOutputFolder(full + "\\o.\\p ").Folder;
  ASSERT_NE(folder, nullptr);
  const std::unique_ptr<OutputFile> file = folder->Create("q./r.", false).File;
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Write("r", 1).Ok);
  ASSERT_TRUE(file->Commit().Ok);
  EXPECT_EQ(dir_.Read("o./p /q./r."), "r");
  EXPECT_FALSE(dir_.Exists("o"));
}

// The allocation of the file at `name` in bytes, or -1 when it cannot be
// read.
LONGLONG AllocationOf(const std::wstring& name) {
  const WindowsHandle seen(CreateFileW(name.c_str(), FILE_READ_ATTRIBUTES,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                                       0, nullptr));
  FILE_STANDARD_INFO info{};
  if (!seen.Valid() || !GetFileInformationByHandleEx(seen.Get(), FileStandardInfo, &info, sizeof info)) return -1;
  EXPECT_EQ(info.EndOfFile.QuadPart, 0);  // the end of file stays where it is
  return info.AllocationSize.QuadPart;
}

// The room told of is set aside before any byte is written, and the file
// then holds exactly its bytes. Whether the volume sets room aside at all
// is asked of a file of the test's own first (wine's does not).
TEST_F(WindowsDiskTest, AFreshFileSetsAsideTheRoomItIsToldOf) {
  constexpr std::size_t kSize = std::size_t{1} << 20;
  const std::wstring probeName = WideName(dir_.PathOf("probe"));
  DWORD refused = 0;
  {
    const WindowsHandle probe(CreateFileW(probeName.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr));
    ASSERT_TRUE(probe.Valid());
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = kSize;
    if (!SetFileInformationByHandle(probe.Get(), FileAllocationInfo, &allocation, sizeof allocation)) {
      refused = GetLastError();
    }
  }
  const LONGLONG probed = AllocationOf(probeName);
  const bool supported = refused == 0 && probed >= static_cast<LONGLONG>(kSize);
  ASSERT_TRUE(DeleteFileW(probeName.c_str()));

  OpenedOutput out = disk_.OpenForWriting("new.bal");
  ASSERT_EQ(out.Status, OutputStatus::Opened);
  std::wstring temporary;
  for (const auto& entry : std::filesystem::directory_iterator(WideName(dir_.Path()))) temporary = entry.path();
  ASSERT_FALSE(temporary.empty());
  errno = EINTR;
  out.File->Reserve(static_cast<int64_t>(kSize));
  EXPECT_EQ(errno, EINTR);  // kept
  const LONGLONG allocated = AllocationOf(temporary);
  if (supported) {
    EXPECT_GE(allocated, static_cast<LONGLONG>(kSize));
  }
  const std::string bytes(kSize, 'b');
  ASSERT_TRUE(out.File->Write(bytes.data(), bytes.size()).Ok);
  ASSERT_TRUE(out.File->Commit().Ok);
  EXPECT_EQ(dir_.Read("new.bal"), bytes);
  if (!supported) {
    GTEST_SKIP() << "the volume sets no room aside (error " << refused << ", allocation " << probed
                 << "): only the file's bytes and size were checked";
  }
}

// Opened ahead: the names whose folder's listing shows a plain file, each
// as OpenForReading gives it; a folder, a missing name and a device name
// are left to their turn, and beyond the first `keepOpen` a file is
// measured and closed again.
TEST_F(WindowsDiskTest, OpensAheadThePlainFilesItsListingsShow) {
  dir_.Write("a.dat", "abc");
  dir_.Write("SUB/b.dat", "hello");
  dir_.Write("folder.dat/x", "x");
  dir_.Write("zo.", "dot!");
  dir_.Write("zo", "plain");
  const std::vector<std::string> names = {"A.DAT", "sub\\B.DAT", "FOLDER.DAT", "MISSING.DAT",
                                          "NUL",   "sub/b.dat",  "ZO."};
  WindowsDisk reference;
  const std::unique_ptr<OpenedAhead> ahead = OpenAhead(disk_, names, 4, 2);
  ASSERT_TRUE(ahead);
  for (const std::size_t k : {std::size_t{0}, std::size_t{1}}) {
    const std::unique_ptr<InputFile> file = ahead->Take(k);
    const std::unique_ptr<InputFile> one = reference.OpenForReading(names[k], OpenMode::Binary).File;
    ASSERT_TRUE(file && one) << names[k];
    EXPECT_EQ(file->SeekEnd().End, one->SeekEnd().End) << names[k];
    EXPECT_EQ(file->Identity(), one->Identity()) << names[k];
    EXPECT_TRUE(file->Identity().Known);
    EXPECT_EQ(ReadAll(*file), ReadAll(*one)) << names[k];
  }
  for (const std::size_t k : {std::size_t{2}, std::size_t{3}, std::size_t{4}}) EXPECT_FALSE(ahead->Take(k)) << names[k];
  const std::unique_ptr<InputFile> closed = ahead->Take(5);
  ASSERT_TRUE(closed);
  EXPECT_EQ(closed->SeekEnd().End, 5);
  char byte;
  EXPECT_EQ(closed->ReadAt(&byte, 1, 0).Bytes, -1);
  EXPECT_FALSE(ahead->Take(5));  // taken once
  // ZO. is the file zo., as its own open finds it.
  const std::unique_ptr<InputFile> dotted = ahead->Take(6);
  ASSERT_TRUE(dotted);
  EXPECT_EQ(dotted->SeekEnd().End, 4);
  EXPECT_EQ(dotted->Identity(), reference.OpenForReading("ZO.", OpenMode::Binary).File->Identity());
  // What was taken counts as an input of the run; nothing else does.
  EXPECT_EQ(disk_.OpenForWriting("a.dat").Status, OutputStatus::SameAsInput);
}

// An output folder refuses every name Windows keeps for a device, in any
// component and case, before looking at the disk; and the disk orders names
// as its folders compare them, so that names one file there are equal.
TEST_F(WindowsDiskTest, DeviceNamesAreReservedAndNamesCompareAsWindowsFoldersDo) {
  const std::unique_ptr<OutputFolder> folder = disk_.OpenOutputFolder("out").Folder;
  ASSERT_NE(folder, nullptr);
  struct Row {
    const char* Relative;
    TargetKind Kind;
  };
  const Row rows[] = {
      {"PRN.BIN", TargetKind::Reserved},      {"con", TargetKind::Reserved},        {"Nul.Txt", TargetKind::Reserved},
      {"sub/COM1.DAT", TargetKind::Reserved}, {"LPT9/X.DAT", TargetKind::Reserved}, {"PRNX.BIN", TargetKind::Absent},
      {"X.PRN", TargetKind::Absent},
  };
  for (const Row& row : rows) EXPECT_EQ(folder->Check(row.Relative).Kind, row.Kind) << row.Relative;

  struct Order {
    const char* A;
    const char* B;
    bool Before;  // A before B
    bool After;   // B before A
  };
  const Order orders[] = {
      {"\xC3\xA9.DAT", "\xC3\x89.DAT", false, false},  // é and É: one name
      {"a.dat", "A.DAT", false, false},
      {"A.DAT", "B.DAT", true, false},
      {"out/X.DAT", "OUT/x.dat", false, false},
      {"A.DAT", "A.DATA", true, false},
  };
  for (const Order& o : orders) {
    EXPECT_EQ(disk_.NameBefore(o.A, o.B), o.Before) << o.A << " " << o.B;
    EXPECT_EQ(disk_.NameBefore(o.B, o.A), o.After) << o.B << " " << o.A;
  }
}

// An output folder tells a read-only file (never replaced) and a name no
// folder could hold (a component over 255 characters, a path over
// MAX_PATH) before anything is made; a missing folder is made with its
// first file.
TEST_F(WindowsDiskTest, AnOutputFolderTellsWhatItMayNotWriteOrMake) {
  dir_.Write("out/kept.txt", "old");
  const std::wstring kept = WideName(dir_.PathOf("out/kept.txt"));
  ASSERT_TRUE(SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_READONLY));
  const std::unique_ptr<OutputFolder> folder = disk_.OpenOutputFolder("out").Folder;
  ASSERT_NE(folder, nullptr);
  const CheckedTarget unwritable = folder->Check("kept.txt");
  EXPECT_EQ(unwritable.Kind, TargetKind::Unwritable);
  EXPECT_EQ(unwritable.Error, EACCES);
  const std::string tooLong[] = {std::string(256, 'x'), "none/" + std::string(256, 'x'),
                                 std::string(200, 'd') + "/" + std::string(100, 'f')};
  for (const std::string& name : tooLong) {
    const CheckedTarget checked = folder->Check(name);
    EXPECT_EQ(checked.Kind, TargetKind::Failed) << name.size();
    EXPECT_EQ(checked.Error, ENAMETOOLONG) << name.size();
  }
  EXPECT_EQ(folder->Check(std::string(100, 'x')).Kind, TargetKind::Absent);
  ASSERT_TRUE(SetFileAttributesW(kept.c_str(), FILE_ATTRIBUTE_NORMAL));

  const std::unique_ptr<OutputFolder> fresh = disk_.OpenOutputFolder("new\\deeper").Folder;
  ASSERT_NE(fresh, nullptr);
  EXPECT_FALSE(dir_.Exists("new"));
  const std::unique_ptr<OutputFile> file = fresh->Create("a.txt", false).File;
  ASSERT_NE(file, nullptr);
  ASSERT_TRUE(file->Write("a", 1).Ok);
  ASSERT_TRUE(file->Commit().Ok);
  EXPECT_EQ(dir_.Read("new/deeper/a.txt"), "a");
}

// A file on disk is read at offsets from several threads at once, as the
// reader threads of a copy read a source kept open, while Read goes through
// it in order: every piece is the file's, and Read's position is its own.
TEST_F(WindowsDiskTest, ReadsAtOffsetsFromSeveralThreadsBesideAReadInOrder) {
  constexpr std::size_t kSize = std::size_t{3} << 20;
  constexpr std::size_t kPiece = 4093;  // odd, so that pieces fall at every alignment
  constexpr int kThreads = 8;
  dir_.WritePattern("big.dat", kSize);
  const std::string expected = PatternBytes("big.dat", kSize);
  const std::unique_ptr<InputFile> file = disk_.OpenForReading("BIG.DAT", OpenMode::Binary).File;
  ASSERT_NE(file, nullptr);
  std::vector<int> wrong(kThreads, 0);
  std::vector<std::thread> readers;
  readers.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&, t] {
      std::string piece(kPiece, '\0');
      for (std::size_t at = t * kPiece; at < kSize; at += kThreads * kPiece) {
        const std::size_t want = std::min(kPiece, kSize - at);
        const long got = file->ReadAt(piece.data(), kPiece, static_cast<long long>(at)).Bytes;
        if (got != static_cast<long>(want) || expected.compare(at, want, piece, 0, want) != 0) ++wrong[t];
      }
    });
  }
  std::string inOrder;
  char buffer[3001];
  long got;
  while ((got = file->Read(buffer, sizeof buffer).Bytes) > 0) inOrder.append(buffer, static_cast<std::size_t>(got));
  for (std::thread& reader : readers) reader.join();
  EXPECT_EQ(got, 0);
  EXPECT_EQ(wrong, std::vector<int>(kThreads, 0)) << "pieces read wrong, per thread";
  EXPECT_EQ(inOrder.size(), kSize);
  EXPECT_TRUE(inOrder == expected) << "Read's bytes differ from the file's";
  EXPECT_EQ(file->ReadAt(buffer, 10, static_cast<long long>(kSize)).Bytes, 0);
}

// Forwards every call to a Windows disk of its own and counts how often each
// name is opened for reading, ahead (by the packer's workers) or in its
// turn; may stand in another number of sources that may stay open.
class CountingDisk final : public DiskInterface {
 public:
  explicit CountingDisk(std::optional<std::size_t> keepOpen = std::nullopt) : keepOpen_(keepOpen) {}
  OpenedInput OpenForReading(std::string_view name, OpenMode mode) override {
    ++Opens[std::string(name)];
    return disk_.OpenForReading(name, mode);
  }
  OpenedOutput OpenForWriting(std::string_view name, OutputKind kind = OutputKind::AnyFile) override {
    return disk_.OpenForWriting(name, kind);
  }
  OpenedFolder OpenOutputFolder(std::string_view name) override { return disk_.OpenOutputFolder(name); }
  bool NameBefore(std::string_view a, std::string_view b) const override { return disk_.NameBefore(a, b); }
  void DropListingsAndInputs() override { disk_.DropListingsAndInputs(); }
  // Where set, the limits a run asks for at its start (with a raise) free
  // `keepOpen` sources beyond its reserve.
  HostLimits Limits(std::size_t wanted) override {
    return keepOpen_ && wanted > 0 ? HostLimits{*keepOpen_ + kReservedHandles, 1} : disk_.Limits(wanted);
  }
  OpenedInput OpenStandardInput(OpenMode mode) override { return disk_.OpenStandardInput(mode); }
  WalkResult LookUpListed(std::string_view name) override { return disk_.LookUpListed(name); }
  bool Listed(const std::string& folder) const override { return disk_.Listed(folder); }
  std::unique_ptr<ReadListing> ReadFolder(const std::string& folder) override { return disk_.ReadFolder(folder); }
  void KeepListing(const std::string& folder, std::unique_ptr<ReadListing> listing) override {
    disk_.KeepListing(folder, std::move(listing));
  }
  FoundFile OpenFound(std::string_view name, const Walked& found) override { return disk_.OpenFound(name, found); }
  void CloseFound(FoundFile& file) override { disk_.CloseFound(file); }
  // Each file taken from the workers counts as opened.
  std::unique_ptr<InputFile> TakeFound(std::string_view name, FoundFile file, Walked&& found) override {
    ++Opens[std::string(name)];
    return disk_.TakeFound(name, file, std::move(found));
  }

  std::map<std::string, int> Opens;

 private:
  WindowsDisk disk_;
  std::optional<std::size_t> keepOpen_;
};

// The Windows disk lets every source of a full bale file stay open, and a
// run then opens each source once, from its measuring to its copy by the
// reader threads; the bytes are those of a run that opens each source again
// for its copy.
TEST_F(WindowsDiskTest, ARunKeepsEverySourceOpenFromMeasuringToCopying) {
  EXPECT_GE(SourcesThatMayStayOpen(disk_.Limits(kWantedHandles)), static_cast<std::size_t>(kMaxEntries));
  std::string list;
  std::vector<std::string> sources;
  for (int i = 0; i < 40; ++i) {
    const std::string name = "S" + std::to_string(i) + ".DAT";
    dir_.WritePattern(name, i == 7 ? (std::size_t{2} << 20) : static_cast<std::size_t>(i) * 1000 + 1);
    list += name + "\n";
    sources.push_back(name);
  }
  dir_.Write("list.txt", list);
  const auto run = [&](CountingDisk& disk) {
    std::ostringstream out;
    std::ostringstream err;
    Reporter report("baler", err);
    EXPECT_EQ(RunBaler({"baler", "list.txt", "out.bal"}, disk, out, report), 0) << err.str();
    return dir_.Read("out.bal");
  };
  CountingDisk kept;
  const std::string bale = run(kept);
  CountingDisk reopened(0);
  EXPECT_TRUE(run(reopened) == bale) << "the bale files differ";
  for (const std::string& name : sources) {
    EXPECT_EQ(kept.Opens[name], 1) << name;
    EXPECT_EQ(reopened.Opens[name], 2) << name;
  }
}

// A named pipe as a control file: opened in text mode while its server
// (the writer) waits for a client, and read to the end the writer's close
// makes.
TEST_F(WindowsDiskTest, ANamedPipeIsReadAsAControlFile) {
  const std::string name = "\\\\.\\pipe\\baler-test-" + std::to_string(GetCurrentProcessId());
  const std::wstring wide = WideName(name);
  HANDLE server =
      CreateNamedPipeW(wide.c_str(), PIPE_ACCESS_OUTBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  ASSERT_NE(server, INVALID_HANDLE_VALUE);
  std::thread writer([server] {
    if (!ConnectNamedPipe(server, nullptr)) {
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PIPE_CONNECTED));  // the client came first
    }
    const char names[] = "a.dat\r\nb.dat\r\n";
    DWORD wrote = 0;
    EXPECT_TRUE(WriteFile(server, names, sizeof names - 1, &wrote, nullptr));
    FlushFileBuffers(server);  // until the client has read it all
    CloseHandle(server);
  });
  std::unique_ptr<InputFile> file = disk_.OpenForReading(name, OpenMode::Text).File;
  EXPECT_TRUE(file);
  if (file) {
    EXPECT_EQ(ReadAll(*file), "a.dat\nb.dat\n");
    file.reset();
  } else {  // the writer waits for a client: one comes and goes
    const HANDLE client = CreateFileW(wide.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  }
  writer.join();
}

}  // namespace
}  // namespace baler

#else  // !_WIN32

TEST(WindowsDiskTest, WindowsOnly) { GTEST_SKIP() << "windows-only: the Windows disk is built on Windows only"; }

#endif  // _WIN32
