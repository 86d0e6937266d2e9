#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>
#include <vector>

#include "balefile/compute_id.h"
#include "dosfs/chunked_copy.h"
#include "packer/bale_writer.h"
#include "packer/control_file.h"
#include "packer/data_class.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "unbale/command.h"

namespace baler {
namespace {

// A failure already reported on the error stream.
struct Reported {};

// Every listed file must be packed at the place the packer gives it, with
// the same bytes.
void VerifyAgainstControlFile(const Context& context) {
  const Options& options = context.Given;
  const BaleReader& reader = context.Bale;
  RunContext run(context.Disk, context.Out);
  run.Settings = options.Settings;
  run.Warn.SendTo(context.Report);
  try {
    ReadControlFile(run, options.ControlFile->c_str(), true, options.Settings.RecordPaths,
                    OpenControlFile(options, context.Disk));
  } catch (const MessageText& error) {  // a listed file not found or not readable, with the reason
    const int reason = error.HostError();
    if (reason == 0) throw;
    throw MessageText(error.Kind(), error.Text() + ": " + std::generic_category().message(reason), error.Note());
  }
  // A failure that the names may explain: reported, then a note where few
  // of the names (as found) match.
  const auto mismatch = [&](const std::string& text) {
    context.Report.Error(text);
    std::vector<std::string> names;
    for (const DataClass* entry = run.Registry.Head; entry != nullptr; entry = entry->Next) {
      names.push_back(entry->GetFilename());
    }
    HintOtherSettings(context, names);
    throw Reported{};
  };
  if (run.Registry.Count != reader.Count()) {
    mismatch("the bale file holds " + std::to_string(reader.Count()) + " entries, the control file names " +
             std::to_string(run.Registry.Count));
  }
  LayOutEntries(run.Registry);
  std::vector<char> packed(kChunk);
  std::vector<char> listed(kChunk);
  const std::vector<BaleIndexEntry> inDataOrder = DataOrder(reader);
  std::size_t place = 0;
  for (const DataClass* entry = run.Registry.Head; entry != nullptr; entry = entry->Next, ++place) {
    const std::string& filename = entry->GetFilename();
    OpenedInput opened = context.Disk.OpenForReading(filename, OpenMode::Binary);
    if (!opened.File) {
      throw UnbaleError("cannot open '" + filename +
                        "': " + std::generic_category().message(opened.Error != 0 ? opened.Error : ENOENT));
    }
    const std::unique_ptr<InputFile> source = std::move(opened.File);
    // Named by the path it was found at where the disk tells it.
    const std::string shown = "'" + (source->HostPath().empty() ? filename : source->HostPath()) + "'";
    const BaleIndexEntry expected{entry->ID, entry->Offset, entry->Size};
    const EntryRange alike = reader.Find(entry->ID);
    if (std::find(alike.begin(), alike.end(), expected) == alike.end()) {
      // The entry at the file's place, where it has the file's ID, tells by
      // how much the file's length changed.
      const BaleIndexEntry& packedHere = inDataOrder[place];
      if (packedHere.ID == entry->ID && packedHere.Size > entry->Size) {
        throw UnbaleError(shown + " is shorter than its entry: " + std::to_string(packedHere.Size - entry->Size) +
                          " of its " + std::to_string(packedHere.Size) + " bytes are missing");
      }
      if (packedHere.ID == entry->ID && packedHere.Size < entry->Size) {
        throw UnbaleError(shown + " is longer than its entry: " + std::to_string(entry->Size - packedHere.Size) +
                          " bytes more than its " + std::to_string(packedHere.Size));
      }
      mismatch(shown + " is not packed where the control file puts it");
    }
    CopyInChunks(entry->Size, kChunk, [&](int64_t at, std::size_t piece) {
      std::size_t got = 0;
      while (got < piece) {
        const ReadResult read = source->Read(listed.data() + got, piece - got);
        const long n = read.Bytes;
        if (n < 0) throw UnbaleError("cannot read " + shown + ": " + std::generic_category().message(read.Error));
        if (n == 0) {
          const int64_t missing = entry->Size - at - static_cast<int64_t>(got);
          throw UnbaleError(shown + " is shorter than its entry: " + std::to_string(missing) + " of its " +
                            std::to_string(entry->Size) + " bytes are missing");
        }
        got += static_cast<std::size_t>(n);
      }
      reader.ReadPart(expected, static_cast<int32_t>(at), packed.data(), piece);
      if (std::memcmp(packed.data(), listed.data(), piece) != 0) throw UnbaleError(shown + " differs from its entry");
      return piece;
    });
    char extra;
    if (source->Read(&extra, 1).Bytes > 0) {
      const long long size = source->SeekEnd().End;
      throw UnbaleError(shown + " is longer than its entry" +
                        (size > entry->Size ? ": " + std::to_string(size - entry->Size) + " bytes more than its " +
                                                  std::to_string(entry->Size)
                                            : std::string()));
    }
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
  try {
    if (options.ControlFile) VerifyAgainstControlFile(context);
  } catch (const Reported&) {
    return kExitError;
  }
  context.Out << options.BaleFile << ": " << Counted(context.Bale.Count(), "entry", "entries") << ", "
              << context.Bale.DataSize() << (context.Bale.DataSize() == 1 ? " byte" : " bytes") << " of data: sound";
  if (options.ControlFile) {
    context.Out << ", every file "
                << (*options.ControlFile == "-" ? "listed on standard input" : "of " + *options.ControlFile)
                << " packed with the same bytes";
  }
  context.Out << "\n";
  return kExitSuccess;
}

}  // namespace baler
