#include "driver/command_line.h"

#include <string_view>

#include "dosfs/ascii_case.h"
#include "driver/messages.h"
#include "driver/run_context.h"

namespace baler {
namespace {

std::string StoredExtension(std::string_view text) {
  std::string extension = UpperCased(text);
  if (!extension.empty() && extension[0] == '.') extension.erase(0, 1);
  return extension;
}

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
  if (!run.Disk.OpenForReading(word, OpenMode::Text)) throw MessageText("Unable to open input file");
  line.ControlFile = word;
}

}  // namespace

void AddSearchPath(RunSettings& settings, std::string_view text) {
  if (settings.SearchPaths.size() >= kMaxSearchPaths) throw MessageText("Too many paths specified");
  if (text.empty()) throw MessageText("No path specified");
  std::string path = UpperCased(text);
  if (path.back() != '\\') path += '\\';
  if (path.size() > kMaxSearchPathLength) throw MessageText("Path too long");
  settings.SearchPaths.push_back(std::move(path));
}

// "<from>=<to>": leading "=" are skipped; To starts after any run of "=",
// carriage returns and line feeds and ends at the next of them.
void AddExtensionPair(RunSettings& settings, std::string_view text) {
  if (settings.ExtensionMap.size() >= kMaxExtensionMaps) throw MessageText("Too many extensions specified");
  const auto isToBreak = [](char c) { return c == '=' || c == '\r' || c == '\n'; };

  std::size_t at = 0;
  while (at < text.size() && text[at] == '=') ++at;
  const std::size_t fromStart = at;
  while (at < text.size() && text[at] != '=') ++at;
  const std::string_view from = text.substr(fromStart, at - fromStart);
  if (from.empty()) throw MessageText("No source extension specified");

  while (at < text.size() && isToBreak(text[at])) ++at;
  const std::size_t toStart = at;
  while (at < text.size() && !isToBreak(text[at])) ++at;
  const std::string_view to = text.substr(toStart, at - toStart);
  if (to.empty()) throw MessageText("No target extension specified");

  ExtensionPair pair{StoredExtension(from), StoredExtension(to)};
  if (pair.To.size() > kMaxExtensionLength) throw MessageText("Target extension too long");
  settings.ExtensionMap.push_back(std::move(pair));
}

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
