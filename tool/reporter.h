// How a tool speaks to its user on standard error: one line per report, led
// by the program's name, and the count of warnings that --strict turns into
// a failure. What a tool's contract puts on standard output (baler's
// "\nERROR: <message>.\n") stays with that tool.
#ifndef BALER_TOOL_REPORTER_H
#define BALER_TOOL_REPORTER_H

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>

#include "tool/exit_codes.h"

namespace baler {

// Used by one thread at a time (the tool's main thread).
class Reporter {
 public:
  // Reports of the program `program` ("baler", "unbale") go to `err`.
  Reporter(std::string program, std::ostream& err) : program_(std::move(program)), err_(err) {}
  Reporter(const Reporter&) = delete;
  Reporter& operator=(const Reporter&) = delete;

  const std::string& Program() const { return program_; }

  // "<program>: <text>": an error, or a report that is neither a warning nor
  // a note. Never fails (a failed error stream is not reported).
  void Error(std::string_view text) { Line("", text); }
  // "<program>: warning: <text>", counted. Never fails.
  void Warning(std::string_view text) {
    Line("warning: ", text);
    ++warnings_;
  }
  // "<program>: note: <text>". Never fails.
  void Note(std::string_view text) { Line("note: ", text); }

  // How many warnings were reported.
  std::size_t Warnings() const { return warnings_; }

  // The exit code of a run that ends in an error: kExitError unless a tool
  // keeps that for an answer (unbale diff: kExitTrouble).
  int ErrorExitCode() const { return errorExitCode_; }
  void SetErrorExitCode(int code) { errorExitCode_ = code; }

  // The error stream itself, for the lines a tool writes without its name
  // ("Abnormal program termination", unbale names' count of names).
  std::ostream& Stream() const { return err_; }

 private:
  void Line(std::string_view kind, std::string_view text) { err_ << program_ << ": " << kind << text << '\n'; }

  std::string program_;
  std::ostream& err_;
  std::size_t warnings_ = 0;
  int errorExitCode_ = kExitError;
};

}  // namespace baler

#endif  // BALER_TOOL_REPORTER_H
