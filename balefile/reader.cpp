// The C interface over BaleReader and KeyOf: every call catches what the C++
// side throws and turns it into a status and the thread's last message.
#include "reader.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <utility>

#include "bale_reader.h"
#include "id_name.h"
#include "index_search.h"

// Opens, searches and reads a bale file behind a handle that C callers can hold, with failures
// given as a status and a message kept per thread. The handle pairs the C++ reader with a sparse
// copy of its IDs, taken once at opening. Searches by ID and by name end in the same two-step
// lookup, which yields a range of index positions. The calls that hand out bytes first look the
// caller's entry up in the index and go on with the index's own copy. Result pointers are written
// after the steps that can fail, apart from the size reported for a short buffer.
struct baler_reader {
  // One sample per this many index entries.
  static constexpr std::size_t kStride = 16;

  explicit baler_reader(baler::BaleReader opened) : Reader(std::move(opened)) {
    // Taken from the member, because `opened` has been moved from by now.
    const std::vector<baler::BaleIndexEntry>& index = Reader.Index();
    // Rounding up counts the last, partial stride too: 17 entries give two samples (entries 0 and
    // 16), 16 entries give one.
    Samples.reserve((index.size() + kStride - 1) / kStride);
    for (std::size_t k = 0; k < index.size(); k += kStride) Samples.push_back(index[k].ID);
  }

  // Every entry with the ID, as BaleReader::Find finds them, in two steps:
  // a bisection of the samples (a few cache lines), then one of the at most
  // kStride entries between two samples.
  baler::EntryRange Find(int32_t id) const {
    const std::vector<baler::BaleIndexEntry>& index = Reader.Index();
    const int32_t* const sampled =
        baler::FirstNotBelow(Samples.data(), Samples.size(), id, [](int32_t s) { return s; });
    // Sample s (entry s x kStride) is the first not below `id`: the entry
    // wanted lies after the entry of sample s - 1 and at most at sample s.
    const auto s = static_cast<std::size_t>(sampled - Samples.data());
    // With 100 entries and the wanted ID at entries 15 to 19, sample 0 is below it and sample 1
    // (entry 16) equals it. So s is 1, entries 1 to 15 are searched, and 15 is found. When s is 0
    // both bounds are 0 and the answer is entry 0.
    const std::size_t low = s == 0 ? 0 : (s - 1) * kStride + 1;
    // Past the last sample, s x kStride can exceed the index: 100 entries have 7 samples, and s =
    // 7 gives 112, cut to 100.
    const std::size_t high = std::min(s * kStride, index.size());
    const baler::BaleIndexEntry* const first =
        baler::FirstNotBelow(index.data() + low, high - low, id, [](const baler::BaleIndexEntry& e) { return e.ID; });
    // The run is followed to the end of the index, not to `high`, since entries of one ID may go
    // on past a sample.
    return baler::RunOf(first, index.data() + index.size(), id);
  }

  baler::BaleReader Reader;
  // The ID of every kStride-th index entry.
  std::vector<int32_t> Samples;
};

namespace {

// One string per thread, so a failure on one thread leaves another's message alone. Successful
// calls do not clear it.
thread_local std::string lastError;

// Copies `what`, so callers may pass text that dies with their expression. It swallows a failed
// copy because it also runs inside Guarded's handlers and outside Guarded, where a throw would
// leave the C function.
baler_status Failed(baler_status status, const char* what) {
  try {
    lastError = what;
  } catch (...) {
    lastError.clear();  // no memory even for the message: the status says it
  }
  return status;
}

baler_status StatusOf(baler::BaleErrorKind kind) {
  switch (kind) {
    case baler::BaleErrorKind::Open:
      return BALER_ERROR_OPEN;
    case baler::BaleErrorKind::Read:
      return BALER_ERROR_READ;
    case baler::BaleErrorKind::Damaged:
      return BALER_ERROR_DAMAGED;
    // Leaves the switch for the final return, which also covers a value outside the enumeration.
    case baler::BaleErrorKind::Argument:
      break;
  }
  return BALER_ERROR_ARGUMENT;
}

// Runs `work`, turning every exception into its status.
template <typename Work>
baler_status Guarded(Work&& work) {
  // The first matching handler wins, so std::bad_alloc has to stand before its base
  // std::exception; otherwise running out of memory would be reported as a read error.
  try {
    return work();
  } catch (const baler::BaleFileError& error) {
    return Failed(StatusOf(error.Kind()), error.what());
  } catch (const std::bad_alloc&) {
    return Failed(BALER_ERROR_NO_MEMORY, "out of memory");
  } catch (const std::exception& error) {
    return Failed(BALER_ERROR_READ, error.what());
  } catch (...) {
    return Failed(BALER_ERROR_READ, "unknown failure");
  }
}

baler_status NullArgument() { return Failed(BALER_ERROR_ARGUMENT, "a required pointer is null"); }

// The rules as the C++ side holds them; false when a pair's text is null.
bool MakeRules(const baler_naming_rules* rules, baler::NamingRules& made) {
  // Null rules leave `made` as the caller built it, which is the default: no paths kept and no
  // pairs.
  if (rules == nullptr) return true;
  if (rules->extension_count > 0 && rules->extensions == nullptr) return false;
  made.RecordPaths = rules->record_paths != 0;
  for (size_t k = 0; k < rules->extension_count; ++k) {
    const baler_extension_pair& pair = rules->extensions[k];
    if (pair.from == nullptr || pair.to == nullptr) return false;
    made.ExtensionMap.push_back(baler::MakeExtensionPair(pair.from, pair.to));
  }
  return true;
}

baler_status BadRules() { return Failed(BALER_ERROR_ARGUMENT, "an extension pair's text is null"); }

// The index entry `entry` stands for, or null when it is none of the reader's.
const baler::BaleIndexEntry* KnownEntry(const baler_reader& reader, const baler_entry& entry) {
  // Compared as a whole entry and not by ID alone, so a caller's copy with an altered offset or
  // size matches nothing. The pointer returned leads into the reader's index and lives as long as
  // the reader.
  const baler::BaleIndexEntry wanted{entry.id, entry.offset, entry.size};
  const baler::EntryRange alike = reader.Find(entry.id);
  const auto* found = std::find(alike.begin(), alike.end(), wanted);
  return found == alike.end() ? nullptr : found;
}

baler_status UnknownEntry() { return Failed(BALER_ERROR_ARGUMENT, "no such entry in this bale file"); }

// The position is the distance from the start of the index. An empty run still has a begin, so
// *first is then the place where the ID would stand.
baler_status SetRange(const baler_reader& reader, baler::EntryRange found, size_t* first, size_t* count) {
  *first = static_cast<size_t>(found.begin() - reader.Reader.Index().data());
  *count = found.size();
  return BALER_OK;
}

}  // namespace

extern "C" {

baler_status baler_open(const char* path, baler_reader** reader) {
  if (path == nullptr || reader == nullptr) return NullArgument();
  // The handle is stored only once opening and sampling have both succeeded; an exception from
  // either leaves *reader as it was.
  return Guarded([&] {
    *reader = new baler_reader(baler::BaleReader::Open(path));
    return BALER_OK;
  });
}

baler_status baler_open_mapped(const char* path, baler_reader** reader) {
  if (path == nullptr || reader == nullptr) return NullArgument();
  return Guarded([&] {
    *reader = new baler_reader(baler::BaleReader::Map(path));
    return BALER_OK;
  });
}

baler_status baler_open_memory(const void* bytes, size_t size, baler_reader** reader) {
  if ((bytes == nullptr && size > 0) || reader == nullptr) return NullArgument();
  return Guarded([&] {
    std::string copy(size, '\0');
    // Skipped for size 0, where `bytes` may be null, which std::memcpy does not allow.
    if (size > 0) std::memcpy(copy.data(), bytes, size);
    *reader = new baler_reader(baler::BaleReader::FromBytes(std::move(copy)));
    return BALER_OK;
  });
}

void baler_close(baler_reader* reader) { delete reader; }

size_t baler_entry_count(const baler_reader* reader) {
  return reader == nullptr ? 0 : static_cast<size_t>(reader->Reader.Count());
}

baler_status baler_entry_at(const baler_reader* reader, size_t index, baler_entry* entry) {
  if (reader == nullptr || entry == nullptr) return NullArgument();
  if (index >= reader->Reader.Index().size()) return Failed(BALER_ERROR_ARGUMENT, "entry index past the count");
  const baler::BaleIndexEntry& found = reader->Reader.Index()[index];
  *entry = baler_entry{found.ID, found.Offset, found.Size};
  return BALER_OK;
}

baler_status baler_find(const baler_reader* reader, int32_t id, size_t* first, size_t* count) {
  if (reader == nullptr || first == nullptr || count == nullptr) return NullArgument();
  // Runs without Guarded: the lookup only compares integers and allocates nothing.
  return SetRange(*reader, reader->Find(id), first, count);
}

baler_status baler_find_name(const baler_reader* reader, const char* name, const baler_naming_rules* rules,
                             size_t* first, size_t* count) {
  if (reader == nullptr || name == nullptr || first == nullptr || count == nullptr) return NullArgument();
  return Guarded([&] {
    baler::NamingRules made;
    if (!MakeRules(rules, made)) return BadRules();
    return SetRange(*reader, reader->Find(baler::KeyOf(name, made).ID()), first, count);
  });
}

baler_status baler_read(const baler_reader* reader, const baler_entry* entry, void* buffer, size_t capacity,
                        size_t* size) {
  if (reader == nullptr || entry == nullptr || size == nullptr || (buffer == nullptr && capacity > 0)) {
    return NullArgument();
  }
  return Guarded([&] {
    const baler::BaleIndexEntry* known = KnownEntry(*reader, *entry);
    if (known == nullptr) return UnknownEntry();
    // The size comes from the index entry and not from the caller's struct.
    const auto needed = static_cast<size_t>(known->Size);
    if (needed > capacity) {
      *size = needed;
      return Failed(BALER_ERROR_BUFFER_TOO_SMALL, ("the entry needs " + std::to_string(needed) +
                                                   " bytes, the buffer holds " + std::to_string(capacity))
                                                      .c_str());
    }
    // An empty entry needs no read, so it succeeds even with a null buffer and capacity 0.
    if (needed > 0) reader->Reader.ReadPart(*known, 0, buffer, needed);
    *size = needed;
    return BALER_OK;
  });
}

baler_status baler_entry_data(const baler_reader* reader, const baler_entry* entry, const void** bytes, size_t* size) {
  if (reader == nullptr || entry == nullptr || bytes == nullptr || size == nullptr) return NullArgument();
  return Guarded([&] {
    const baler::BaleIndexEntry* known = KnownEntry(*reader, *entry);
    if (known == nullptr) return UnknownEntry();
    // Throws for a reader that holds no bytes in memory, before either result is written.
    const baler::ByteView view = reader->Reader.View(*known);
    *bytes = view.data();
    *size = view.size();
    return BALER_OK;
  });
}

baler_status baler_read_chunks(const baler_reader* reader, const baler_entry* entry, baler_chunk_function function,
                               void* context) {
  if (reader == nullptr || entry == nullptr || function == nullptr) return NullArgument();
  return Guarded([&] {
    const baler::BaleIndexEntry* known = KnownEntry(*reader, *entry);
    if (known == nullptr) return UnknownEntry();
    constexpr int32_t kChunk = 64 * 1024;
    // An entry smaller than a chunk gets a buffer of just its own size.
    std::string chunk(static_cast<size_t>(std::min(known->Size, kChunk)), '\0');
    for (int32_t at = 0; at < known->Size;) {
      // An entry of 150,000 bytes goes out as 65,536, 65,536 and 18,928. `at` stays at or below
      // the size, so the subtraction cannot go negative.
      const int32_t part = std::min(known->Size - at, kChunk);
      reader->Reader.ReadPart(*known, at, chunk.data(), static_cast<size_t>(part));
      if (function(context, chunk.data(), static_cast<size_t>(part)) != 0) {
        return Failed(BALER_ERROR_STOPPED, "stopped by the chunk function");
      }
      at += part;
    }
    return BALER_OK;
  });
}

baler_status baler_id_name(const char* name, const baler_naming_rules* rules, char* id_name, size_t capacity,
                           int32_t* id) {
  if (name == nullptr || (id_name == nullptr && capacity > 0)) return NullArgument();
  return Guarded([&] {
    baler::NamingRules made;
    if (!MakeRules(rules, made)) return BadRules();
    const baler::NameKey key = baler::KeyOf(name, made);
    const std::string_view text = key.Name.View();
    // The extra byte is the terminating zero: "HELP.TXT" has 8 characters and needs 9. The check
    // comes before both writes, so a short buffer leaves *id unset too.
    if (id_name != nullptr && text.size() + 1 > capacity) {
      return Failed(BALER_ERROR_BUFFER_TOO_SMALL, ("the ID name needs " + std::to_string(text.size() + 1) +
                                                   " bytes, the buffer holds " + std::to_string(capacity))
                                                      .c_str());
    }
    if (id_name != nullptr) {
      std::memcpy(id_name, text.data(), text.size());
      // A string_view carries no terminator of its own, so it is added here.
      id_name[text.size()] = '\0';
    }
    if (id != nullptr) *id = key.ID();
    return BALER_OK;
  });
}

const char* baler_status_text(baler_status status) {
  // Without a default case, a value outside the enumeration falls through to the last return.
  switch (status) {
    case BALER_OK:
      return "success";
    case BALER_ERROR_ARGUMENT:
      return "invalid argument";
    case BALER_ERROR_OPEN:
      return "cannot open the file";
    case BALER_ERROR_READ:
      return "cannot read the file";
    case BALER_ERROR_DAMAGED:
      return "not a sound bale file";
    case BALER_ERROR_BUFFER_TOO_SMALL:
      return "buffer too small";
    case BALER_ERROR_STOPPED:
      return "stopped by the caller";
    case BALER_ERROR_NO_MEMORY:
      return "out of memory";
  }
  return "unknown status";
}

// Points into the thread's own string, which the next failure on that thread overwrites.
const char* baler_last_error(void) { return lastError.c_str(); }

}  // extern "C"
