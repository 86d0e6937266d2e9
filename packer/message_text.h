// How the packer's failures travel to the tool that reports them: a message
// text, without its final period, and where the text alone leaves the user
// guessing, a note that says why (the name as given, the system's reason,
// what was tried), and the kind of failure, for code that tells failures
// apart. It is the packer library's one error type; nothing else
// is caught, so exhausted memory (std::bad_alloc) passes every level.
#ifndef BALER_PACKER_MESSAGE_TEXT_H
#define BALER_PACKER_MESSAGE_TEXT_H

#include <cstddef>
#include <exception>
#include <string>
#include <string_view>
#include <utility>

namespace baler {

// What went wrong, for code that reacts to the kind of failure rather than
// its text.
enum class MessageKind {
  Argument,        // a word or value refused: an unknown option, an -i or -e
                   // value, a file name missing or one too many, an output
                   // that is one of the inputs
  Open,            // a file cannot be found or opened
  Read,            // a read or seek failed, or a source shrank
  Write,           // an output cannot be written or put in place
  TooLarge,        // a source or the bale file of 2 GiB or more
  TooManySources,  // more names than a bale file holds entries
};

class MessageText : public std::exception {
 public:
  MessageText(MessageKind kind, std::string text, std::string note = {}, int hostError = 0)
      : kind_(kind), text_(std::move(text)), note_(std::move(note)), hostError_(hostError) {}
  MessageKind Kind() const { return kind_; }
  const std::string& Text() const { return text_; }
  // Empty where the text says it all.
  const std::string& Note() const { return note_; }
  // The Error of the disk call that failed (an open, a read or a seek of
  // an input), where one did and gave a reason; else 0. For a tool that
  // words the system's reason itself.
  int HostError() const { return hostError_; }
  const char* what() const noexcept override { return text_.c_str(); }

 private:
  MessageKind kind_;
  std::string text_;
  std::string note_;
  int hostError_;
};

// A name as messages show it: between single quotes.
inline std::string Quoted(std::string_view name) { return std::string("'").append(name).append("'"); }

// Why an open failed, as the system words `error` (a disk call's Error), except
// that EINVAL from a disk's binary open, which takes regular files only,
// reads "not a regular file" (and 0, from a disk that did not say,
// "cannot be opened"). Never fails.
std::string ReasonText(int error);

// Why a read failed, as the system words `error` (a disk call's Error; 0, from
// a disk that did not say, reads as EIO would). Never fails.
std::string ReadReason(int error);

// `count` in decimal with its thousands separated by commas ("1,712").
// Never fails.
std::string WithThousands(std::size_t count);

// `count` as WithThousands writes it, a space and the noun it counts, `one`
// for 1 and `many` for any other count ("1 entry", "1,712 entries"). Never
// fails.
std::string Counted(std::size_t count, std::string_view one, std::string_view many);

// "'<name>': <reason>", the note of a failed open. Never fails.
inline std::string OpenFailure(const std::string& name, int error) { return Quoted(name) + ": " + ReasonText(error); }

// The note of an output that could not be opened: that another run is
// writing it in place (kWrittenInPlaceByAnother), else as OpenFailure.
// Never fails.
std::string OutputOpenFailure(const std::string& name, int error);

// The note of a failed write or commit of an output: "'<name>': <the
// system's reason>", empty where the output gave no reason (`error` 0).
// Never fails.
std::string WriteFailure(const std::string& name, int error);

// The note of an output written under its own name (OutputFile::InPlace).
// Never fails.
inline std::string InPlaceNote(const std::string& name) {
  return Quoted(name) +
         ": the folder takes no temporary file, so the file is written in place; a failed run leaves it incomplete";
}

}  // namespace baler

#endif  // BALER_PACKER_MESSAGE_TEXT_H
