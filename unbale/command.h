// What the commands of unbale share: the command line's options, the one
// error type, and the operations, one function each.
#ifndef BALER_UNBALE_COMMAND_H
#define BALER_UNBALE_COMMAND_H

#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "balefile/bale_reader.h"
#include "dosfs/disk_interface.h"
#include "packer/run_settings.h"

namespace baler {

// Every failure of unbale's own; what() is the line printed after "unbale: ".
class UnbaleError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

enum class Command { List, Verify, Find, Extract, Names };

struct Options {
  Command Operation = Command::List;
  std::string CommandName;
  std::string BaleFile;
  std::vector<std::string> Names;    // find
  std::vector<std::string> Sources;  // names
  bool Bare = false;                 // names: also names without an extension
  bool Control = false;              // names: write a control file
  std::optional<std::string> ControlFile;
  std::string Directory = ".";
  bool Force = false;
  RunSettings Settings;
};

// The words after the program's name. Throws UnbaleError for a missing or
// unknown command, an unknown option, a missing value, an unexpected word,
// find without a NAME or names without a SOURCE, and MessageText for a
// refused "-i" or "-e".
Options ReadOptions(const std::vector<std::string>& args);

// Everything a command works with.
struct Context {
  const Options& Given;
  const BaleReader& Bale;
  DiskInterface& Disk;
  std::ostream& Out;
  std::ostream& Err;
};

// The operations. Each returns the exit code (0, or 1 where it reports a
// failure itself on Err) and throws UnbaleError, MessageText or
// BaleFileError for a failure that ends it.
int ListEntries(const Context& context);
int VerifyBale(const Context& context);
int FindNames(const Context& context);
int ExtractEntries(const Context& context);
int RecoverNames(const Context& context);

// The bale file `name`, opened through `disk` and checked. Throws
// BaleFileError ("<name>: cannot open: ...", "<name>: not a regular file",
// or what the reader finds wrong).
BaleReader OpenBale(DiskInterface& disk, const std::string& name);

// The ID name of every ID that a name of the control file hashes to, the
// control file read as the packer reads it; empty without -n. Throws
// UnbaleError when it cannot be opened, MessageText when a read fails.
std::map<int32_t, std::string> IdNamesOf(const Options& options, DiskInterface& disk);

// The entries in the order of the data area.
std::vector<BaleIndexEntry> DataOrder(const BaleReader& reader);

// The chunk in which entries are read, compared and written.
inline constexpr std::size_t kChunk = std::size_t{64} * 1024;

}  // namespace baler

#endif  // BALER_UNBALE_COMMAND_H
