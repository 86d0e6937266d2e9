#include "driver/command_line.h"

#include <optional>
#include <string_view>

#include "balefile/ascii_case.h"
#include "packer/message_text.h"
#include "packer/options.h"
#include "packer/run_context.h"

namespace baler {
namespace {

void ReadOption(RunContext& run, CommandLine& line, const std::string& word) {
  const char letter = word.size() > 1 ? UpperCaseChar(word[1]) : '\0';
  const std::string_view rest = std::string_view(word).substr(word.size() > 1 ? 2 : 1);
  switch (letter) {
    case 'Q':
      line.Quiet = true;
      break;
    case 'S':
      line.RecordPaths = true;
      break;
    case 'I':
      AddSearchPath(run.Settings, rest);
      break;
    case 'E':
      AddExtensionPair(run.Settings, rest);
      break;
    default:
      throw MessageText("Unrecognized option flag");
  }
}

void ReadFileName(RunContext& run, CommandLine& line, const std::string& word) {
  if (line.DataFile) throw MessageText("Unrecognized parameter");
  if (line.ControlFile) {
    line.DataFile = word;
    return;
  }
  line.ControlInput = run.Disk.OpenForReading(word, OpenMode::Text);
  if (!line.ControlInput) throw MessageText("Unable to open input file");
  line.ControlFile = word;
}

// The whole words that a DOS option letter cannot spell: each would be
// "Unrecognized option flag" as an option.
std::optional<Request> LongRequest(const std::string& word) {
  if (word == "--help") return Request::Help;
  if (word == "--version") return Request::Version;
  return std::nullopt;
}

constexpr std::string_view kDepFileOption = "--depfile=";

}  // namespace

CommandLine ReadCommandLine(RunContext& run, const std::vector<std::string>& words) {
  CommandLine line;
  bool optionsEnded = false;
  for (const std::string& word : words) {
    if (optionsEnded || word.empty() || (word[0] != '-' && word[0] != '/')) {
      ReadFileName(run, line, word);
    } else if (word == "--") {
      optionsEnded = true;
    } else if (word.rfind(kDepFileOption, 0) == 0 && word.size() > kDepFileOption.size()) {
      line.DepFile = word.substr(kDepFileOption.size());
    } else if (const std::optional<Request> request = LongRequest(word)) {
      CommandLine asked;
      asked.Asked = *request;
      return asked;
    } else {
      ReadOption(run, line, word);
    }
  }
  if (!line.DataFile) throw MessageText("No output file specified");
  return line;
}

}  // namespace baler
