/*
 * Turns the lines of a case file into cases, each a list of steps for a test to carry out.
 * ParseCaseFile splits a line with SplitWords and expands its words with Unescape, but keeps
 * blocks as they were written, so whoever uses a step expands its block.
 */
#include "tests/case_file.h"

#include <cctype>
#include <fstream>
#include <map>
#include <stdexcept>

namespace baler::testing {
namespace {

// Decides which directives take the lines up to "end" as their block; for any other directive the
// next line is read as a directive of its own.
bool IsBlockDirective(const std::string& directive) {
  return directive == "text" || directive == "stdout" || directive == "stdout-all" || directive == "stderr" ||
         directive == "index" || directive == "bytes" || directive == "files";
}

}  // namespace

std::vector<std::string> SplitWords(const std::string& line) {
  std::vector<std::string> words;
  std::size_t at = 0;
  while (true) {
    while (at < line.size() && line[at] == ' ') ++at;
    if (at >= line.size()) return words;
    // Only a quote at the start of a word opens a quoted one: a"b stays one word, while "a"b gives
    // the two words a and b.
    if (line[at] == '"') {
      const std::size_t close = line.find('"', at + 1);
      if (close == std::string::npos) throw std::runtime_error("unclosed quote in: " + line);
      words.push_back(line.substr(at + 1, close - at - 1));
      at = close + 1;
    } else {
      std::size_t end = line.find(' ', at);
      if (end == std::string::npos) end = line.size();
      words.push_back(line.substr(at, end - at));
      at = end;
    }
  }
}

std::string Unescape(const std::string& text) {
  static const std::map<std::string, char> kNamed = {{"CR", '\r'}, {"LF", '\n'},  {"TAB", '\t'}, {"VT", '\v'},
                                                     {"FF", '\f'}, {"NUL", '\0'}, {"^Z", '\x1A'}};
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const std::size_t close = text[i] == '{' ? text.find('}', i) : std::string::npos;
    if (close == std::string::npos) {
      out += text[i];
      continue;
    }
    const std::string token = text.substr(i + 1, close - i - 1);
    auto named = kNamed.find(token);
    if (named != kNamed.end()) {
      out += named->second;
    } else if (token.size() == 3 && token[0] == 'x' && std::isxdigit(static_cast<unsigned char>(token[1])) &&
               std::isxdigit(static_cast<unsigned char>(token[2]))) {
      out += static_cast<char>(std::stoi(token.substr(1), nullptr, 16));
    } else {
      // Only the brace itself is copied and the scan goes on right after it, so "{{CR}" gives a
      // brace and a carriage return.
      out += text[i];
      continue;
    }
    // Stops on the closing brace, which the loop's own step then passes.
    i = close;
  }
  return out;
}

std::vector<Case> ParseCaseFile(const std::string& path) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot read " + path);
  // Without a separator, npos + 1 wraps to 0 and the whole path is the name.
  const std::string file = path.substr(path.find_last_of("/\\") + 1);
  std::vector<Case> cases;
  std::string line;
  int number = 0;
  auto fail = [&](const std::string& what) {
    throw std::runtime_error(file + ":" + std::to_string(number) + ": " + what);
  };
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> words = SplitWords(line);
    const std::string directive = words.front();
    words.erase(words.begin());
    if (directive == "case") {
      if (words.empty()) fail("a case needs a name");
      // The line "case two files" in pack.test gives the name pack_two_files.
      std::string name = file.substr(0, file.find('.'));
      for (const std::string& w : words) name += "_" + w;
      cases.push_back({name, file, number, {}});
      continue;
    }
    if (cases.empty()) fail("directive before the first case");
    // Expanded after the split, so a blank or quote written as {x20} or {x22} does not divide a
    // word.
    for (std::string& w : words) w = Unescape(w);
    CaseStep step{directive, words, "", number};
    if (IsBlockDirective(directive)) {
      bool ended = false;
      // Lines in a block are taken raw: empty ones and those starting with # belong to it, and
      // only a line that is exactly "end" closes it.
      while (std::getline(in, line)) {
        ++number;
        if (line == "end") {
          ended = true;
          break;
        }
        step.Block += line + "\n";
      }
      if (!ended) fail("block without end");
    }
    cases.back().Steps.push_back(std::move(step));
  }
  return cases;
}

}  // namespace baler::testing
