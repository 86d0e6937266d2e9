// One source entry, and the registry that owns them all. Constructing an
// entry does all the work on its file: finds it as named or along the search
// paths, derives its ID, measures it and puts it at the front of the
// registry, leaving the file as measured to the run's MeasuredSources. A
// constructor that fails leaves the registry as it was. Where
// the name fits several files that differ only in case, or its path is cut
// so that the ID name loses part of the name, it warns.
#ifndef BALER_PACKER_DATA_CLASS_H
#define BALER_PACKER_DATA_CLASS_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "balefile/id_name.h"
#include "dosfs/disk_interface.h"
#include "packer/measured_sources.h"
#include "packer/sources_ahead.h"

namespace baler {

struct RunContext;
class DataClass;

// The entries newest first, which is the reverse of the control file's order
// and the data order of the bale file. It owns every entry it holds.
class EntryRegistry {
 public:
  // The entries' files as measured (`sources`) are kept in a table beside
  // the registry, which must outlive it.
  explicit EntryRegistry(MeasuredSources& sources) : Sources(sources) {}
  ~EntryRegistry();
  EntryRegistry(const EntryRegistry&) = delete;
  EntryRegistry& operator=(const EntryRegistry&) = delete;

  DataClass* Head = nullptr;
  int16_t Count = 0;
  MeasuredSources& Sources;  // a row per entry, for the copy
};

// The failure of an entry beyond the most a bale file holds. Never fails
// but for memory.
std::string TooManySourcesText();

class DataClass {
 public:
  // `name` may be null. On return the entry is the registry's Head.
  DataClass(RunContext& run, const char* name);
  // The same for a name already read; where `ahead` is given, the file is
  // taken from it as its `k`-th name when it was opened there.
  DataClass(RunContext& run, const std::string& name, OpenedAhead* ahead, std::size_t k);
  // Takes the entry out of its registry.
  ~DataClass();
  DataClass(const DataClass&) = delete;
  DataClass& operator=(const DataClass&) = delete;

  // The name under which the file was found: upper-cased, with the search
  // path in front where one was needed.
  const std::string& GetFilename() const { return Filename; }
  // Where the name as listed starts in Filename: after the search path that
  // found it, else 0.
  std::size_t ListedAt() const { return listedAt_; }
  // The entry's ID name and ID under `rules` (the run's, or the same with
  // the paths recorded).
  NameKey KeyUnder(const NamingRules& rules) const { return KeyOf(Filename, listedAt_, rules); }

  // The fields lie with no padding between them, and the table of the
  // measured files is reached through the registry: 72 bytes an entry with
  // libstdc++ (16,383 of them at most), a heap block of 80.
  int32_t ID = 0;
  int32_t Size = 0;
  int32_t Offset = 0;  // set by the writer
  int16_t Index = 0;   // creation number; the writer renumbers it to data order
  DataClass* Next = nullptr;

 private:
  std::string Filename;
  std::size_t listedAt_ = 0;
  EntryRegistry& registry_;  // its Sources hold the file as measured, for the copy
};

}  // namespace baler

#endif  // BALER_PACKER_DATA_CLASS_H
