#include "driver/command_line.h"

#include <optional>
#include <string_view>

#include "balefile/ascii_case.h"
#include "packer/message_text.h"
#include "packer/options.h"
#include "packer/run_context.h"
#include "packer/sources_ahead.h"

namespace baler {
namespace {

// A flag whose word goes on after its letter: the rest is ignored.
void NoteIgnoredRest(CommandLine& line, const std::string& word) {
  if (word.size() > 2)
    line.Notes.push_back(Quoted(word) + " is read as " + Quoted(word.substr(0, 2)) + ": each option is its own word");
}

void ReadOption(RunContext& run, CommandLine& line, const std::string& word) {
  const char letter = word.size() > 1 ? UpperCaseChar(word[1]) : '\0';
  const std::string_view rest = std::string_view(word).substr(word.size() > 1 ? 2 : 1);
  switch (letter) {
    case 'Q':
      line.Quiet = true;
      NoteIgnoredRest(line, word);
      break;
    case 'S':
      line.RecordPaths = true;
      NoteIgnoredRest(line, word);
      break;
    case 'I':
      AddSearchPath(run.Settings, rest);
      break;
    case 'E':
      AddExtensionPair(run.Settings, rest);
      break;
    default:
      throw MessageText(MessageKind::Argument, "Unrecognized option flag",
                        Quoted(word) + " is read as an option: file names beginning with '/' or '-' go after '--'");
  }
}

// `afterOptions`: the word stands after "--", where "-" is standard input.
void ReadFileName(RunContext& run, CommandLine& line, const std::string& word, bool afterOptions) {
  if (line.DataFile) {
    throw MessageText(MessageKind::Argument, "Unrecognized parameter",
                      Quoted(word) + " is a third file name: baler takes a control file and a bale file");
  }
  if (line.ControlFile) {
    // A dry run writes nothing, so it takes no data file.
    if (line.Asked == Request::Check)
      throw MessageText(MessageKind::Argument, "Unrecognized parameter", "baler --check takes the control file alone");
    line.DataFile = word;
    return;
  }
  const bool standardInput = afterOptions && word == "-";
  // Its folder holds the sources often, and may be large: listed as the
  // measuring lists folders.
  if (!standardInput) ListFoldersAhead(run.Disk, word, run.Tune);
  OpenedInput input =
      standardInput ? run.Disk.OpenStandardInput(OpenMode::Text) : run.Disk.OpenForReading(word, OpenMode::Text);
  line.ControlInput = std::move(input.File);
  if (!line.ControlInput) {
    throw MessageText(MessageKind::Open, "Unable to open input file", OpenFailure(word, input.Error), input.Error);
  }
  line.ControlFile = word;
}

// The whole words that ask for the help or the version alone: each but "-h"
// is a word that a DOS option letter cannot spell, and "-h" would be
// "Unrecognized option flag" as one.
std::optional<Request> LongRequest(const std::string& word) {
  if (word == "--help" || word == "-h") return Request::Help;
  if (word == "--version") return Request::Version;
  return std::nullopt;
}

// With no file after it, the bare option is not matched and ends in ReadOption, which refuses the
// letter '-'.
constexpr std::string_view kDepFileOption = "--depfile=";

}  // namespace

CommandLine ReadCommandLine(RunContext& run, const std::vector<std::string>& words) {
  CommandLine line;
  bool optionsEnded = false;
  for (const std::string& word : words) {
    if (optionsEnded || word.empty() || (word[0] != '-' && word[0] != '/')) {
      ReadFileName(run, line, word, optionsEnded);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word.rfind(kDepFileOption, 0) == 0 && word.size() > kDepFileOption.size()) {
      line.DepFile = word.substr(kDepFileOption.size());
    } else if (word == "--strict") {
      line.Strict = true;
    } else if (word == "--null") {
      run.Settings.NulSeparated = true;
    } else if (word == "--check") {
      if (line.DataFile)
        throw MessageText(MessageKind::Argument, "Unrecognized parameter",
                          "baler --check takes the control file alone");
      line.Asked = Request::Check;
    } else if (const std::optional<Request> request = LongRequest(word)) {
      CommandLine asked;
      asked.Asked = *request;
      return asked;
    } else {
      ReadOption(run, line, word);
    }
  }
  if (line.Asked == Request::Check) {
    if (!line.ControlFile) throw MessageText(MessageKind::Argument, "No input file specified");
  } else if (!line.DataFile) {
    throw MessageText(MessageKind::Argument, "No output file specified");
  }
  return line;
}

}  // namespace baler
