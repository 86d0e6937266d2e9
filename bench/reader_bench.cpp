// The reader library's C interface against the least the same work needs,
// in the same rounds, on one bale file (warm):
//   read    every entry into a buffer: baler_read, and one pread per entry
//   open    baler_open and baler_close, and open, one pread of the header
//           and index, a pass that checks the index's order, close
//   lookup  baler_find_name of every listed name, and the name's 8.3 ID name
//           and hash and one bisection of the IDs
// and, without a floor, every entry read from a mapped reader and every
// entry's bytes in place, every byte touched (baler_entry_data).
// Usage: baler_reader_bench BALE_FILE NAMES_FILE ROUNDS
// Prints one JSON object: for each measure, the seconds of each round.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "balefile/reader.h"

namespace {

using Clock = std::chrono::steady_clock;

[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "baler_reader_bench: %s\n", what.c_str());
  std::exit(1);
}

void Check(baler_status status, const char* what) {
  if (status != BALER_OK) Die(std::string(what) + ": " + baler_last_error());
}

template <typename Work>
double Seconds(Work&& work) {
  const Clock::time_point start = Clock::now();
  work();
  return std::chrono::duration<double>(Clock::now() - start).count();
}

uint32_t Little32(const unsigned char* at) {
  return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 | static_cast<uint32_t>(at[2]) << 16 |
         static_cast<uint32_t>(at[3]) << 24;
}

// The hash of an ID name: one rotate-left-by-one-and-add per 4-byte chunk.
int32_t Hash(const char* text, std::size_t length) {
  uint32_t h = 0;
  for (std::size_t at = 0; at < length; at += 4) {
    uint32_t word = 0;
    for (std::size_t i = at; i < length && i < at + 4; ++i)
      word |= static_cast<uint32_t>(text[i] & 0xFF) << (8 * (i - at));
    h = ((h << 1) | (h >> 31)) + word;
  }
  return static_cast<int32_t>(h);
}

// The floor's ID name of a plain name: its last component, upper-cased, the
// name cut to 8 characters and the extension to a dot and 3.
int32_t FloorId(const std::string& name) {
  std::size_t start = name.find_last_of("\\/:");
  start = start == std::string::npos ? 0 : start + 1;
  std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot < start) dot = name.size();
  char text[12];
  std::size_t length = 0;
  for (std::size_t i = start; i < dot && i < start + 8; ++i) text[length++] = name[i];
  for (std::size_t i = dot; i < name.size() && i < dot + 4; ++i) text[length++] = name[i];
  for (std::size_t i = 0; i < length; ++i) {
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
  }
  return Hash(text, length);
}

struct FloorEntry {
  int32_t Id;
  int32_t Offset;
  int32_t Size;
};

// The floor's open: the header and index in one read, their order checked.
std::size_t FloorOpen(const char* path, std::vector<unsigned char>& buffer) {
  const int file = ::open(path, O_RDONLY | O_CLOEXEC);
  if (file < 0) Die("cannot open");
  const ssize_t got = ::pread(file, buffer.data(), buffer.size(), 0);
  if (got < 6) Die("cannot read");
  const std::size_t count = static_cast<std::size_t>(buffer[0] | buffer[1] << 8);
  if (static_cast<std::size_t>(got) < 6 + 12 * count) Die("short index");
  int32_t previous = INT32_MIN;
  std::size_t sorted = 0;
  for (std::size_t k = 0; k < count; ++k) {
    const auto id = static_cast<int32_t>(Little32(buffer.data() + 6 + 12 * k));
    sorted += previous <= id;
    previous = id;
  }
  ::close(file);
  return sorted;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) Die("usage: baler_reader_bench BALE_FILE NAMES_FILE ROUNDS");
  const char* path = argv[1];
  const int rounds = std::atoi(argv[3]);
  std::vector<std::string> names;
  {
    std::ifstream list(argv[2]);
    for (std::string line; std::getline(list, line);) {
      if (!line.empty()) names.push_back(line);
    }
  }

  baler_reader* reader = nullptr;
  baler_reader* mapped = nullptr;
  Check(baler_open(path, &reader), "baler_open");
  Check(baler_open_mapped(path, &mapped), "baler_open_mapped");
  const std::size_t count = baler_entry_count(reader);
  std::vector<baler_entry> entries(count);
  std::vector<FloorEntry> floorIndex(count);
  std::vector<int32_t> ids(count);
  std::size_t largest = 0;
  for (std::size_t k = 0; k < count; ++k) {
    Check(baler_entry_at(reader, k, &entries[k]), "baler_entry_at");
    floorIndex[k] = {entries[k].id, entries[k].offset, entries[k].size};
    ids[k] = entries[k].id;
    largest = std::max(largest, static_cast<std::size_t>(entries[k].size));
  }
  const int64_t dataStart = 6 + 12 * static_cast<int64_t>(count);
  std::vector<char> buffer(largest + 1);
  std::vector<unsigned char> indexBuffer(6 + 12 * 16383);
  const int floorFile = ::open(path, O_RDONLY | O_CLOEXEC);
  if (floorFile < 0) Die("cannot open");
  constexpr int kOpens = 200;
  constexpr int kLookupPasses = 20;

  std::map<std::string, std::vector<double>> times;
  std::size_t sink = 0;
  const std::map<std::string, std::function<void()>> work = {
      {"read reader",
       [&] {
         for (const baler_entry& entry : entries) {
           std::size_t size = 0;
           Check(baler_read(reader, &entry, buffer.data(), buffer.size(), &size), "baler_read");
           sink += size;
         }
       }},
      {"read floor",
       [&] {
         for (const FloorEntry& entry : floorIndex) {
           const ssize_t got =
               ::pread(floorFile, buffer.data(), static_cast<std::size_t>(entry.Size), dataStart + entry.Offset);
           if (got != entry.Size) Die("short read");
           sink += static_cast<std::size_t>(got);
         }
       }},
      {"read mapped",
       [&] {
         for (const baler_entry& entry : entries) {
           std::size_t size = 0;
           Check(baler_read(mapped, &entry, buffer.data(), buffer.size(), &size), "baler_read");
           sink += size;
         }
       }},
      {"in place mapped",
       [&] {
         for (const baler_entry& entry : entries) {
           const void* bytes = nullptr;
           std::size_t size = 0;
           Check(baler_entry_data(mapped, &entry, &bytes, &size), "baler_entry_data");
           const auto* at = static_cast<const unsigned char*>(bytes);
           uint64_t sum = 0;  // every byte touched, 8 at a time
           std::size_t i = 0;
           for (; i + 8 <= size; i += 8) {
             uint64_t word = 0;
             std::memcpy(&word, at + i, 8);
             sum ^= word;
           }
           for (; i < size; ++i) sum ^= at[i];
           sink += static_cast<std::size_t>(sum);
         }
       }},
      {"open reader",
       [&] {
         for (int i = 0; i < kOpens; ++i) {
           baler_reader* opened = nullptr;
           Check(baler_open(path, &opened), "baler_open");
           sink += baler_entry_count(opened);
           baler_close(opened);
         }
       }},
      {"open floor",
       [&] {
         for (int i = 0; i < kOpens; ++i) sink += FloorOpen(path, indexBuffer);
       }},
      {"lookup reader",
       [&] {
         for (int pass = 0; pass < kLookupPasses; ++pass) {
           for (const std::string& name : names) {
             std::size_t first = 0;
             std::size_t found = 0;
             Check(baler_find_name(reader, name.c_str(), nullptr, &first, &found), "baler_find_name");
             sink += first + found;
           }
         }
       }},
      {"lookup floor",
       [&] {
         for (int pass = 0; pass < kLookupPasses; ++pass) {
           for (const std::string& name : names) {
             const int32_t id = FloorId(name);
             const auto at = std::lower_bound(ids.begin(), ids.end(), id);
             sink += static_cast<std::size_t>(at - ids.begin()) + (at != ids.end() && *at == id);
           }
         }
       }},
  };
  // Per measure, what one unit is: a pass over the entries, one open, one
  // lookup.
  const double lookups = static_cast<double>(kLookupPasses) * static_cast<double>(names.size());
  const std::map<std::string, double> units = {
      {"open reader", kOpens}, {"open floor", kOpens}, {"lookup reader", lookups}, {"lookup floor", lookups}};
  std::vector<std::string> order;
  order.reserve(work.size());
  for (const auto& [name, _] : work) order.push_back(name);
  for (const std::string& name : order) work.at(name)();  // one round not counted
  for (int round = 0; round < rounds; ++round) {
    // Each round starts one measure later, so that none always runs first.
    for (std::size_t i = 0; i < order.size(); ++i) {
      const std::string& name = order[(i + static_cast<std::size_t>(round)) % order.size()];
      const double unit = units.count(name) ? units.at(name) : 1.0;
      times[name].push_back(Seconds(work.at(name)) / unit);
    }
  }
  ::close(floorFile);
  baler_close(reader);
  baler_close(mapped);

  std::printf("{\"entries\": %zu, \"names\": %zu, \"sink\": %zu", count, names.size(), sink);
  for (const auto& [name, values] : times) {
    std::printf(", \"%s\": [", name.c_str());
    for (std::size_t i = 0; i < values.size(); ++i) std::printf("%s%.9g", i ? ", " : "", values[i]);
    std::printf("]");
  }
  std::printf("}\n");
  return 0;
}
