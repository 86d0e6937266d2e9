// One source entry, and the registry that owns them all. Constructing an
// entry does all the work on its file: finds it as named or along the search
// paths, derives its ID, measures it and puts it at the front of the
// registry. A constructor that fails leaves the registry as it was.
#ifndef BALER_PACKER_DATA_CLASS_H
#define BALER_PACKER_DATA_CLASS_H

#include <cstdint>
#include <string>

namespace baler {

struct RunContext;
class DataClass;

// The entries newest first, which is the reverse of the control file's order
// and the data order of the bale file. It owns every entry it holds.
class EntryRegistry {
 public:
  EntryRegistry() = default;
  ~EntryRegistry();
  EntryRegistry(const EntryRegistry&) = delete;
  EntryRegistry& operator=(const EntryRegistry&) = delete;

  DataClass* Head = nullptr;
  int16_t Count = 0;
};

class DataClass {
 public:
  // `name` may be null. On return the entry is the registry's Head.
  DataClass(RunContext& run, const char* name);
  // Takes the entry out of its registry.
  ~DataClass();
  DataClass(const DataClass&) = delete;
  DataClass& operator=(const DataClass&) = delete;

  // The name under which the file was found: upper-cased, with the search
  // path in front where one was needed.
  const std::string& GetFilename() const { return Filename; }

  int32_t ID = 0;
  DataClass* Next = nullptr;
  int32_t Size = 0;
  int32_t Offset = 0;  // set by the writer
  int16_t Index = 0;   // creation number; the writer renumbers it to data order

 private:
  std::string Filename;
  EntryRegistry& registry_;
};

}  // namespace baler

#endif  // BALER_PACKER_DATA_CLASS_H
