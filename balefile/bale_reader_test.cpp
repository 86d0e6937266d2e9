/*
 * Builds bale files in memory and checks what the reader accepts, finds, reads and refuses.
 * Several tests share one worked file: 42 bytes of header and index, then 321 bytes of data.
 * Rejection turns a refusal into its message, so the damage tests compare exact texts. Only the
 * last test goes through the file system.
 */
#include "balefile/bale_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balefile/compute_id.h"

namespace baler {
namespace {

// Low byte first. The format's own encoders are not used, so a changed byte order in the decoder
// would show here.
void Put(std::string& bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
}

// A bale file from its parts, consistent or not as the caller writes them.
std::string Bale(int count, int32_t dataSize, const std::vector<BaleIndexEntry>& index, const std::string& data) {
  std::string bytes;
  // Only the low 16 bits are kept, so a count of -1 is written as FF FF.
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
  // Rows stand in signed order of ID: the first two have the top bit set, so they are negative and
  // precede 0x5CF4C3DE. The offsets follow the data instead: 0 + 16 = 16, 16 + 5 = 21, 21 + 300 =
  // 321.
  return {{static_cast<int32_t>(0xF4F0DEBE), 16, 5},
          {static_cast<int32_t>(0xF6D1EEC6), 0, 16},
          {static_cast<int32_t>(0x5CF4C3DE), 21, 300}};
}
std::string WorkedData() { return std::string(16, 'L') + "Help!" + std::string(300, 'M'); }

std::string Rejection(const std::string& bytes) {
  try {
    BaleReader::FromBytes(bytes);
  } catch (const BaleFileError& error) {
    return error.what();
  }
  // No message of the reader has this text, so it cannot be taken for an expected error.
  return "<accepted>";
}

TEST(BaleReaderTest, ReadsTheWorkedExample) {
  const BaleReader reader = BaleReader::FromBytes(Bale(3, 321, WorkedIndex(), WorkedData()));
  EXPECT_EQ(reader.Count(), 3);
  EXPECT_EQ(reader.DataSize(), 321);
  EXPECT_EQ(reader.Index(), WorkedIndex());
  NamingRules settings;
  // Asserted, because indexing an empty range on the next line would read past it.
  ASSERT_EQ(reader.FindName("help.txt", settings).size(), 1u);
  EXPECT_EQ(reader.Read(reader.FindName("help.txt", settings)[0]), "Help!");
  // Under the default rules neither the directory nor the case of a name counts.
  EXPECT_EQ(reader.Read(reader.FindName("C:\\GAME\\MAP.DAT", settings)[0]), std::string(300, 'M'));
  EXPECT_TRUE(reader.FindName("MISSING.DAT", settings).empty());
  // With this pair logo.bmp must get the ID of LOGO.PCX.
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
    NamingRules rules;
    rules.ExtensionMap.push_back(MakeExtensionPair(p.From, p.To));
    const EntryRange found = reader.FindName("logo.bmp", rules);
    ASSERT_EQ(found.size(), 1u) << p.From << "=" << p.To;
    EXPECT_EQ(found[0], WorkedIndex()[1]);
  }
  NamingRules paths;
  paths.RecordPaths = true;
  // With RecordPaths set the directory becomes part of the hashed name, so the full path no longer
  // matches; a bare name still does.
  EXPECT_TRUE(reader.FindName("C:\\GAME\\MAP.DAT", paths).empty());
  EXPECT_EQ(reader.FindName("map.dat", paths).size(), 1u);
}

TEST(BaleReaderTest, FindsEveryEntryOfAnIdByBisection) {
  std::vector<BaleIndexEntry> index;
  index.reserve(9);
  // Integer division makes the runs: i = 4 gives 1 x 1000 - 1000 = 0. Each entry is the single
  // byte at offset i.
  for (int i = 0; i < 9; ++i) index.push_back({(i / 3) * 1000 - 1000, i, 1});  // -1000 x3, 0 x3, 1000 x3
  const BaleReader reader = BaleReader::FromBytes(Bale(9, 9, index, "abcdefghi"));
  for (int32_t id : {-1000, 0, 1000}) {
    const EntryRange found = reader.Find(id);
    ASSERT_EQ(found.size(), 3u);
    for (const BaleIndexEntry& e : found) EXPECT_EQ(e.ID, id);
  }
  // 1 falls between two runs, so the empty range comes from the middle of the index, not its end.
  EXPECT_TRUE(reader.Find(1).empty());
  // Entries of one ID keep their file order: the third of the last run is i = 8, the byte "i".
  EXPECT_EQ(reader.Read(reader.Find(1000)[2]), "i");
}

TEST(BaleReaderTest, ReadsOnlyItsOwnEntriesWithinThem) {
  const BaleReader reader = BaleReader::FromBytes(Bale(3, 321, WorkedIndex(), WorkedData()));
  char buffer[8];
  // The range lies inside the data area, but no entry has ID 0.
  EXPECT_THROW(reader.ReadPart({0, 0, 321}, 0, buffer, 1), BaleFileError);
  // The entry has 5 bytes, and 3 + 3 = 6 runs past it.
  EXPECT_THROW(reader.ReadPart(WorkedIndex()[0], 3, buffer, 3), BaleFileError);
  EXPECT_THROW(reader.ReadPart(WorkedIndex()[0], -1, buffer, 1), BaleFileError);
  // 1 + 4 = 5 ends exactly at the entry's end, which is allowed.
  reader.ReadPart(WorkedIndex()[0], 1, buffer, 4);
  EXPECT_EQ(std::string(buffer, 4), "elp!");
}

TEST(BaleReaderTest, RejectsDamagedFiles) {
  // The smallest signed value, yet above 1 when read as unsigned; the last case needs an ID whose
  // place differs between the two orders.
  const int32_t minus = static_cast<int32_t>(0x80000000);
  // The expected text is that of the first check to fail in the constructor's order. In the wrap
  // case a 32-bit sum would come to -2 and seem to fit, so only a wider sum refuses it.
  const struct {
    std::string Name;
    std::string Bytes;
    std::string Error;
  } cases[] = {
      {"empty", "", "truncated header: 0 bytes"},
      {"count zero", Bale(0, 0, {}, ""), "entry count 0 is below 1"},
      {"count negative", Bale(-1, 0, {}, ""), "entry count -1 is below 1"},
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

TEST(BaleReaderTest, RejectsEveryTruncation) {
  const std::string whole = Bale(3, 321, WorkedIndex(), WorkedData());
  // Shows that the uncut file is sound, so each refusal below comes from the cut alone.
  ASSERT_EQ(Rejection(whole), "<accepted>");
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
    // The system's part of the message is the wording of a POSIX host.
    EXPECT_EQ(std::string(error.what()), "/nonexistent/x.bal: cannot open: No such file or directory");
  }
  try {
    // A directory passes the status call and is then refused for its type, before any open.
    BaleReader::Open("/");
    FAIL() << "opened";
  } catch (const BaleFileError& error) {
    EXPECT_EQ(std::string(error.what()), "/: not a regular file");
  }
}

}  // namespace
}  // namespace baler
