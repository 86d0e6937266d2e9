// Reads the argument words: options in any order among the two file names.
#ifndef BALER_DRIVER_COMMAND_LINE_H
#define BALER_DRIVER_COMMAND_LINE_H

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/disk_interface.h"

namespace baler {

struct RunContext;

// What the command line asks for: a run, a dry run that checks the control
// file ("--check"), or only the help or the version (the whole words
// "--help" or "-h", and "--version").
enum class Request { Run, Check, Help, Version };

struct CommandLine {
  Request Asked = Request::Run;
  std::optional<std::string> ControlFile;
  // The control file as the open test opened it; read from there, so that a
  // pipe's data is not lost between the test and the read.
  std::unique_ptr<InputFile> ControlInput;
  std::optional<std::string> DataFile;
  // The whole word "--depfile=FILE": where a run that writes the bale file
  // also writes its dependency file.
  std::optional<std::string> DepFile;
  bool Quiet = false;
  bool RecordPaths = false;
  // "--strict": a warning makes the exit code 1.
  bool Strict = false;
  // Notes on words that were read otherwise than their user may have
  // meant ("-qs" is "-q"), in command-line order.
  std::vector<std::string> Notes;
};

// Reads `words` (the program's name not among them) one at a time. Search
// paths, extension pairs and "--null" go straight into the run's settings;
// the control file is opened once as a test. The word "--" ends the options:
// every later word is a file name, and a control file named "-" after it is
// standard input. A "--help", "-h" or "--version" before it ends the reading
// at once: the result asks for that and holds no file names. "--check" asks
// for a dry run, which takes the control file alone. The whole word
// "--depfile=FILE" (FILE not empty) sets DepFile. Throws a MessageText, with
// a note where it helps, for the first bad word ("Unrecognized option flag",
// "Unrecognized parameter", "Unable to open input file", "No output file
// specified", "No input file specified" for a dry run without a control
// file, or one of the "-i" and "-e" options' messages).
CommandLine ReadCommandLine(RunContext& run, const std::vector<std::string>& words);

}  // namespace baler

#endif  // BALER_DRIVER_COMMAND_LINE_H
