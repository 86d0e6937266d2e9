#include "packer/bale_writer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "balefile/format.h"
#include "balefile/id_name.h"
#include "packer/data_class.h"
#include "packer/dependency_file.h"
#include "packer/listing.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "packer/source_pipeline.h"

namespace baler {
namespace {

class BaleOutput {
 public:
  BaleOutput(std::unique_ptr<OutputFile> file, const char* name) : file_(std::move(file)), name_(name) {}

  void Write(const void* data, std::size_t size) {
    const Outcome written = file_->Write(data, size);
    if (!written.Ok) Failed(written.Error);
  }
  void Reserve(int64_t size) { file_->Reserve(size); }
  OutputFile& File() { return *file_; }
  // The note gives the system's reason (File too large, No space left on
  // device) where the disk gave one.
  [[noreturn]] void Failed(int error) const {
    throw MessageText(MessageKind::Write, "Could not write output file " + Quoted(name_), WriteFailure(name_, error));
  }
  void Commit() {
    const Outcome committed = file_->Commit();
    if (!committed.Ok) Failed(committed.Error);
  }

 private:
  std::unique_ptr<OutputFile> file_;
  std::string name_;
};

std::size_t HeaderAndIndexSize(const EntryRegistry& registry) {
  return kHeaderSize + kIndexEntrySize * static_cast<std::size_t>(registry.Count);
}

void EncodeHeaderAndIndex(unsigned char* bytes, const std::vector<DataClass*>& table, int32_t dataSize) {
  EncodeHeader(bytes, {static_cast<uint16_t>(table.size()), dataSize});
  bytes += kHeaderSize;
  for (const DataClass* entry : table) {
    EncodeIndexEntry(bytes, {entry->ID, entry->Offset, entry->Size});
    bytes += kIndexEntrySize;
  }
}

void PrintRow(RunContext& run, const DataClass& entry) {
  PrintListingRow(run.Out, entry.Size, entry.ID, entry.KeyUnder(run.Settings).Name.View());
}

}  // namespace

int CompareIds(DataClass* const* first, DataClass* const* second) {
  const int32_t a = (*first)->ID;
  const int32_t b = (*second)->ID;
  return (a > b) - (a < b);
}

int32_t LayOutEntries(EntryRegistry& registry) {
  int64_t dataSize = 0;
  int16_t index = 0;
  for (DataClass* entry = registry.Head; entry != nullptr; entry = entry->Next, ++index) {
    entry->Index = index;
    entry->Offset = static_cast<int32_t>(dataSize);  // not written when the file would be too large
    dataSize += entry->Size;
  }
  if (BaleFileSize(registry.Count, dataSize) > kMaxBaleFileSize) {
    throw MessageText(MessageKind::TooLarge, "Bale file would be too large (2 GiB or more)");
  }
  return static_cast<int32_t>(dataSize);
}

namespace {

// The index's order: by ID, and entries of one ID in data order. Throws
// std::bad_alloc.
std::vector<DataClass*> SortedById(const RunContext& run) {
  // Sorted as (ID, data index) pairs, so that no comparison reaches into an
  // entry.
  const auto count = static_cast<std::size_t>(run.Registry.Count);
  std::vector<std::pair<int32_t, DataClass*>> order(count);
  for (DataClass* entry = run.Registry.Head; entry != nullptr; entry = entry->Next) {
    order[static_cast<std::size_t>(entry->Index)] = {entry->ID, entry};
  }
  std::stable_sort(order.begin(), order.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<DataClass*> table(count);
  for (std::size_t i = 0; i < count; ++i) table[i] = order[i].second;
  return table;
}

// Waits for the shared IDs' warnings worked out aside and writes them where
// they stand among the others; at the latest as the writer is left, also
// by an exception (then any failure of theirs goes unsaid: the run's own
// failure is under way).
class SettledWarnings {
 public:
  explicit SettledWarnings(Warnings& warnings) : warnings_(warnings) {}
  SettledWarnings(const SettledWarnings&) = delete;
  SettledWarnings& operator=(const SettledWarnings&) = delete;
  ~SettledWarnings() {
    try {
      warnings_.Settle();
    } catch (...) {  // NOLINT(bugprone-empty-catch): see above
    }
  }
  void Now() { warnings_.Settle(); }

 private:
  Warnings& warnings_;
};

}  // namespace

std::vector<DataClass*> IndexOrder(RunContext& run) {
  std::vector<DataClass*> table = SortedById(run);
  run.Warn.SharedIds(table, run.Sources, run.Settings);
  return table;
}

void WriteBaleFile(RunContext& run, const char* name, DependencyFile* dependencies) {
  EntryRegistry& registry = run.Registry;
  if (registry.Count == 0) return;

  if (name == nullptr) throw MessageText(MessageKind::Argument, "Missing output filename");

  // The whole layout is fixed before the bale file is opened, so that a run
  // beyond the format's limits leaves an existing file untouched.
  run.TotalSize = LayOutEntries(registry);

  // Everything the copy needs exists before the output is opened.
  SourcePipeline pipeline(run, HeaderAndIndexSize(registry), run.Tune.Readers);
  // The shared IDs are worked out while the output is opened and the copy
  // runs; their warnings are written before any later line on standard
  // error, and before the listing (so that they stand before its rows as
  // they always did).
  const std::vector<DataClass*> table = SortedById(run);
  // Quiet, nothing is written to either stream until the copy ends: the
  // helper writes the warnings itself once it has them.
  run.Warn.SharedIdsAside(table, run.Sources, run.Settings, run.Settings.Quiet);
  SettledWarnings warnings(run.Warn);

  OpenedOutput opened = run.Disk.OpenForWriting(name);
  if (opened.Status == OutputStatus::SameAsInput) {
    throw MessageText(MessageKind::Argument, "Output file " + Quoted(name) + " is one of the input files");
  }
  if (opened.Status != OutputStatus::Opened) {
    throw MessageText(MessageKind::Open, "Unable to open output file", OutputOpenFailure(name, opened.Error));
  }
  // The dependency file is made before the first byte, while the run still
  // knows its inputs: one it may not be is refused with nothing written.
  if (dependencies != nullptr) dependencies->Open(run, *opened.File);
  if (opened.File->InPlace()) {
    // What a failure leaves there is exactly what the reference leaves.
    pipeline.CopyAlone();
    run.Warn.Note(InPlaceNote(name));
  }
  // No name is looked up or opened from here on but the sources opened
  // again: where there are none, the listings and the record of the inputs
  // are freed before the copy needs its memory.
  if (!pipeline.OpensSourcesAgain()) run.Disk.DropListingsAndInputs();
  BaleOutput out(std::move(opened.File), name);
  EncodeHeaderAndIndex(pipeline.Prefix(), table, run.TotalSize);
  run.TotalSize += kHeaderSize + kIndexEntrySize * registry.Count;
  out.Reserve(run.TotalSize);

  const bool listing = !run.Settings.Quiet;
  if (listing) {
    warnings.Now();
    run.Out << kListingHeading;
  }
  const auto row = [&](const DataClass& entry) {
    if (listing) PrintRow(run, entry);
  };
  if (pipeline.CopiesAtOffsets(out.File())) {
    pipeline.CopyAtOffsets(row, out.File(), [&](int error) { out.Failed(error); });
  } else {
    pipeline.Copy(row, [&](const unsigned char* data, std::size_t size) { out.Write(data, size); });
  }
  warnings.Now();
  out.Commit();
  if (dependencies != nullptr) dependencies->Commit();
}

}  // namespace baler
