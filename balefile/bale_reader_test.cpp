/*
 * Checks the reader against bale files built byte by byte, both in memory and in a temporary
 * directory. Bale writes whatever counts, sizes and entries it is given, so the same helper makes
 * sound files and broken ones. Most lookups run on the worked example of three entries, while
 * Rejection turns a refusal into its message so that the exact wording can be compared. The later
 * tests hold Map against Open on the same files and then shorten a file under each kind of reader.
 */
#include "balefile/bale_reader.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "balefile/compute_id.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

// Appends the low `width` bytes of the value, lowest first: 321 is 0x141 and becomes 41 01 00 00
// at width 4.
void Put(std::string& bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
}

// A bale file from its parts, consistent or not as the caller writes them.
std::string Bale(int count, int32_t dataSize, const std::vector<BaleIndexEntry>& index, const std::string& data) {
  std::string bytes;
  // The count takes two bytes, so 40000 (0x9C40) is stored as 40 9C.
  Put(bytes, static_cast<uint32_t>(count), 2);
  Put(bytes, static_cast<uint32_t>(dataSize), 4);
  for (const BaleIndexEntry& e : index) {
    Put(bytes, static_cast<uint32_t>(e.ID), 4);
    Put(bytes, static_cast<uint32_t>(e.Offset), 4);
    Put(bytes, static_cast<uint32_t>(e.Size), 4);
  }
  return bytes + data;
}

// The worked example: LOGO.PCX, HELP.TXT, MAP.DAT in data order.
std::vector<BaleIndexEntry> WorkedIndex() {
  // The rows stand in signed order of ID: the two with the top bit set are negative and come
  // before 0x5CF4C3DE. The offsets therefore do not ascend; in data order the sizes are 16 + 5 +
  // 300 = 321.
  return {{static_cast<int32_t>(0xF4F0DEBE), 16, 5},
          {static_cast<int32_t>(0xF6D1EEC6), 0, 16},
          {static_cast<int32_t>(0x5CF4C3DE), 21, 300}};
}
std::string WorkedData() { return std::string(16, 'L') + "Help!" + std::string(300, 'M'); }

// A consistent file of `count` entries of one byte each, IDs 0 to count - 1.
std::string Tiled(int count) {
  std::vector<BaleIndexEntry> index;
  index.reserve(static_cast<std::size_t>(count));
  // Entry k has ID k and covers the single byte at offset k, so order and bounds hold for whatever
  // count is asked for.
  for (int k = 0; k < count; ++k) index.push_back({k, k, 1});
  return Bale(count, count, index, std::string(static_cast<std::size_t>(count), 't'));
}

// FromBytes gives the reader no name, so the message comes back without a prefix. An exception of
// another type is not caught and fails the test.
std::string Rejection(const std::string& bytes) {
  try {
    BaleReader::FromBytes(bytes);
  } catch (const BaleFileError& error) {
    return error.what();
  }
  return "<accepted>";
}

TEST(BaleReaderTest, ReadsTheWorkedExample) {
  const BaleReader reader = BaleReader::FromBytes(Bale(3, 321, WorkedIndex(), WorkedData()));
  EXPECT_EQ(reader.Count(), 3);
  EXPECT_EQ(reader.DataSize(), 321);
  EXPECT_EQ(reader.Index(), WorkedIndex());
  NamingRules settings;
  // The size is asserted before the next line takes element 0, which an empty range does not have.
  ASSERT_EQ(reader.FindName("help.txt", settings).size(), 1u);
  EXPECT_EQ(reader.Read(reader.FindName("help.txt", settings)[0]), "Help!");
  EXPECT_EQ(reader.Read(reader.FindName("C:\\GAME\\MAP.DAT", settings)[0]), std::string(300, 'M'));
  EXPECT_TRUE(reader.FindName("MISSING.DAT", settings).empty());
  // With this pair logo.bmp is looked up as LOGO.PCX, whose data is the 16 bytes of L.
  settings.ExtensionMap = {{"BMP", "PCX"}};
  EXPECT_EQ(reader.Read(reader.FindName("logo.bmp", settings)[0]), std::string(16, 'L'));
}

// A program gives the packing run's -e pairs as its user wrote them.
TEST(BaleReaderTest, FindsNamesUnderPairsWrittenInAnyCaseWithOrWithoutADot) {
  const BaleReader reader = BaleReader::FromBytes(Bale(3, 321, WorkedIndex(), WorkedData()));
  const struct {
    const char* From;
    const char* To;
  } pairs[] = {{"bmp", "pcx"}, {".bmp", ".pcx"}, {"BMP", "Pcx"}, {".Bmp", "PCX"}};
  for (const auto& p : pairs) {
    // The rules are made anew for each pair, so that a pair left from an earlier round cannot make
    // a later one pass.
    NamingRules rules;
    rules.ExtensionMap.push_back(MakeExtensionPair(p.From, p.To));
    const EntryRange found = reader.FindName("logo.bmp", rules);
    ASSERT_EQ(found.size(), 1u) << p.From << "=" << p.To;
    // Row 1 is LOGO.PCX, which stands second by ID though its data comes first.
    EXPECT_EQ(found[0], WorkedIndex()[1]);
  }
  NamingRules paths;
  paths.RecordPaths = true;
  // With paths recorded the directory counts towards the ID, and the example's ID was made from
  // the bare name. The full path thus finds nothing, while map.dat still does.
  EXPECT_TRUE(reader.FindName("C:\\GAME\\MAP.DAT", paths).empty());
  EXPECT_EQ(reader.FindName("map.dat", paths).size(), 1u);
}

TEST(BaleReaderTest, FindsEveryEntryOfAnIdByBisection) {
  std::vector<BaleIndexEntry> index;
  index.reserve(9);
  for (int i = 0; i < 9; ++i) index.push_back({(i / 3) * 1000 - 1000, i, 1});  // -1000 x3, 0 x3, 1000 x3
  const BaleReader reader = BaleReader::FromBytes(Bale(9, 9, index, "abcdefghi"));
  // The three runs lie at the start, in the middle and at the end of the index, which covers both
  // edges of the bisection.
  for (int32_t id : {-1000, 0, 1000}) {
    const EntryRange found = reader.Find(id);
    ASSERT_EQ(found.size(), 3u);
    for (const BaleIndexEntry& e : found) EXPECT_EQ(e.ID, id);
  }
  // An ID of 1 would stand between the runs of 0 and 1000, so a search that merely returned the
  // next higher run would fail here.
  EXPECT_TRUE(reader.Find(1).empty());
  // Entries of one ID keep their file order: the third of the last run is i = 8, whose byte is
  // "i".
  EXPECT_EQ(reader.Read(reader.Find(1000)[2]), "i");
}

TEST(BaleReaderTest, ReadsOnlyItsOwnEntriesWithinThem) {
  const BaleReader reader = BaleReader::FromBytes(Bale(3, 321, WorkedIndex(), WorkedData()));
  char buffer[8];
  // This range lies wholly inside the data area, yet no index entry matches it, so it is refused.
  EXPECT_THROW(reader.ReadPart({0, 0, 321}, 0, buffer, 1), BaleFileError);
  // From 3, three bytes would end at 6, one past the 5 bytes of the entry.
  EXPECT_THROW(reader.ReadPart(WorkedIndex()[0], 3, buffer, 3), BaleFileError);
  EXPECT_THROW(reader.ReadPart(WorkedIndex()[0], -1, buffer, 1), BaleFileError);
  // WorkedIndex makes a fresh copy, so this also shows that an equal entry is accepted by value.
  // The four bytes from 1 end exactly at the entry's end.
  reader.ReadPart(WorkedIndex()[0], 1, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "elp!");
}

TEST(BaleReaderTest, RejectsDamagedFiles) {
  // As a signed number this is the lowest ID there is; read as unsigned it would rightly follow 1.
  const int32_t minus = static_cast<int32_t>(0x80000000);
  // Each case gets past the checks that come before the one it names. The tiled files are sound in
  // all but their count, and with a data size of 320 the sum is 362 against a real length of 363.
  // In the wrapping case the 32-bit sum would come out as -2 and slip under the limit of 4.
  const struct {
    std::string Name;
    std::string Bytes;
    std::string Error;
  } cases[] = {
      {"empty", "", "truncated header: 0 bytes"},
      {"count zero", Bale(0, 0, {}, ""), "entry count 0 is below 1"},
      // A count is never negative: 0xFFFF is 65535, above the most there is.
      {"count 65535", Bale(0xFFFF, 0, {}, ""), "entry count 65535 is above 16383"},
      {"count 16384, tiled", Tiled(16384), "entry count 16384 is above 16383"},
      {"count 40000, tiled", Tiled(40000), "entry count 40000 is above 16383"},
      {"data size negative", Bale(1, -5, {{1, 0, 0}}, ""), "negative data size -5"},
      {"data longer than said", Bale(3, 320, WorkedIndex(), WorkedData()), "length 363 is not 6 + 12 x 3 + 320"},
      {"data shorter than said", Bale(3, 322, WorkedIndex(), WorkedData()), "length 363 is not 6 + 12 x 3 + 322"},
      {"offset negative", Bale(1, 4, {{1, -1, 1}}, "abcd"), "index entry 0 has a negative offset"},
      {"size negative", Bale(1, 4, {{1, 0, -1}}, "abcd"), "index entry 0 has a negative size"},
      {"runs past the data", Bale(2, 4, {{1, 0, 2}, {2, 3, 2}}, "abcd"), "index entry 1 runs past the data area"},
      {"offset and size wrap", Bale(1, 4, {{1, 0x7FFFFFFF, 0x7FFFFFFF}}, "abcd"),
       "index entry 0 runs past the data area"},
      {"unsigned order", Bale(2, 2, {{1, 0, 1}, {minus, 1, 1}}, "ab"), "index entry 1 breaks the signed order of IDs"},
  };
  for (const auto& c : cases) EXPECT_EQ(Rejection(c.Bytes), c.Error) << c.Name;
}

TEST(BaleReaderTest, TakesTheMostEntriesThereAre) {
  const BaleReader reader = BaleReader::FromBytes(Tiled(kMaxEntries));
  // The number is written out rather than taken from kMaxEntries, so a change of the constant
  // shows up here.
  EXPECT_EQ(reader.Count(), 16383);
  // The last entry covers the last byte of the file, at data offset 16382.
  EXPECT_EQ(reader.Read(reader.Index().back()), "t");
}

TEST(BaleReaderTest, RejectsEveryTruncation) {
  const std::string whole = Bale(3, 321, WorkedIndex(), WorkedData());
  // If the whole file were refused, the refusals of its shorter forms would prove nothing.
  ASSERT_EQ(Rejection(whole), "<accepted>");
  // The expected message changes at two lengths: 6, where the header is complete, and 42, where
  // the three index entries are. From 42 to 362 the index can be read in full, but the length no
  // longer fits the data size.
  for (std::size_t length = 0; length < whole.size(); ++length) {
    std::string expected;
    if (length < 6) {
      expected = "truncated header: " + std::to_string(length) + " bytes";
    } else if (length < 42) {
      expected = "truncated index: 3 entries need 42 bytes, the file has " + std::to_string(length);
    } else {
      expected = "length " + std::to_string(length) + " is not 6 + 12 x 3 + 321";
    }
    EXPECT_EQ(Rejection(whole.substr(0, length)), expected) << "cut to " << length;
  }
}

TEST(BaleReaderTest, OpensFilesAndReportsWhatFails) {
  try {
    BaleReader::Open("/nonexistent/x.bal");
    FAIL() << "opened";
  } catch (const BaleFileError& error) {
    EXPECT_EQ(std::string(error.what()), "/nonexistent/x.bal: cannot open: No such file or directory");
  }
  try {
    // The root directory exists, so this shows a refusal for the type of file rather than for a
    // missing one.
    BaleReader::Open("/");
    FAIL() << "opened";
  } catch (const BaleFileError& error) {
    EXPECT_EQ(std::string(error.what()), "/: not a regular file");
  }
}

// The mapped reader checks as the copying one does, reads the same bytes and
// gives them in place; the copying reader has no bytes to give.
TEST(BaleReaderTest, MapsTheFileAndGivesEntriesInPlace) {
  const testing::TempDir dir;
  const std::string whole = Bale(3, 321, WorkedIndex(), WorkedData());
  dir.Write("game.bal", whole);
  const std::string path = dir.PathOf("game.bal");
  BaleReader mapped = BaleReader::Map(path);
  const BaleReader copying = BaleReader::Open(path);
  EXPECT_EQ(mapped.Index(), copying.Index());
  for (const BaleIndexEntry& entry : mapped.Index()) {
    const ByteView view = mapped.View(entry);
    // The entry belongs to the mapped reader's index, so the copying reader has to recognise it by
    // value.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(view.data()), view.size()), copying.Read(entry));
    EXPECT_EQ(mapped.Read(entry), copying.Read(entry));
  }
  const ByteView help = mapped.View(mapped.FindName("help.txt", {})[0]);
  EXPECT_EQ(std::to_integer<char>(help[0]), 'H');
  EXPECT_EQ(help.end() - help.begin(), 5);
  // The bytes stay where they are while the reader is moved.
  const BaleReader moved = std::move(mapped);
  // Row 0 is HELP.TXT, so byte 4 is the end of "Help!".
  EXPECT_EQ(std::to_integer<char>(moved.View(moved.Index()[0])[4]), '!');

  const auto kindAndText = [](auto&& call) {
    try {
      call();
    } catch (const BaleFileError& error) {
      return std::make_pair(error.Kind(), std::string(error.what()));
    }
    // The kind is only a filler here; the text alone tells that nothing was thrown.
    return std::make_pair(BaleErrorKind::Read, std::string("<no error>"));
  };
  EXPECT_EQ(kindAndText([&] { copying.View(copying.Index()[0]); }),
            std::make_pair(BaleErrorKind::Argument, path + ": the bale file is not mapped"));
  EXPECT_EQ(kindAndText([&] {
              moved.View({1, 0, 1});
            }),
            std::make_pair(BaleErrorKind::Argument, path + ": no such entry in this bale file"));
  // A reader of bytes in memory holds them, and gives them in place too.
  const BaleReader held = BaleReader::FromBytes(whole);
  EXPECT_EQ(held.View(held.Index()[2]).size(), 300u);

  // Every refusal of the copying reader, word for word: damaged, empty,
  // missing, not a regular file.
  dir.Write("cut.bal", whole.substr(0, 100));
  // mmap refuses a length of zero, so this case shows that Map still answers for an empty file as
  // Open does.
  dir.Write("empty.bal", "");
  for (const std::string name : {"cut.bal", "empty.bal", "missing.bal", "."}) {
    const std::string at = dir.PathOf(name);
    const auto expected = kindAndText([&] { BaleReader::Open(at); });
    // Without this line two calls that both succeeded would compare equal and pass.
    EXPECT_NE(expected.second, "<no error>") << name;
    EXPECT_EQ(kindAndText([&] { BaleReader::Map(at); }), expected) << name;
  }
}

#ifndef _WIN32
// What the header warns of: a mapped file that another process shortens
// ends the process with SIGBUS at the first touch of a page it lost.
TEST(BaleReaderDeathTest, AMappedFileCutShortEndsTheProcessWithSigbus) {
  const testing::TempDir dir;
  // The data must span many pages. After the cut to 100 bytes the first page is still backed, and
  // a file that fitted in it would raise no signal.
  const std::string big(1 << 20, 'B');
  dir.Write("game.bal", Bale(1, static_cast<int32_t>(big.size()), {{7, 0, static_cast<int32_t>(big.size())}}, big));
  const std::string path = dir.PathOf("game.bal");
  // The statement runs in a child process, so the signal ends the child and not the test program.
  // Should the last byte be readable after all, the child exits with 0 and the expectation fails.
  EXPECT_EXIT(
      {
        std::signal(SIGBUS, SIG_DFL);  // not a sanitizer's handler: the signal itself
        const BaleReader reader = BaleReader::Map(path);
        std::filesystem::resize_file(path, 100);
        const ByteView view = reader.View(reader.Index()[0]);
        volatile char last = std::to_integer<char>(view[view.size() - 1]);
        (void)last;
        std::exit(0);
      },
      ::testing::KilledBySignal(SIGBUS), "");
  // The copying reader only fails its read.
  dir.Write("game.bal", Bale(1, static_cast<int32_t>(big.size()), {{7, 0, static_cast<int32_t>(big.size())}}, big));
  // The child's cut stayed on disk, which is why the file was written again above. This reader
  // checks the full layout before the file is shortened.
  const BaleReader copying = BaleReader::Open(path);
  std::filesystem::resize_file(path, 100);
  try {
    // The index is already in memory, so the entry is still found; only the read of its bytes
    // meets the shorter file.
    copying.Read(copying.Index()[0]);
    FAIL() << "read";
  } catch (const BaleFileError& error) {
    EXPECT_EQ(error.Kind(), BaleErrorKind::Read);
    EXPECT_EQ(std::string(error.what()), path + ": cannot read: the file shrank");
  }
}
#else
// The test keeps its name on Windows, so it is listed there as skipped rather than absent.
TEST(BaleReaderDeathTest, AMappedFileCutShortEndsTheProcessWithSigbus) {
  GTEST_SKIP() << "posix-only: Windows refuses to shorten a file while it is mapped, so there is no SIGBUS to provoke";
}
#endif

}  // namespace
}  // namespace baler
