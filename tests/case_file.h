// End-to-end cases written as data: what the folder holds, the command, and
// what must come out, side by side. tests/cases/README.md describes the form.
#ifndef BALER_TESTS_CASE_FILE_H
#define BALER_TESTS_CASE_FILE_H

#include <ostream>
#include <string>
#include <vector>

namespace baler::testing {

struct CaseStep {
  std::string Directive;
  std::vector<std::string> Words;  // after the directive
  std::string Block;               // the lines up to "end", for block directives
  int Line = 0;
};

struct Case {
  std::string Name;  // "<file>/<case name>"
  std::string File;
  int Line = 0;
  std::vector<CaseStep> Steps;
};

// Names the case in test output.
inline void PrintTo(const Case& c, std::ostream* os) { *os << c.Name; }

// Parses one case file; throws std::runtime_error on a malformed line.
std::vector<Case> ParseCaseFile(const std::string& path);

// Splits a line into words at blanks; a word in double quotes may hold
// blanks, and "" is an empty word.
std::vector<std::string> SplitWords(const std::string& line);

// Expands {CR} {LF} {TAB} {VT} {FF} {NUL} {^Z} and {xHH}; any other brace
// stands for itself.
std::string Unescape(const std::string& text);

}  // namespace baler::testing

#endif  // BALER_TESTS_CASE_FILE_H
