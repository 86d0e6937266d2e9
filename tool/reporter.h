// How a tool speaks to its user on standard error: one line per report, led
// by the program's name, and the count of warnings that --strict turns into
// a failure. What a tool's contract puts on standard output (baler's
// "\nERROR: <message>.\n") stays with that tool.
#ifndef BALER_TOOL_REPORTER_H
#define BALER_TOOL_REPORTER_H

#include <cstddef>
#include <new>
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
  // ("Abnormal program termination", unbale names' count of names); not
  // while a Batch holds lines.
  std::ostream& Stream() const { return err_; }

  // While a Batch lives, the reports are held and written together, a few
  // hundred lines at a time, and the rest when it ends: a burst of many
  // lines (one per shared ID) costs a few writes instead of one a line. The
  // lines and their order stay as they were; nothing else may write to
  // either stream meanwhile, so that where both streams meet the lines
  // stand where they would have. Batches nest.
  class Batch {
   public:
    explicit Batch(Reporter& report) : report_(report) { ++report_.batches_; }
    ~Batch() {
      if (--report_.batches_ == 0) report_.Release();
    }
    Batch(const Batch&) = delete;
    Batch& operator=(const Batch&) = delete;

   private:
    Reporter& report_;
  };

 private:
  static constexpr std::size_t kHeldBytes = 64 * 1024;

  void Line(std::string_view kind, std::string_view text) {
    if (batches_ == 0) {
      err_ << program_ << ": " << kind << text << '\n';
      return;
    }
    try {
      held_.append(program_).append(": ").append(kind).append(text).push_back('\n');
    } catch (const std::bad_alloc&) {
      Release();  // the lines before it, in their place; then this one alone
      err_ << program_ << ": " << kind << text << '\n';
      return;
    }
    if (held_.size() >= kHeldBytes) Release();
  }
  void Release() {
    err_.write(held_.data(), static_cast<std::streamsize>(held_.size()));
    held_.clear();
  }

  std::string program_;
  std::ostream& err_;
  std::size_t warnings_ = 0;
  int errorExitCode_ = kExitError;
  int batches_ = 0;
  std::string held_;  // the lines a Batch holds
};

}  // namespace baler

#endif  // BALER_TOOL_REPORTER_H
