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
  } catch (const MessageText& error) {  // the packer's, in unbale's style: lower case
    report.Error(InUnbaleStyle(error.Text()));
  } catch (const std::exception& error) {  // UnbaleError, BaleFileError
    report.Error(error.what());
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
