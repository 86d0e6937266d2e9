#include "packer/bale_writer.h"

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "balefile/format.h"
#include "balefile/id_name.h"
#include "dosfs/chunked_copy.h"
#include "packer/data_class.h"
#include "packer/listing.h"
#include "packer/messages.h"
#include "packer/run_context.h"

namespace baler {
namespace {

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

class BaleOutput {
 public:
  BaleOutput(std::unique_ptr<OutputFile> file, const char* name) : file_(std::move(file)), name_(name) {}

  void Write(const void* data, std::size_t size) {
    if (!file_->Write(data, size)) Fail();
  }
  void Commit() {
    if (!file_->Commit()) Fail();
  }

 private:
  [[noreturn]] void Fail() const { throw MessageText("Could not write output file " + Quoted(name_)); }

  std::unique_ptr<OutputFile> file_;
  std::string name_;
};

// The one copy buffer. Pieces of the bale file gather in it and go to disk
// when the next piece would not fit, so that a run of small files costs one
// write per buffer, and no read or write moves more than the buffer holds.
class CopyBuffer {
 public:
  // Takes `data`, a block of kCopyBufferSize bytes.
  CopyBuffer(BaleOutput& out, std::unique_ptr<unsigned char[]> data) : out_(out), data_(std::move(data)) {}

  // Room for `size` bytes (at most the buffer's size) at the buffer's end.
  unsigned char* Reserve(std::size_t size) {
    if (used_ + size > kBufferSize) Flush();
    return data_.get() + used_;
  }
  // Keeps `size` bytes that were placed at the last Reserve.
  void Commit(std::size_t size) {
    used_ += size;
    if (used_ == kBufferSize) Flush();
  }
  void Flush() {
    if (used_ > 0) out_.Write(data_.get(), used_);
    used_ = 0;
  }

 private:
  static constexpr std::size_t kBufferSize = kCopyBufferSize;
  BaleOutput& out_;
  std::unique_ptr<unsigned char[]> data_;
  std::size_t used_ = 0;
};

void WriteHeaderAndIndex(CopyBuffer& buffer, const std::vector<DataClass*>& table, int32_t dataSize) {
  EncodeHeader(buffer.Reserve(kHeaderSize), {static_cast<int16_t>(table.size()), dataSize});
  buffer.Commit(kHeaderSize);
  for (const DataClass* entry : table) {
    EncodeIndexEntry(buffer.Reserve(kIndexEntrySize), {entry->ID, entry->Offset, entry->Size});
    buffer.Commit(kIndexEntrySize);
  }
}

void PrintRow(RunContext& run, const DataClass& entry) {
  PrintListingRow(run.Out, entry.Size, entry.ID, MakeIdName(entry.GetFilename(), run.Settings).View());
}

// Copies exactly Size bytes of the entry's file, at most one buffer at a
// time. A source that ends early stops the run, once the bytes it did
// deliver are written: the bale file would no longer agree with its index.
void CopySource(RunContext& run, const DataClass& entry, CopyBuffer& buffer) {
  const std::string& filename = entry.GetFilename();
  // What the buffer holds is written before any failure is reported, so
  // that a pipe or a device keeps every byte up to it.
  auto fail = [&](const std::string& message) {
    buffer.Flush();
    throw MessageText(message);
  };
  const std::unique_ptr<InputFile> source = run.Disk.OpenForReading(filename, OpenMode::Binary);
  if (!source) fail("Could not reopen source file " + Quoted(filename));
  CopyInChunks(entry.Size, kCopyBufferSize, [&](int64_t, std::size_t piece) {
    const long got = source->Read(buffer.Reserve(piece), piece);
    if (got < 0) fail("Could not read source file " + Quoted(filename));
    if (got == 0) fail("Source file " + Quoted(filename) + " is shorter than when it was measured");
    buffer.Commit(static_cast<std::size_t>(got));
    return static_cast<std::size_t>(got);
  });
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
    entry->Offset = static_cast<int32_t>(dataSize);
    dataSize += entry->Size;
    if (BaleFileSize(registry.Count, dataSize) > kMaxBaleFileSize) {
      throw MessageText("Bale file would be too large (2 GiB or more)");
    }
  }
  return static_cast<int32_t>(dataSize);
}

void WriteBaleFile(RunContext& run, const char* name) {
  EntryRegistry& registry = run.Registry;
  if (registry.Count == 0) return;

  std::vector<DataClass*> table(static_cast<std::size_t>(registry.Count));
  if (name == nullptr) throw MessageText("Missing output filename");

  // The whole layout is fixed before the bale file is opened, so that a run
  // beyond the format's limits leaves an existing file untouched.
  run.TotalSize = LayOutEntries(registry);
  for (DataClass* entry = registry.Head; entry != nullptr; entry = entry->Next) {
    table[static_cast<std::size_t>(entry->Index)] = entry;
  }

  // Everything the copy needs exists before the output is opened.
  auto memory = std::make_unique<unsigned char[]>(kCopyBufferSize);
  // Entries of equal ID keep their data order, whatever the standard
  // library: the same entries give the same bytes everywhere.
  std::stable_sort(table.begin(), table.end(),
                   [](DataClass* const& a, DataClass* const& b) { return CompareIds(&a, &b) < 0; });
  run.Warn.SharedIds(table, run.Settings);

  OpenedOutput opened = run.Disk.OpenForWriting(name);
  if (opened.Status == OutputStatus::SameAsInput) {
    throw MessageText("Output file " + Quoted(name) + " is one of the input files");
  }
  if (opened.Status != OutputStatus::Opened) throw MessageText("Unable to open output file");
  BaleOutput out(std::move(opened.File), name);
  CopyBuffer buffer(out, std::move(memory));
  WriteHeaderAndIndex(buffer, table, run.TotalSize);
  run.TotalSize += kHeaderSize + kIndexEntrySize * registry.Count;

  const bool listing = !run.Settings.Quiet;
  if (listing) run.Out << kListingHeading;
  // The registry from its Head is data order.
  for (const DataClass* entry = registry.Head; entry != nullptr; entry = entry->Next) {
    if (listing) PrintRow(run, *entry);
    CopySource(run, *entry, buffer);
  }
  buffer.Flush();
  out.Commit();
}

}  // namespace baler
