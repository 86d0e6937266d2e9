// What the commands of unbale share: the table of commands and options, the
// command line's options, the one error type, and the operations, one
// function each.
#ifndef BALER_UNBALE_COMMAND_H
#define BALER_UNBALE_COMMAND_H

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "balefile/bale_reader.h"
#include "dosfs/disk_interface.h"
#include "packer/message_text.h"
#include "packer/run_settings.h"
#include "tool/exit_codes.h"
#include "tool/reporter.h"

namespace baler {

// Every failure of unbale's own; what() is the error line it reports.
class UnbaleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class ListFormat { Text, Tsv, Json };

struct CommandRow;

struct Options {
  const CommandRow* Command = nullptr;  // the command's row (null only for "unbale --help")
  std::string BaleFile;
  std::string OtherBale;             // diff: the second bale file
  std::vector<std::string> Names;    // find, extract, cat: entries by name
  std::vector<int32_t> Ids;          // extract, cat: entries by ID (--id)
  std::vector<int> Entries;          // extract, cat: entries by place in data order (--entry)
  bool AsListed = false;             // extract --as-listed: names as the control file spells them
  bool Help = false;                 // --help or -h: print the help (of Command, else the whole usage)
  std::vector<std::string> Sources;  // names
  bool Bare = false;                 // names: also names without an extension
  bool Control = false;              // names: write a control file
  std::optional<std::string> ControlFile;
  std::string Directory = ".";
  bool Force = false;   // extract -f: replace existing files
  bool Keep = false;    // extract -k: skip existing files
  bool Quiet = false;   // extract -q: no line per file
  bool Strict = false;  // --strict: a warning makes the exit code 1
  ListFormat Format = ListFormat::Text;
  RunSettings Settings;
};

struct Context;

// The table of unbale's commands and options (unbale/options.cpp). A command
// is one row of the command table: what the dispatcher runs, what its help
// shows, which options it takes and how its words are read all come from
// it. An option is one row of the option table: its names, its value, its
// help and what it sets. Each option belongs to one family, and a command
// takes the families its row names, besides those every command takes.
enum OptionFamily : unsigned {
  kEveryCommand = 0,         // --strict, --help
  kControlFile = 1U << 0,    // -n: names by a control file
  kFormat = 1U << 1,         // --format
  kSelection = 1U << 2,      // --id, --entry: entries by ID and by place
  kExtraction = 1U << 3,     // how extract writes: -d, --as-listed, -f, -k, -q
  kScanning = 1U << 4,       // how names scans: --bare, --control
  kLookup = 1U << 5,         // -i, -s: names looked up as baler looks them up
  kExtensionPairs = 1U << 6  // -e
};

// The words besides options: the bale files first, then the rest.
struct CommandWords {
  int BaleFiles = 1;  // 1, or 2 (diff)
  // Where each later word goes (Names, Sources), or null where there is none
  // to take ("unexpected word").
  std::vector<std::string> Options::*Rest = nullptr;
  // What the synopsis calls a later word ("NAME"), where at least one must
  // come ("find needs at least one NAME"), else null.
  const char* AtLeastOne = nullptr;
};

struct CommandRow {
  const char* Name = nullptr;
  int (*Run)(const Context&) = nullptr;  // the operation (see below)
  const char* Synopsis = nullptr;        // after "unbale ", continuation lines indented for "usage: unbale "
  unsigned Takes = 0;                    // OptionFamily bits
  CommandWords Words{};
  // The command's rules between its words and options, once they are read;
  // throws UnbaleError for a breach. Or null.
  void (*Check)(const Options&) = nullptr;
  int Trouble = kExitError;       // the exit code of an error (kExitTrouble for diff, whose 1 says "they differ")
  const char* Summary = nullptr;  // indented by two, the text from column 11
};

enum class OptionValue { None, Required, Attached };  // Attached: "-iPATH" only, and may be empty

struct OptionRow {
  const char* Long;  // or null
  char Short;        // or 0
  OptionValue Value;
  OptionFamily Family;
  const char* Shown;  // as the help shows it
  const char* Help;
  // Takes the option with its value ("" for none) into `options`. Throws
  // UnbaleError for a value it refuses.
  void (*Apply)(Options& options, const std::string& value);
};

// The rows, in the order the usage and the help show them. Never fail.
std::span<const CommandRow> CommandTable();
std::span<const OptionRow> OptionTable();

// The row of the command `name`, or null. Never fails.
const CommandRow* CommandNamed(std::string_view name);

// Whether `command` takes `option`. Never fails.
inline bool Takes(const CommandRow& command, const OptionRow& option) {
  return option.Family == kEveryCommand || (command.Takes & option.Family) != 0;
}

// The words after the program's name, read as getopt_long reads them (see
// unbale/options.cpp) by the command's row. Throws UnbaleError for a missing
// or unknown command, an unknown option (the message names the command's
// options), a missing or malformed value, an unexpected word, too few words
// (find without a NAME, names without a SOURCE, diff without two bale
// files), a breach of the command's rules (cat without one entry, options
// that exclude each other), or a refused "-i" or "-e". With --help or -h it
// returns at once with Help set.
Options ReadOptions(const std::vector<std::string>& args);

// The whole usage text (unbale --help). Never fails.
std::string UsageText();

// The help of one command: its synopsis, what it does and its options (unbale
// CMD --help). Never fails.
std::string CommandHelp(const CommandRow& command);

// Everything a command works with.
struct Context {
  const Options& Given;
  const BaleReader& Bale;
  DiskInterface& Disk;
  std::ostream& Out;
  // Errors, warnings (counted for --strict) and notes, on standard error.
  Reporter& Report;
};

// When none or fewer than half of `names` (as given: the NAMEs or the
// control file's) hash to an entry of the bale file, a note says how many
// do where the other -s setting, or the run without its -e pairs, would
// match more: "0 of 7,961 names match an entry; packed with -s? 7,961 of
// 7,961 names match with -s"; where none of several names matches under
// any of them, it says that. Throws what TakeName throws.
void HintOtherSettings(const Context& context, const std::vector<std::string>& names);

// The operations. Each returns the exit code (0, or 1 where it reports a
// failure itself through Report) and throws UnbaleError, MessageText or
// BaleFileError for a failure that ends it.
int ListEntries(const Context& context);
int VerifyBale(const Context& context);
int FindNames(const Context& context);
int ExtractEntries(const Context& context);
int RecoverNames(const Context& context);
int CatEntry(const Context& context);
// Returns 0 when both bale files hold the same entries, 1 when they differ.
int DiffBales(const Context& context);

// The bale file `name`, opened through `disk` and checked. Throws
// BaleFileError ("<name>: cannot open: ...", "<name>: not a regular file",
// or what the reader finds wrong).
BaleReader OpenBale(DiskInterface& disk, const std::string& name);

// A name as the packer takes it.
struct TakenName {
  std::string Given;   // as written
  std::string IdName;  // of the name as found
  int32_t ID = 0;
};

// The name as the packer takes it (SourceName: upper-cased, looked up along
// the search paths of `settings`), with its ID name and ID (KeyOf). Throws
// what the disk throws (std::bad_alloc).
TakenName TakeName(const std::string& name, const RunSettings& settings, DiskInterface& disk);

// The control file of -n as messages name it: "control file 'NAME'", or
// "standard input" for "-".
std::string ControlFileShown(const Options& options);

// Opens the control file of -n in text mode: standard input for "-". Throws
// UnbaleError "cannot open control file 'NAME': REASON" (or "cannot open
// standard input: REASON").
std::unique_ptr<InputFile> OpenControlFile(const Options& options, DiskInterface& disk);

// Every name of the control file (-n) in its order, read as the packer reads
// it; empty without -n. Throws UnbaleError when it cannot be opened or read
// ("cannot read control file 'NAME': REASON").
std::vector<TakenName> ReadControlNames(const Options& options, DiskInterface& disk);

// The ID name of every ID that a name of the control file hashes to (the
// first such name); empty without -n. Throws as ReadControlNames.
std::map<int32_t, std::string> IdNamesOf(const Options& options, DiskInterface& disk);

// The entries in the order of the data area: by offset, an empty entry
// before the one that starts where it stands (entries alike in both, in
// index order). Never fails but for exhausted memory.
std::vector<BaleIndexEntry> DataOrder(const BaleReader& reader);
// The same order as places in the index: element k is the index position of
// the entry at place k in data order.
std::vector<std::size_t> DataOrderOfIndex(const BaleReader& reader);

// The heading of find's rows and of list's without -n: the ID, the offset
// and the size, each column wide enough for any value, then `last` (ruled
// by `rule` dashes).
std::string IndexHeading(std::string_view last, std::size_t rule);
// One such row without its last column: "[IIIIIIII]  offset  size  ".
std::string IndexRow(const BaleIndexEntry& entry);

struct NamedEntry {
  BaleIndexEntry Entry;
  int Position = 0;                 // in data order
  const TakenName* Name = nullptr;  // the control file's, or null
};

// The entries in data order, each with its name of `names` (the control
// file's, in its order). When the control file lines up with the entries
// (as many names as entries, and the names in reverse order having the IDs
// of the entries in data order, as the packer lays them out) each entry
// gets the name at its place, so names of one ID keep their own bytes.
// Otherwise each entry gets the first name of its ID, and a warning says
// how many entries have none. Never fails but for exhausted memory.
std::vector<NamedEntry> NameEntries(const Context& context, const std::vector<TakenName>& names);

// The entries that the command's NAMEs (`given`, taken as the packer takes
// them), `ids` (--id) and `places` (--entry) select, in data order, each
// named: by the NAME that selected it, else by `control` as NameEntries
// names it. Every entry when nothing is selected. Throws UnbaleError "no
// entry for 'NAME' (ID IIIIIIII)", "no entry with ID IIIIIIII" or "no entry
// N: FILE holds M entries (--entry 0 to M-1)" for one that selects none.
std::vector<NamedEntry> SelectEntries(const Context& context, const std::vector<TakenName>& control,
                                      const std::vector<TakenName>& given, const std::vector<int32_t>& ids,
                                      const std::vector<int>& places);

// The places of `entries` as a message lists them: "3, 17, 25" (the first
// ten, then ", ..."). Never fails but for exhausted memory.
std::string PlacesOf(const std::vector<NamedEntry>& entries);

// `text` as a JSON string. Bytes that form UTF-8 pass as they are; a byte
// that does not becomes U+FFFD. Never fails but for exhausted memory.
std::string JsonString(std::string_view text);

// The chunk in which entries are read, compared and written.
inline constexpr std::size_t kChunk = std::size_t{64} * 1024;

}  // namespace baler

#endif  // BALER_UNBALE_COMMAND_H
