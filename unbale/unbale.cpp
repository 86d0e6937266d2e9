#include "unbale/unbale.h"

#include <new>

#include "packer/messages.h"
#include "unbale/command.h"

namespace baler {
namespace {

constexpr const char* kUsage =
    "usage: unbale list FILE [-n CONTROLFILE] [-e<ext1>=<ext2>]... [-s]\n"
    "       unbale verify FILE [-n CONTROLFILE] [-i<path>]... [-e<ext1>=<ext2>]... [-s]\n"
    "       unbale find FILE NAME... [-e<ext1>=<ext2>]... [-s]\n"
    "       unbale extract FILE [-d DIR] [-n CONTROLFILE] [-e<ext1>=<ext2>]... [-s] [-f]\n"
    "       unbale names FILE SOURCE... [--bare] [--control] [-e<ext1>=<ext2>]...\n"
    "\n"
    "  list     the index in file order; with -n, the entries in data order with\n"
    "           the ID names of the control file's names\n"
    "  verify   checks the layout; with -n, also that every listed file is packed\n"
    "           with the same bytes\n"
    "  find     the entries that each NAME hashes to\n"
    "  extract  writes every entry into DIR (default: the current folder), under\n"
    "           its ID name where the control file gives one, else as IIIIIIII.bin;\n"
    "           an existing file is overwritten only with -f\n"
    "  names    the names of entries found in the SOURCE files (programs, scripts,\n"
    "           lists), tried with and without -s; --bare also tries names without\n"
    "           an extension; --control writes them as a control file for -n\n"
    "  -e, -s and -i work as they do for baler.\n";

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
  }
  return ListEntries;
}

int Run(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err) {
  const Options options = ReadOptions(args);
  const BaleReader bale = OpenBale(disk, options.BaleFile);
  return OperationOf(options.Operation)(Context{options, bale, disk, out, err});
}

}  // namespace

// The one edge where errors become messages.
int RunUnbale(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err) {
  if (args.size() == 2 && (args[1] == "--help" || args[1] == "-h")) {
    out << kUsage;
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
