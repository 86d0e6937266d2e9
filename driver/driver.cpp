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

// A command line that baler does not take: the usage text follows the
// error line of its first bad word (no line where no word was given). The
// driver's one error type, thrown and caught by the driver alone.
class UsageError : public std::exception {
 public:
  UsageError() = default;
  explicit UsageError(MessageText refusal) : refusal_(std::move(refusal)) {}
  // Null where no word was given.
  const MessageText* Refusal() const { return refusal_ ? &*refusal_ : nullptr; }
  const char* what() const noexcept override { return refusal_ ? refusal_->what() : "usage"; }

 private:
  std::optional<MessageText> refusal_;
};

constexpr const char* kProgramName = "baler";
constexpr const char* kVersion = BALER_VERSION;
constexpr const char* kBanner = "BALER bale file packer\n";

// The files and the options of the first days, as the usage text after an
// error shows them and the help begins its list of options.
constexpr const char* kFilesAndOptions =
    "  <controlfile>        : list of filenames to pack\n"
    "  <datafile>           : output data filename\n"
    "  Options\n"
    "    -q               : quiet operation\n"
    "    -i<path>         : alternate to find files\n"
    "    -e<ext1>=<ext2>  : changes file extensions from <ext1> to <ext2>\n"
    "    -s               : record paths in ID\n";

// What follows an error of the command line: the usage text as the
// format's users know it.
constexpr const char* kUsageHead =
    "\n"
    "USAGE:  BALER <controlfile> <datafile>\n"
    "\n";

// What "--help" and "-h" show: every option, one line each.
constexpr const char* kHelpHead =
    "\n"
    "usage: baler [options] [--] <controlfile> <datafile>\n"
    "       baler --check [options] [--] <controlfile>\n"
    "       baler --help | -h | --version\n"
    "\n";
constexpr const char* kHelpMore =
    "    --check          : checks the control file and writes nothing\n"
    "    --depfile=FILE   : also writes a Make rule of the run's inputs to FILE\n"
    "    --strict         : a warning makes the exit code 1\n"
    "    --null           : the control file's names are separated by NUL bytes\n"
    "    --help, -h       : this help\n"
    "    --version        : the version\n"
    "    --               : every later word is a file name ('-': standard input)\n";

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

// `status` as "--strict" makes it: kExitError once a warning was given, with
// a note that says so.
int Strictly(const CommandLine& line, Reporter& report, int status) {
  if (!line.Strict || report.Warnings() == 0 || status != kExitSuccess) return status;
  report.Note("--strict: exit code 1 for " + Counted(report.Warnings(), "warning", "warnings"));
  return kExitError;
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

// The one place where baler's errors become its lines: the error line
// "ERROR: <text>." on standard output, as the packer's contract has it, and
// its note, if any, on the error stream; then, after a refused command line
// (UsageError), the usage text, else the summary of the run's warnings.
// Returns kExitError.
int ErrorExit(const std::exception& error, RunContext& run, Reporter& report) {
  const auto* usage = dynamic_cast<const UsageError*>(&error);
  const MessageText* message = usage != nullptr ? usage->Refusal() : dynamic_cast<const MessageText*>(&error);
  if (message != nullptr) {
    run.Out << "\nERROR: " << message->Text() << ".\n";
    if (!message->Note().empty()) {
      run.Out.flush();  // the note follows its error where both streams meet
      report.Note(message->Note());
    }
  }
  if (usage != nullptr) {
    run.Out << kUsageHead << kFilesAndOptions;
  } else {
    PrintWarningSummary(report, run);
  }
  return kExitError;
}

// What the command line asks for, once it is read: the help, a dry run, or
// a run that writes the bale file (and its dependency file). Returns the
// exit code; throws MessageText.
int RunCommandLine(RunContext& run, CommandLine& line, Reporter& report) {
  if (line.Asked == Request::Help) {
    run.Out << kHelpHead << kFilesAndOptions << kHelpMore;
    return kExitSuccess;
  }
  for (const std::string& note : line.Notes) report.Note(note);
  if (line.Asked == Request::Check) return Strictly(line, report, RunCheck(run, line, report));
  std::optional<DependencyFile> dependencies;
  if (line.DepFile) {
    std::string controlFound = line.ControlInput->HostPath();
    if (controlFound.empty()) controlFound = *line.ControlFile;
    // Standard input is no file the dependency file can name.
    if (*line.ControlFile == "-") controlFound.clear();
    dependencies.emplace(*line.DepFile, *line.DataFile, std::move(controlFound), line.ControlInput->Identity());
  }
  run.RecordFoundPaths = line.DepFile.has_value();
  ReadControlFile(run, line.ControlFile->c_str(), line.Quiet, line.RecordPaths, std::move(line.ControlInput));
  WriteBaleFile(run, line.DataFile->c_str(), dependencies ? &*dependencies : nullptr);
  PrintSummary(run, *line.DataFile);
  PrintWarningSummary(report, run);
  return Strictly(line, report, kExitSuccess);
}

}  // namespace

int RunBaler(const std::vector<std::string>& args, DiskInterface& disk, std::ostream& out, Reporter& report,
             std::size_t readers) {
  RunContext run(disk, out);
  run.Tune.Readers = readers;
  // The reference opens nothing ahead either.
  if (readers == 0) run.Tune.MeasuringThreads = 0;
  run.Warn.SendTo(report);
  const std::vector<std::string> words(args.begin() + (args.empty() ? 0 : 1), args.end());
  // Reading the command line prints nothing, so it is read before the
  // banner: a version request prints its one line alone. A word it refuses
  // is reported after the banner.
  std::optional<CommandLine> line;
  UsageError refused;  // what a command line that was not read reports
  if (!words.empty()) {
    try {
      line = ReadCommandLine(run, words);
    } catch (const MessageText& message) {
      refused = UsageError(message);
    }
  }
  if (line && line->Asked == Request::Version) {
    out << "baler " << kVersion << "\n";
    return kExitSuccess;
  }

  out << kBanner;
  try {
    if (!line) throw refused;
    return RunCommandLine(run, *line, report);
  } catch (const UsageError& error) {
    return ErrorExit(error, run, report);
  } catch (const MessageText& error) {
    return ErrorExit(error, run, report);
  }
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
