#include "driver/command_line.h"

#include <string_view>

#include "balefile/ascii_case.h"
#include "packer/messages.h"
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

}  // namespace

CommandLine ReadCommandLine(RunContext& run, const std::vector<std::string>& words) {
  CommandLine line;
  for (const std::string& word : words) {
    if (!word.empty() && (word[0] == '-' || word[0] == '/')) {
      ReadOption(run, line, word);
    } else {
      ReadFileName(run, line, word);
    }
  }
  if (!line.DataFile) throw MessageText("No output file specified");
  return line;
}

}  // namespace baler
