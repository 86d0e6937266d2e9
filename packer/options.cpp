#include "packer/options.h"

#include <string>
#include <utility>

#include "balefile/ascii_case.h"
#include "packer/message_text.h"

namespace baler {

void AddSearchPath(RunSettings& settings, std::string_view text) {
  if (settings.SearchPaths.size() >= kMaxSearchPaths)
    throw MessageText(MessageKind::Argument, "Too many paths specified");
  if (text.empty())
    throw MessageText(MessageKind::Argument, "No path specified", "write the path right after -i, as in -iassets");
  std::string path = UpperCased(text);
  if (path.back() != '\\') path += '\\';
  if (path.size() > kMaxSearchPathLength) {
    throw MessageText(MessageKind::Argument, "Path too long",
                      Quoted(text) + " is " + std::to_string(path.size()) +
                          " characters with its final backslash: a search path holds at most " +
                          std::to_string(kMaxSearchPathLength) +
                          "; give it relative to the folder baler runs in, as in -iassets");
  }
  settings.SearchPaths.push_back(std::move(path));
}

// "<from>=<to>": leading "=" are skipped; To starts after any run of "=",
// carriage returns and line feeds and ends at the next of them.
void AddExtensionPair(RunSettings& settings, std::string_view text) {
  if (settings.ExtensionMap.size() >= kMaxExtensionMaps)
    throw MessageText(MessageKind::Argument, "Too many extensions specified");
  const auto isToBreak = [](char c) { return c == '=' || c == '\r' || c == '\n'; };

  std::size_t at = 0;
  while (at < text.size() && text[at] == '=') ++at;
  const std::size_t fromStart = at;
  while (at < text.size() && text[at] != '=') ++at;
  const std::string_view from = text.substr(fromStart, at - fromStart);
  if (from.empty()) throw MessageText(MessageKind::Argument, "No source extension specified");

  while (at < text.size() && isToBreak(text[at])) ++at;
  const std::size_t toStart = at;
  while (at < text.size() && !isToBreak(text[at])) ++at;
  const std::string_view to = text.substr(toStart, at - toStart);
  if (to.empty()) throw MessageText(MessageKind::Argument, "No target extension specified");

  ExtensionPair pair = MakeExtensionPair(from, to);
  if (pair.To.size() > kMaxExtensionLength) throw MessageText(MessageKind::Argument, "Target extension too long");
  settings.ExtensionMap.push_back(std::move(pair));
}

}  // namespace baler
