#include "unbale/unbale.h"

#include <new>

#include "packer/message_text.h"
#include "unbale/command.h"

namespace baler {
namespace {

constexpr const char* kUsage =
    "usage: unbale list FILE [-n CONTROLFILE] [--format=text|tsv|json] [-i<path>]... [-e<ext1>=<ext2>]... [-s]\n"
    "       unbale verify FILE [-n CONTROLFILE] [-i<path>]... [-e<ext1>=<ext2>]... [-s]\n"
    "       unbale find FILE NAME... [-i<path>]... [-e<ext1>=<ext2>]... [-s]\n"
    "       unbale extract FILE [NAME...] [--id IIIIIIII]... [-d DIR] [-n CONTROLFILE]\n"
    "                      [-i<path>]... [-e<ext1>=<ext2>]... [-s] [-f | -k] [-q]\n"
    "       unbale cat FILE NAME|--id IIIIIIII [-i<path>]... [-e<ext1>=<ext2>]... [-s]\n"
    "       unbale names FILE SOURCE... [--bare] [--control] [-e<ext1>=<ext2>]...\n"
    "       unbale --help | --version\n"
    "\n"
    "  list     the index in file order; with -n, the entries in data order with\n"
    "           the ID names of the control file's names; tsv and json are for\n"
    "           scripts (see the manual page)\n"
    "  verify   checks the layout and that the entries fill the data area; with\n"
    "           -n, also that every listed file is packed with the same bytes,\n"
    "           warning of every ID that different files share\n"
    "  find     the entries that each NAME hashes to\n"
    "  extract  writes every entry, or those that the NAMEs and IDs select, into\n"
    "           DIR (default: the current folder), under its ID name where a NAME\n"
    "           or the control file gives one (with -s, in the ID name's folders\n"
    "           under DIR), else as IIIIIIII.BIN; an existing file is replaced\n"
    "           only with -f and skipped with -k; -q prints no line per file\n"
    "  cat      writes the bytes of one entry to standard output\n"
    "  names    the names of entries found in the SOURCE files (programs, scripts,\n"
    "           lists), tried with and without -s; --bare also tries names without\n"
    "           an extension; --control writes them as a control file for -n\n"
    "  -e, -s and -i work as they do for baler; every command takes --strict\n"
    "  (a warning makes the exit code 1) and -- (every later word is a name).\n";

using Operation = int (*)(const Context&);

Operation OperationOf(Command command) {
  switch (command) {
    case Command::List:
      return ListEntries;
    case Command::Verify:
      return VerifyBale;
    case Command::Find:
      return FindNames;
    case Command::Extract:
      return ExtractEntries;
    case Command::Names:
      return RecoverNames;
    case Command::Cat:
      return CatEntry;
  }
  return ListEntries;
}

int Run(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err) {
  const Options options = ReadOptions(args);
  const BaleReader bale = OpenBale(disk, options.BaleFile);
  const Context context{options, bale, disk, out, err};
  int status = OperationOf(options.Operation)(context);
  if (options.Strict && context.Warnings > 0) status = kUnbaleError;
  if (!out.flush()) throw UnbaleError("cannot write standard output");
  return status;
}

}  // namespace

void Context::Warn(const std::string& text) const {
  Err << "unbale: warning: " << text << "\n";
  ++Warnings;
}

// The one edge where errors become messages.
int RunUnbale(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err) {
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    out << kUsage;
    return kUnbaleSuccess;
  }
  if (args.size() == 2 && args[1] == "--version") {
    out << "unbale " << BALER_VERSION << "\n";
    return kUnbaleSuccess;
  }
  try {
    return Run(args, disk, out, err);
  } catch (const std::bad_alloc&) {
    out.flush();
    err << "Abnormal program termination\n";
    err.flush();
    return kUnbaleAbnormal;
  } catch (const std::exception& error) {  // UnbaleError, MessageText, BaleFileError
    err << "unbale: " << error.what() << "\n";
  }
  return kUnbaleError;
}

}  // namespace baler
