#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "balefile/compute_id.h"
#include "dosfs/chunked_copy.h"
#include "packer/bale_writer.h"
#include "packer/control_file.h"
#include "packer/data_class.h"
#include "packer/run_context.h"
#include "unbale/command.h"

namespace baler {
namespace {

// Every listed file must be packed at the place the packer gives it, with
// the same bytes.
void VerifyAgainstControlFile(const Context& context) {
  const Options& options = context.Given;
  const BaleReader& reader = context.Bale;
  RunContext run(context.Disk, context.Out);
  run.Settings = options.Settings;
  run.Warn.SendTo(context.Report);
  ReadControlFile(run, options.ControlFile->c_str(), true, options.Settings.RecordPaths);
  if (run.Registry.Count != reader.Count()) {
    throw UnbaleError("the bale file holds " + std::to_string(reader.Count()) + " entries, the control file names " +
                      std::to_string(run.Registry.Count));
  }
  LayOutEntries(run.Registry);
  std::vector<char> packed(kChunk);
  std::vector<char> listed(kChunk);
  for (const DataClass* entry = run.Registry.Head; entry != nullptr; entry = entry->Next) {
    const std::string& filename = entry->GetFilename();
    const BaleIndexEntry expected{entry->ID, entry->Offset, entry->Size};
    const EntryRange alike = reader.Find(entry->ID);
    if (std::find(alike.begin(), alike.end(), expected) == alike.end()) {
      throw UnbaleError("'" + filename + "' is not packed where the control file puts it");
    }
    const std::unique_ptr<InputFile> source = context.Disk.OpenForReading(filename, OpenMode::Binary);
    if (!source) throw UnbaleError("cannot open '" + filename + "'");
    CopyInChunks(entry->Size, kChunk, [&](int64_t at, std::size_t piece) {
      std::size_t got = 0;
      while (got < piece) {
        const long n = source->Read(listed.data() + got, piece - got);
        if (n <= 0) throw UnbaleError("'" + filename + "' is shorter than its entry");
        got += static_cast<std::size_t>(n);
      }
      reader.ReadPart(expected, static_cast<int32_t>(at), packed.data(), piece);
      if (std::memcmp(packed.data(), listed.data(), piece) != 0) {
        throw UnbaleError("'" + filename + "' differs from its entry");
      }
      return piece;
    });
    char extra;
    if (source->Read(&extra, 1) > 0) throw UnbaleError("'" + filename + "' is longer than its entry");
  }
  // Every ID that different files share, as baler sees it.
  IndexOrder(run);
}

// Every byte of the data area lies in exactly one entry: the entries in
// data order follow each other without a gap or an overlap.
void CheckTiling(const Context& context) {
  const std::string& name = context.Given.BaleFile;
  int64_t end = 0;
  for (const BaleIndexEntry& entry : DataOrder(context.Bale)) {
    if (entry.Offset > end) {
      throw UnbaleError(name + ": bytes " + std::to_string(end) + " to " + std::to_string(entry.Offset - 1) +
                        " of the data area are in no entry");
    }
    if (entry.Offset < end) {
      throw UnbaleError(name + ": entry " + HexId(entry.ID) + " at offset " + std::to_string(entry.Offset) +
                        " overlaps the entry before it");
    }
    end += entry.Size;
  }
  if (end < context.Bale.DataSize()) {
    throw UnbaleError(name + ": bytes " + std::to_string(end) + " to " + std::to_string(context.Bale.DataSize() - 1) +
                      " of the data area are in no entry");
  }
}

}  // namespace

int VerifyBale(const Context& context) {
  const Options& options = context.Given;
  CheckTiling(context);
  if (options.ControlFile) VerifyAgainstControlFile(context);
  context.Out << options.BaleFile << ": " << context.Bale.Count() << " entries, " << context.Bale.DataSize()
              << " bytes of data: sound";
  if (options.ControlFile) context.Out << ", every file of " << *options.ControlFile << " packed with the same bytes";
  context.Out << "\n";
  return 0;
}

}  // namespace baler
