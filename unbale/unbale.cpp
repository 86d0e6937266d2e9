#include "unbale/unbale.h"

#include <new>

#include "packer/message_text.h"
#include "unbale/command.h"

namespace baler {
namespace {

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
    case Command::Diff:
      return DiffBales;
  }
  return ListEntries;
}

int Run(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err) {
  const Options options = ReadOptions(args);
  if (options.Help) {
    out << (options.HelpOfCommand ? CommandHelp(options.Operation) : UsageText());
    if (!out.flush()) throw UnbaleError("cannot write standard output");
    return kUnbaleSuccess;
  }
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
  if (args.size() == 2 && args[1] == "--version") {
    out << "unbale " << BALER_VERSION << "\n";
    return kUnbaleSuccess;
  }
  // diff, as cmp and diff do, keeps 1 for "they differ" and reports
  // trouble with 2.
  const int trouble = args.size() > 1 && args[1] == "diff" ? kUnbaleTrouble : kUnbaleError;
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
  return trouble;
}

}  // namespace baler
