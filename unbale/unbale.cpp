#include "unbale/unbale.h"

#include <exception>
#include <new>

#include "dosfs/host_disk.h"
#include "packer/message_text.h"
#include "tool/run_tool.h"
#include "unbale/command.h"

namespace baler {
namespace {

constexpr const char* kProgramName = "unbale";

// The line of an error that ends a run. The packer's messages (MessageText)
// come in unbale's style, their first letter in lower case ("Could not find
// source file 'X'" becomes "could not ..."); unbale's own (UnbaleError) and
// the reader's (BaleFileError) as they are. Never fails but for exhausted
// memory.
std::string ErrorLine(const std::exception& error) {
  std::string line = error.what();
  if (dynamic_cast<const MessageText*>(&error) != nullptr && !line.empty() && line[0] >= 'A' && line[0] <= 'Z') {
    line[0] = static_cast<char>(line[0] - 'A' + 'a');
  }
  return line;
}

int Run(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, Reporter& report) {
  const Options options = ReadOptions(args);
  if (options.Help) {
    out << (options.Command != nullptr ? CommandHelp(*options.Command) : UsageText());
    return kExitSuccess;
  }
  const BaleReader bale = OpenBale(disk, options.BaleFile);
  const Context context{options, bale, disk, out, report};
  const int status = options.Command->Run(context);
  return options.Strict && report.Warnings() > 0 ? kExitError : status;
}

}  // namespace

// The one place where unbale's errors become messages.
int RunUnbaleCommand(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, Reporter& report) {
  if (args.size() == 2 && args[1] == "--version") {
    out << "unbale " << BALER_VERSION << "\n";
    return kExitSuccess;
  }
  // The exit code of trouble (a failed standard output too) is the
  // command's: 2 for diff, which, as cmp and diff do, keeps 1 for "they
  // differ".
  if (const CommandRow* command = args.size() > 1 ? CommandNamed(args[1]) : nullptr; command != nullptr) {
    report.SetErrorExitCode(command->Trouble);
  }
  try {
    return Run(args, disk, out, report);
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception& error) {
    report.Error(ErrorLine(error));
  }
  return report.ErrorExitCode();
}

int RunUnbale(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err) {
  return RunTool(
      kProgramName,
      [&](const std::vector<std::string>& words, std::ostream& output, Reporter& report) {
        return RunUnbaleCommand(words, disk, output, report);
      },
      args, out, err);
}

int UnbaleMain(int argc, char** argv) {
  return ToolMain(argc, argv, kProgramName,
                  [](const std::vector<std::string>& args, std::ostream& out, Reporter& report) {
                    HostDisk disk;
                    return RunUnbaleCommand(args, disk, out, report);
                  });
}

}  // namespace baler
