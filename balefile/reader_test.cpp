// The C interface: results through its pointers, and each failure's status
// and message (a missing file, a damaged one, a file that shrank under an
// open reader, a buffer too small, an entry of another file, a chunk
// function that stops).
#include "balefile/reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/temp_dir.h"

namespace baler {
namespace {

// Exercises the C interface on bale files built byte by byte, in memory or in a temporary
// directory. A small writer of little-endian numbers lays out the header, the index and the data,
// so the expected positions and bytes are known without the packing side. The tests go from
// lookups and naming to failures of opening and reading, then to reads from several threads and
// bytes given in place. Messages are compared right after the failing call, since the next failure
// on the thread replaces them.
void Put(std::string& bytes, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
}

// The worked example: LOGO.PCX, HELP.TXT, MAP.DAT in data order, the index
// in signed order of ID.
std::string WorkedExample() {
  std::string bytes;
  // The header is a two-byte entry count and a four-byte data size, here 16 + 5 + 300 = 321. With
  // three index entries of 12 bytes the whole file has 6 + 36 + 321 = 363 bytes.
  Put(bytes, 3, 2);
  Put(bytes, 321, 4);
  // Each three fields are ID, offset and size. The first two IDs have their top bit set and are
  // negative as int32_t, so they stand before 0x5CF4C3DE; the offsets 16, 0 and 21 show that index
  // order is not data order.
  for (const uint32_t field : {0xF4F0DEBEu, 16u, 5u, 0xF6D1EEC6u, 0u, 16u, 0x5CF4C3DEu, 21u, 300u}) {
    Put(bytes, field, 4);
  }
  return bytes + std::string(16, 'L') + "Help!" + std::string(300, 'M');
}

// Owns a handle opened from memory and closes it at the end of the scope. Copying is deleted
// because two owners would close one handle twice.
struct Reader {
  explicit Reader(const std::string& bytes) {
    // An EXPECT, since gtest's ASSERT macros return from the function and cannot stand in a
    // constructor. After a failed open the handle is still null, which baler_close accepts.
    EXPECT_EQ(baler_open_memory(bytes.data(), bytes.size(), &handle), BALER_OK) << baler_last_error();
  }
  ~Reader() { baler_close(handle); }
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;
  baler_reader* handle = nullptr;
};

// Reads into a buffer of exactly the entry's size, so this also checks that a capacity equal to
// the size is enough.
std::string ReadEntry(const baler_reader* reader, const baler_entry& entry) {
  std::string bytes(static_cast<size_t>(entry.size), '\0');
  size_t size = 0;
  EXPECT_EQ(baler_read(reader, &entry, bytes.data(), bytes.size(), &size), BALER_OK) << baler_last_error();
  EXPECT_EQ(size, bytes.size());
  return bytes;
}

TEST(ReaderCTest, IndexLookupAndBytes) {
  const Reader bale(WorkedExample());
  ASSERT_EQ(baler_entry_count(bale.handle), 3u);
  baler_entry entry{};
  ASSERT_EQ(baler_entry_at(bale.handle, 2, &entry), BALER_OK);
  EXPECT_EQ(entry.id, 0x5CF4C3DE);
  EXPECT_EQ(entry.offset, 21);
  EXPECT_EQ(entry.size, 300);
  // Index 3 is the first one past the three entries.
  EXPECT_EQ(baler_entry_at(bale.handle, 3, &entry), BALER_ERROR_ARGUMENT);
  EXPECT_STREQ(baler_last_error(), "entry index past the count");

  // Values that no lookup here can give, so a result that was not written shows up.
  size_t first = 99;
  size_t count = 99;
  ASSERT_EQ(baler_find_name(bale.handle, "help.txt", nullptr, &first, &count), BALER_OK);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(baler_entry_at(bale.handle, first, &entry), BALER_OK);
  EXPECT_EQ(ReadEntry(bale.handle, entry), "Help!");

  // The two spellings differ on purpose: no dot and lower case, then a dot and upper case. Both
  // reach the stored form, and "logo.bmp" is looked up as LOGO.PCX.
  const baler_extension_pair pairs[] = {{"bmp", ".PCX"}};
  const baler_naming_rules rules{0, pairs, 1};
  ASSERT_EQ(baler_find_name(bale.handle, "logo.bmp", &rules, &first, &count), BALER_OK);
  ASSERT_EQ(count, 1u);
  ASSERT_EQ(baler_entry_at(bale.handle, first, &entry), BALER_OK);
  EXPECT_EQ(ReadEntry(bale.handle, entry), std::string(16, 'L'));

  // Not there: no entries, and where such an ID would stand.
  ASSERT_EQ(baler_find(bale.handle, 0, &first, &count), BALER_OK);
  EXPECT_EQ(count, 0u);
  // ID 0 belongs after the two negative IDs and before the positive one, hence position 2.
  EXPECT_EQ(first, 2u);
  // Without the pair the name keeps its BMP extension, and no entry has that ID.
  ASSERT_EQ(baler_find_name(bale.handle, "logo.bmp", nullptr, &first, &count), BALER_OK);
  EXPECT_EQ(count, 0u);
}

TEST(ReaderCTest, AllEntriesOfAnId) {
  std::string bytes;
  Put(bytes, 3, 2);
  Put(bytes, 3, 4);
  // Three one-byte entries with the IDs 1, 7 and 7, so the run of 7 starts at 1 and reaches the
  // end of the index.
  for (const uint32_t field : {1u, 0u, 1u, 7u, 1u, 1u, 7u, 2u, 1u}) Put(bytes, field, 4);
  const Reader bale(bytes + "abc");
  size_t first = 0;
  size_t count = 0;
  ASSERT_EQ(baler_find(bale.handle, 7, &first, &count), BALER_OK);
  EXPECT_EQ(first, 1u);
  EXPECT_EQ(count, 2u);
}

// Runs of equal IDs across every place the lookup may start its last steps
// (each 16th entry): every ID, present or not, is found where a scan of the
// whole index finds it.
TEST(ReaderCTest, FindsEveryRunOfAnIdWhereAScanFindsIt) {
  // The counts lie just below, at and just above one stride of 16, with a single entry and an
  // index of several samples besides.
  for (const uint32_t entries : {1u, 15u, 16u, 17u, 100u}) {
    std::string bytes;
    Put(bytes, entries, 2);
    Put(bytes, 0, 4);
    std::vector<int32_t> ids;
    for (uint32_t k = 0; k < entries; ++k) {
      // Integer division gives five entries the same ID: k from 0 to 4 gives -50, and k from 15 to
      // 19 gives -41. That last run holds entry 16, a sampled one, in its middle, so its start has
      // to be found before the sample.
      ids.push_back(static_cast<int32_t>(k / 5) * 3 - 50);  // runs of 5, with gaps between
      Put(bytes, static_cast<uint32_t>(ids.back()), 4);
      Put(bytes, 0, 4);
      Put(bytes, 0, 4);
    }
    const Reader bale(bytes);
    // From below the smallest ID, -50, to above the largest, 7 with 100 entries, and through the
    // gaps between runs.
    for (int32_t id = -55; id < 20; ++id) {
      const auto at = std::find(ids.begin(), ids.end(), id);
      const auto expectedFirst = static_cast<size_t>(std::lower_bound(ids.begin(), ids.end(), id) - ids.begin());
      const auto expectedCount = static_cast<size_t>(std::count(ids.begin(), ids.end(), id));
      size_t first = 99;
      size_t count = 99;
      ASSERT_EQ(baler_find(bale.handle, id, &first, &count), BALER_OK);
      EXPECT_EQ(first, expectedFirst) << entries << " entries, ID " << id;
      EXPECT_EQ(count, expectedCount) << entries << " entries, ID " << id;
      if (at != ids.end()) {
        // Every entry here has offset 0 and size 0, so one built from the ID alone equals an index
        // entry. Its read succeeds with a null buffer because it needs no room.
        baler_entry entry{id, 0, 0};
        size_t size = 1;
        EXPECT_EQ(baler_read(bale.handle, &entry, nullptr, 0, &size), BALER_OK) << id;
        EXPECT_EQ(size, 0u);
      }
    }
  }
}

TEST(ReaderCTest, IdNamesAndIdsAsBalerMakesThem) {
  struct Case {
    const char* name;
    int recordPaths;
    std::vector<baler_extension_pair> pairs;
    const char* idName;
    uint32_t id;
  };
  const Case cases[] = {
      {"help.txt", 0, {}, "HELP.TXT", 0xF4F0DEBE},
      {"C:\\GAME\\MAP.DAT", 0, {}, "MAP.DAT", 0x5CF4C3DE},
      {"logo.bmp", 0, {{"BMP", "pcx"}}, "LOGO.PCX", 0xF6D1EEC6},
      {"c:\\game\\help.txt", 1, {}, "C:\\GAME\\HELP.TXT", 0},
  };
  for (const Case& c : cases) {
    // Cases without pairs pass a count of 0, for which the array pointer may be null.
    const baler_naming_rules rules{c.recordPaths, c.pairs.data(), c.pairs.size()};
    char idName[BALER_ID_NAME_CAPACITY];
    int32_t id = 0;
    ASSERT_EQ(baler_id_name(c.name, &rules, idName, sizeof idName, &id), BALER_OK) << c.name;
    EXPECT_STREQ(idName, c.idName);
    // An ID of 0 in the table means that no value is given for that case; only its name is
    // compared.
    if (c.id != 0) {
      EXPECT_EQ(static_cast<uint32_t>(id), c.id) << c.name;
    }
    int32_t idAlone = 0;
    // Leaving the name out must not change the ID.
    ASSERT_EQ(baler_id_name(c.name, &rules, nullptr, 0, &idAlone), BALER_OK);
    EXPECT_EQ(idAlone, id);
  }
  // One byte short: "HELP.TXT" fills all 8 and leaves no room for the zero.
  char small[8];
  EXPECT_EQ(baler_id_name("help.txt", nullptr, small, sizeof small, nullptr), BALER_ERROR_BUFFER_TOO_SMALL);
  EXPECT_STREQ(baler_last_error(), "the ID name needs 9 bytes, the buffer holds 8");
  const baler_extension_pair broken[] = {{"bmp", nullptr}};
  const baler_naming_rules rules{0, broken, 1};
  EXPECT_EQ(baler_id_name("a.bmp", &rules, nullptr, 0, nullptr), BALER_ERROR_ARGUMENT);
}

TEST(ReaderCTest, OpenFailures) {
  const testing::TempDir dir;
  baler_reader* reader = nullptr;
  const std::string missing = dir.PathOf("missing.bal");
  EXPECT_EQ(baler_open(missing.c_str(), &reader), BALER_ERROR_OPEN);
  EXPECT_EQ(baler_last_error(), missing + ": cannot open: No such file or directory");
  // A failed open leaves the caller's pointer as it was.
  EXPECT_EQ(reader, nullptr);
  EXPECT_EQ(baler_open(dir.Path().c_str(), &reader), BALER_ERROR_OPEN);
  EXPECT_EQ(baler_last_error(), dir.Path() + ": not a regular file");

  // The header and index take 42 bytes, so the cut keeps 58 of the 321 data bytes. The header is
  // whole, and the length check is what refuses the file.
  dir.Write("damaged.bal", WorkedExample().substr(0, 100));
  const std::string damaged = dir.PathOf("damaged.bal");
  EXPECT_EQ(baler_open(damaged.c_str(), &reader), BALER_ERROR_DAMAGED);
  EXPECT_EQ(baler_last_error(), damaged + ": length 100 is not 6 + 12 x 3 + 321");
  EXPECT_EQ(reader, nullptr);
  // Two bytes hold an entry count but not the data size that belongs after it.
  EXPECT_EQ(baler_open_memory("\1\0", 2, &reader), BALER_ERROR_DAMAGED);
  EXPECT_STREQ(baler_last_error(), "truncated header: 2 bytes");
  EXPECT_EQ(baler_open(nullptr, &reader), BALER_ERROR_ARGUMENT);
  EXPECT_STREQ(baler_status_text(BALER_ERROR_DAMAGED), "not a sound bale file");
  EXPECT_STREQ(baler_status_text(static_cast<baler_status>(99)), "unknown status");
}

TEST(ReaderCTest, ReadFailures) {
  const testing::TempDir dir;
  dir.Write("game.bal", WorkedExample());
  const std::string path = dir.PathOf("game.bal");
  baler_reader* reader = nullptr;
  ASSERT_EQ(baler_open(path.c_str(), &reader), BALER_OK);
  baler_entry map{};
  ASSERT_EQ(baler_entry_at(reader, 2, &map), BALER_OK);

  // Too small: the size needed, and nothing written.
  std::string buffer(299, '.');
  size_t size = 0;
  EXPECT_EQ(baler_read(reader, &map, buffer.data(), buffer.size(), &size), BALER_ERROR_BUFFER_TOO_SMALL);
  // The size needed is reported although the call failed, so a caller can allocate and try again.
  EXPECT_EQ(size, 300u);
  EXPECT_EQ(buffer, std::string(299, '.'));
  EXPECT_STREQ(baler_last_error(), "the entry needs 300 bytes, the buffer holds 299");
  size = 0;
  EXPECT_EQ(baler_read(reader, &map, nullptr, 0, &size), BALER_ERROR_BUFFER_TOO_SMALL);
  EXPECT_EQ(size, 300u);

  // An entry that is not one of this file's.
  baler_entry forged = map;
  // One byte more than the real entry. The buffer is too small for it as well, so the argument
  // error shows that the entry is looked up before its size is compared with the capacity.
  forged.size = 301;
  EXPECT_EQ(baler_read(reader, &forged, buffer.data(), buffer.size(), &size), BALER_ERROR_ARGUMENT);
  EXPECT_STREQ(baler_last_error(), "no such entry in this bale file");

  // Chunks in order; a function that stops ends the read.
  std::string chunks;
  // A lambda without captures converts to the plain function pointer the interface takes, so the
  // target string travels through `context`.
  const auto collect = [](void* context, const void* bytes, size_t length) {
    static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), length);
    return 0;
  };
  ASSERT_EQ(baler_read_chunks(reader, &map, collect, &chunks), BALER_OK);
  EXPECT_EQ(chunks, std::string(300, 'M'));
  int calls = 0;
  const auto stop = [](void* context, const void*, size_t) {
    ++*static_cast<int*>(context);
    return 1;
  };
  // The 300 bytes make a single chunk, so a non-zero return on the last chunk still ends in
  // BALER_ERROR_STOPPED and not in success.
  EXPECT_EQ(baler_read_chunks(reader, &map, stop, &calls), BALER_ERROR_STOPPED);
  EXPECT_EQ(calls, 1);

  // The file shrinks under the open reader: its reads fail.
  std::filesystem::resize_file(path, 50);
  // Large enough for the entry now, so the call passes the capacity check and gets to the file.
  // The index was read at opening, so the entry is still known; its bytes, 63 to 362 of the file,
  // are gone.
  buffer.resize(300);
  EXPECT_EQ(baler_read(reader, &map, buffer.data(), buffer.size(), &size), BALER_ERROR_READ);
  EXPECT_EQ(baler_last_error(), path + ": cannot read: the file shrank");
  EXPECT_EQ(baler_read_chunks(reader, &map, collect, &chunks), BALER_ERROR_READ);
  baler_close(reader);
  baler_close(nullptr);
}

// A consistent file of `count` entries whose bytes all differ from their
// neighbours' (sizes 0 to 4,999), and each entry's bytes in index order.
std::string ManyEntries(int count, std::vector<std::string>& contents) {
  std::string index;
  std::string data;
  for (int k = 0; k < count; ++k) {
    // The sizes jump about: 0 for the first entry, then 2,919, then 838. Empty entries are thus
    // covered too.
    std::string bytes(static_cast<size_t>((k * 7919) % 5000), '\0');
    // Neighbouring bytes are 7 apart modulo 251, so a read that is off by one position does not
    // compare equal.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((static_cast<size_t>(k) * 31 + i * 7) % 251);
    // For 2,000 entries the IDs run from -2000 to 1998 in steps of 2, so each is unique and the
    // order is the one the reader demands.
    Put(index, static_cast<uint32_t>(k * 2 - count), 4);  // ascending, negative ones first
    // The offset is the data size before this entry's bytes are added, so the order of these lines
    // matters.
    Put(index, static_cast<uint32_t>(data.size()), 4);
    Put(index, static_cast<uint32_t>(bytes.size()), 4);
    data += bytes;
    // Moved last, after the size and the bytes have been used.
    contents.push_back(std::move(bytes));
  }
  std::string bytes;
  // The header is written at the end, when the total data size is known. The count has two bytes,
  // which limits `count` to 65,535.
  Put(bytes, static_cast<uint32_t>(count), 2);
  Put(bytes, static_cast<uint32_t>(data.size()), 4);
  return bytes + index + data;
}

// Eight threads read every entry of one reader at once, each in its own
// order and by every way there is, and compare each byte: one position
// shared by the reads would hand threads each other's bytes.
TEST(ReaderCTest, EightThreadsReadEveryEntryOfOneReaderAtOnce) {
  const testing::TempDir dir;
  std::vector<std::string> contents;
  dir.Write("game.bal", ManyEntries(2000, contents));
  const std::string path = dir.PathOf("game.bal");
  for (const bool mapped : {false, true}) {
    SCOPED_TRACE(mapped ? "mapped" : "copying");
    baler_reader* reader = nullptr;
    ASSERT_EQ((mapped ? baler_open_mapped : baler_open)(path.c_str(), &reader), BALER_OK) << baler_last_error();
    // The threads only count what goes wrong; the main thread checks the totals once they have
    // finished.
    std::atomic<int> wrong{0};
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    threads.reserve(8);
    for (int t = 0; t < 8; ++t) {
      // `t` is captured by value because the loop changes it while earlier threads run. The rest
      // is shared by reference and outlives the threads, which are joined below.
      threads.emplace_back([&, t] {
        // Holds the largest entry, 4,999 bytes.
        std::string buffer(5000, '\0');
        std::string chunks;
        for (int round = 0; round < 2; ++round) {
          for (size_t n = 0; n < contents.size(); ++n) {
            // 1031 has no factor in common with 2,000, so each pass visits every entry once; t
            // shifts the start. Thread 1 begins with 257, 1288 and 319.
            const size_t k = (n * 1031 + static_cast<size_t>(t) * 257) % contents.size();  // each its own order
            baler_entry entry{};
            size_t first = 0;
            size_t count = 0;
            size_t size = 0;
            // The IDs are unique, so looking up entry k's ID has to lead back to k with a count of
            // 1.
            if (baler_entry_at(reader, k, &entry) != BALER_OK ||
                baler_find(reader, entry.id, &first, &count) != BALER_OK || first != k || count != 1 ||
                baler_read(reader, &entry, buffer.data(), buffer.size(), &size) != BALER_OK) {
              ++failed;
              continue;
            }
            // The buffer keeps the tail of earlier, longer entries, so only its first `size` bytes
            // are compared.
            if (buffer.compare(0, size, contents[k]) != 0 || size != contents[k].size()) ++wrong;
            chunks.clear();
            const auto collect = [](void* context, const void* bytes, size_t length) {
              static_cast<std::string*>(context)->append(static_cast<const char*>(bytes), length);
              return 0;
            };
            if (baler_read_chunks(reader, &entry, collect, &chunks) != BALER_OK) ++failed;
            if (chunks != contents[k]) ++wrong;
            const void* inPlace = nullptr;
            // Asked of the mapped reader only; the copying one has no bytes to point to.
            if (mapped && baler_entry_data(reader, &entry, &inPlace, &size) == BALER_OK) {
              if (std::string(static_cast<const char*>(inPlace), size) != contents[k]) ++wrong;
            } else if (mapped) {
              ++failed;
            }
          }
        }
      });
    }
    // Joined before the totals are read and before baler_close, which needs every other call on
    // the reader to have returned.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(failed.load(), 0);
    baler_close(reader);
  }
}

TEST(ReaderCTest, AMappedReaderGivesEntriesInPlace) {
  const testing::TempDir dir;
  dir.Write("game.bal", WorkedExample());
  const std::string path = dir.PathOf("game.bal");
  baler_reader* reader = nullptr;
  ASSERT_EQ(baler_open_mapped(path.c_str(), &reader), BALER_OK) << baler_last_error();
  size_t first = 0;
  size_t count = 0;
  baler_entry help{};
  ASSERT_EQ(baler_find_name(reader, "help.txt", nullptr, &first, &count), BALER_OK);
  ASSERT_EQ(baler_entry_at(reader, first, &help), BALER_OK);
  const void* bytes = nullptr;
  size_t size = 0;
  ASSERT_EQ(baler_entry_data(reader, &help, &bytes, &size), BALER_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), "Help!");
  EXPECT_EQ(ReadEntry(reader, help), "Help!");
  // Where the entry stands in the file: its bytes are the file's.
  const void* logo = nullptr;
  baler_entry entry{};
  ASSERT_EQ(baler_entry_at(reader, 1, &entry), BALER_OK);
  ASSERT_EQ(baler_entry_data(reader, &entry, &logo, &size), BALER_OK);
  // HELP.TXT lies at offset 16 and LOGO.PCX at 0, so the pointers differ by 16 only if both lead
  // into the same stretch of data.
  EXPECT_EQ(static_cast<const char*>(bytes) - static_cast<const char*>(logo), 16);

  baler_entry forged = help;
  // The ID and size are still right; the offset alone makes the entry unknown.
  forged.offset = 0;
  EXPECT_EQ(baler_entry_data(reader, &forged, &bytes, &size), BALER_ERROR_ARGUMENT);
  EXPECT_STREQ(baler_last_error(), "no such entry in this bale file");
  EXPECT_EQ(baler_entry_data(reader, &help, nullptr, &size), BALER_ERROR_ARGUMENT);
  baler_close(reader);

  // A copying reader has no bytes in place; one of memory has.
  ASSERT_EQ(baler_open(path.c_str(), &reader), BALER_OK);
  // `help` came from the mapped reader, but entries are matched by their values, so this reader
  // knows it too. The refusal is about the missing bytes, as the message shows.
  EXPECT_EQ(baler_entry_data(reader, &help, &bytes, &size), BALER_ERROR_ARGUMENT);
  EXPECT_EQ(baler_last_error(), path + ": the bale file is not mapped");
  baler_close(reader);
  const Reader held(WorkedExample());
  // The same entry works with a reader over a copy in memory, without a mapped file.
  ASSERT_EQ(baler_entry_data(held.handle, &help, &bytes, &size), BALER_OK);
  EXPECT_EQ(std::string(static_cast<const char*>(bytes), size), "Help!");

  // Refused as baler_open refuses, with the same status and message.
  const std::string missing = dir.PathOf("missing.bal");
  EXPECT_EQ(baler_open_mapped(missing.c_str(), &reader), BALER_ERROR_OPEN);
  EXPECT_EQ(baler_last_error(), missing + ": cannot open: No such file or directory");
  EXPECT_EQ(baler_open_mapped(nullptr, &reader), BALER_ERROR_ARGUMENT);
  dir.Write("damaged.bal", WorkedExample().substr(0, 100));
  const std::string damaged = dir.PathOf("damaged.bal");
  EXPECT_EQ(baler_open_mapped(damaged.c_str(), &reader), BALER_ERROR_DAMAGED);
  EXPECT_EQ(baler_last_error(), damaged + ": length 100 is not 6 + 12 x 3 + 321");
}

}  // namespace
}  // namespace baler
