#include "driver/driver.h"

#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <utility>

#include "dosfs/host_disk.h"
#include "driver/command_line.h"
#include "packer/bale_writer.h"
#include "packer/check.h"
#include "packer/control_file.h"
#include "packer/dependency_file.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "tool/run_tool.h"

namespace baler {
namespace {

// Asks for the usage text; thrown and caught by the driver alone.
struct UsageError : std::exception {
  const char* what() const noexcept override { return "usage"; }
};

constexpr const char* kProgramName = "baler";
constexpr const char* kVersion = BALER_VERSION;
constexpr const char* kBanner = "BALER bale file packer\n";

constexpr const char* kUsage =
    "\n"
    "USAGE:  BALER <controlfile> <datafile>\n"
    "\n"
    "  <controlfile>        : list of filenames to pack\n"
    "  <datafile>           : output data filename\n"
    "  Options\n"
    "    -q               : quiet operation\n"
    "    -i<path>         : alternate to find files\n"
    "    -e<ext1>=<ext2>  : changes file extensions from <ext1> to <ext2>\n"
    "    -s               : record paths in ID\n";

// The error line on standard output, the packer's contract; its note, if
// any, on the error stream.
void PrintError(std::ostream& out, Reporter& report, const MessageText& message) {
  out << "\nERROR: " << message.Text() << ".\n";
  if (!message.Note().empty()) {
    out.flush();  // the note follows its error where both streams meet
    report.Note(message.Note());
  }
}

// What the run's warnings came to, one line after them.
void PrintWarningSummary(Reporter& report, const RunContext& run) {
  const std::string summary = run.Warn.Summary();
  if (!summary.empty()) report.Error(summary);
}

// One failure that a dry run found, with its note, on the error stream.
void PrintFailure(Reporter& report, const MessageText& message) {
  report.Error("error: " + message.Text());
  if (!message.Note().empty()) report.Note(message.Note());
}

// Checks the control file; 0 when a run would not fail, else 1.
int RunCheck(RunContext& run, CommandLine& line, Reporter& report) {
  const CheckResult result =
      CheckControlFile(run, line.ControlFile->c_str(), line.Quiet, line.RecordPaths, std::move(line.ControlInput),
                       [&](const MessageText& failure) { PrintFailure(report, failure); });
  PrintWarningSummary(report, run);
  run.Out << "Checked '" << *line.ControlFile << "': " << Counted(result.Names, "name", "names") << ", "
          << Counted(result.Failures, "error", "errors") << ", " << Counted(report.Warnings(), "warning", "warnings")
          << "\n";
  return result.Failures == 0 ? kExitSuccess : kExitError;
}

void PrintSummary(const RunContext& run, const std::string& dataFile) {
  if (run.Registry.Count == 0) {
    run.Out << "No files to pack: bale file '" << dataFile << "' not written\n";
  } else {
    run.Out << "Created bale file '" << dataFile << "'\n";
  }
  run.Out << "Embedded objects = " << run.Registry.Count << "\n"
          << "Total file size = " << run.TotalSize << "\n";
}

}  // namespace

int RunBaler(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, Reporter& report,
             std::size_t readers) {
  RunContext run(disk, out);
  run.Tune.Readers = readers;
  run.Warn.SendTo(report);
  const std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  // Reading the command line prints nothing, so it is read before the
  // banner: a version request prints its one line alone. A word it refuses
  // is reported at the argument level below, as if it were read there.
  std::optional<CommandLine> line;
  std::optional<MessageText> refused;
  if (!words.empty()) {
    try {
      line = ReadCommandLine(run, words);
    } catch (const MessageText& message) {
      refused = message;
    }
  }
  if (line && line->Asked == Request::Version) {
    out << "baler " << kVersion << "\n";
    return kExitSuccess;
  }

  out << kBanner;
  try {  // usage level
    if (words.empty()) throw UsageError();
    try {  // argument level
      if (refused) throw MessageText(*refused);
      if (line->Asked == Request::Help) {
        out << kUsage;
        return kExitSuccess;
      }
      for (const std::string& note : line->Notes) report.Note(note);
      if (line->Asked == Request::Check) return RunCheck(run, *line, report);
      try {  // run level
        std::string controlFound = line->ControlInput->HostPath();
        if (controlFound.empty()) controlFound = *line->ControlFile;
        run.RecordFoundPaths = line->DepFile.has_value();
        ReadControlFile(run, line->ControlFile->c_str(), line->Quiet, line->RecordPaths, std::move(line->ControlInput));
        WriteBaleFile(run, line->DataFile->c_str());
        if (line->DepFile && run.Registry.Count > 0) {
          WriteDependencyFile(run, *line->DepFile, *line->DataFile, std::move(controlFound));
        }
        PrintSummary(run, *line->DataFile);
      } catch (const MessageText& message) {
        PrintError(out, report, message);
        PrintWarningSummary(report, run);
        return kExitError;
      }
      PrintWarningSummary(report, run);
    } catch (const MessageText& message) {
      PrintError(out, report, message);
      throw UsageError();
    }
  } catch (const UsageError&) {
    out << kUsage;
    return kExitError;
  }
  return kExitSuccess;
}

int RunProgram(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, std::ostream& err,
               std::size_t readers) {
  return RunTool(
      kProgramName,
      [&](const std::vector<std::string>& words, std::ostream& output, Reporter& report) {
        return RunBaler(words, disk, output, report, readers);
      },
      args, out, err);
}

int BalerMain(int argc, char** argv) {
  return ToolMain(argc, argv, kProgramName,
                  [](const std::vector<std::string>& args, std::ostream& out, Reporter& report) {
                    HostDisk disk;
                    return RunBaler(args, disk, out, report);
                  });
}

}  // namespace baler
