#include "balefile/bale_writer.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "balefile/format.h"
#include "driver/messages.h"
#include "driver/run_context.h"
#include "entries/data_class.h"
#include "entries/id_name.h"

namespace baler {
namespace {

void PutLittleEndian(unsigned char* at, uint32_t value, int width) {
  for (int i = 0; i < width; ++i) at[i] = static_cast<unsigned char>(value >> (8 * i));
}

std::string Quoted(const std::string& name) { return "'" + name + "'"; }

class BaleOutput {
 public:
  BaleOutput(std::unique_ptr<OutputFile> file, const char* name) : file_(std::move(file)), name_(name) {}

  void Write(const void* data, std::size_t size) {
    if (!file_->Write(data, size)) Fail();
  }
  void Close() {
    if (!file_->Close()) Fail();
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
  explicit CopyBuffer(BaleOutput& out) : out_(out), data_(std::make_unique<unsigned char[]>(kCopyBufferSize)) {}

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
  unsigned char* header = buffer.Reserve(kHeaderSize);
  PutLittleEndian(header, static_cast<uint32_t>(table.size()), 2);
  PutLittleEndian(header + 2, static_cast<uint32_t>(dataSize), 4);
  buffer.Commit(kHeaderSize);
  for (const DataClass* entry : table) {
    unsigned char* row = buffer.Reserve(kIndexEntrySize);
    PutLittleEndian(row, static_cast<uint32_t>(entry->ID), 4);
    PutLittleEndian(row + 4, static_cast<uint32_t>(entry->Offset), 4);
    PutLittleEndian(row + 8, static_cast<uint32_t>(entry->Size), 4);
    buffer.Commit(kIndexEntrySize);
  }
}

void PrintRow(RunContext& run, const DataClass& entry) {
  const IdName idName = MakeIdName(entry, run.Settings);
  char row[48];
  const int length = std::snprintf(row, sizeof row, "%-8ld [%08lX] ", static_cast<long>(entry.Size),
                                   static_cast<unsigned long>(static_cast<uint32_t>(entry.ID)));
  run.Out.write(row, length);
  run.Out << idName.View() << '\n';
}

// Copies exactly Size bytes of the entry's file, at most one buffer at a
// time. A source that ends early stops the run, once the bytes it did
// deliver are written: the bale file would no longer agree with its index.
void CopySource(RunContext& run, const DataClass& entry, CopyBuffer& buffer) {
  const std::string& filename = entry.GetFilename();
  const std::unique_ptr<InputFile> source = run.Disk.OpenForReading(filename, OpenMode::Binary);
  if (!source) throw MessageText("Could not reopen source file " + Quoted(filename));
  auto fail = [&](const std::string& message) {
    buffer.Flush();
    throw MessageText(message);
  };
  int32_t remaining = entry.Size;
  while (remaining > 0) {
    const std::size_t piece = static_cast<std::size_t>(std::min<int32_t>(remaining, kCopyBufferSize));
    const long got = source->Read(buffer.Reserve(piece), piece);
    if (got < 0) fail("Could not read source file " + Quoted(filename));
    if (got == 0) fail("Source file " + Quoted(filename) + " is shorter than when it was measured");
    buffer.Commit(static_cast<std::size_t>(got));
    remaining -= static_cast<int32_t>(got);
  }
}

}  // namespace

int CompareIds(DataClass* const* first, DataClass* const* second) {
  const int32_t a = (*first)->ID;
  const int32_t b = (*second)->ID;
  return (a > b) - (a < b);
}

void WriteBaleFile(RunContext& run, const char* name) {
  EntryRegistry& registry = run.Registry;
  if (registry.Count == 0) return;

  std::vector<DataClass*> table(static_cast<std::size_t>(registry.Count));
  if (name == nullptr) throw MessageText("Missing output filename");

  // The whole layout is fixed before the bale file is opened, so that a run
  // beyond the format's limits leaves an existing file untouched.
  int64_t dataSize = 0;
  int16_t index = 0;
  for (DataClass* entry = registry.Head; entry != nullptr; entry = entry->Next, ++index) {
    table[static_cast<std::size_t>(index)] = entry;
    entry->Index = index;
    entry->Offset = static_cast<int32_t>(dataSize);
    dataSize += entry->Size;
    if (BaleFileSize(registry.Count, dataSize) > kMaxBaleFileSize) {
      throw MessageText("Bale file would be too large (2 GiB or more)");
    }
  }
  run.TotalSize = static_cast<int32_t>(dataSize);

  OpenedOutput opened = run.Disk.OpenForWriting(name);
  if (opened.Status == OutputStatus::SameAsInput) {
    throw MessageText("Output file " + Quoted(name) + " is one of the input files");
  }
  if (opened.Status != OutputStatus::Opened) throw MessageText("Unable to open output file");
  BaleOutput out(std::move(opened.File), name);

  std::sort(table.begin(), table.end(),
            [](DataClass* const& a, DataClass* const& b) { return CompareIds(&a, &b) < 0; });

  CopyBuffer buffer(out);
  WriteHeaderAndIndex(buffer, table, run.TotalSize);
  run.TotalSize += kHeaderSize + kIndexEntrySize * registry.Count;

  const bool listing = !run.Settings.Quiet;
  if (listing) {
    run.Out << "size      CRC       Filename\n"
               "------    --------  -------------------------\n";
  }
  // The registry from its Head is data order.
  for (const DataClass* entry = registry.Head; entry != nullptr; entry = entry->Next) {
    if (listing) PrintRow(run, *entry);
    CopySource(run, *entry, buffer);
  }
  buffer.Flush();
  out.Close();
}

}  // namespace baler
