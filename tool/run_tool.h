// The one way a tool runs: its standard streams, its exit codes, exhausted
// memory and the final check of standard output, the same for baler and
// unbale.
#ifndef BALER_TOOL_RUN_TOOL_H
#define BALER_TOOL_RUN_TOOL_H

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "tool/exit_codes.h"
#include "tool/reporter.h"

namespace baler {

// What a tool does: reads `args` (the program's own name first), writes its
// output to `out` and its reports to `report`. Returns the exit code
// (kExitSuccess, kExitError, kExitTrouble); may throw std::bad_alloc.
using ToolBody = std::function<int(const std::vector<std::string>& args, std::ostream& out, Reporter& report)>;

// Runs `body` for the program `program` with a Reporter on `err`. Then
// standard output is flushed: when it failed at any point, "<program>:
// write error: <reason>" goes to `err` and the result is the reporter's
// ErrorExitCode (kExitError unless the body chose another), the
// reason being that of the first write that failed when `out` writes
// through a DescriptorStreamBuffer ("Input/output error" when nothing says
// more). When memory runs out, `out` is flushed, "Abnormal program
// termination" goes to `err` and the result is kExitAbnormal. Throws
// nothing.
int RunTool(const std::string& program, const ToolBody& body, const std::vector<std::string>& args, std::ostream& out,
            std::ostream& err);

// RunTool over the descriptors `outFd` and `errFd`: standard output
// buffered as C's stdio buffers it (by line on a terminal, else by block),
// the error stream by line, so that each report goes out whole. Throws
// nothing.
int RunToolOn(int outFd, int errFd, const std::string& program, const ToolBody& body,
              const std::vector<std::string>& args);

// A tool's main(): makes descriptors 0, 1 and 2 valid (a closed one is
// opened on the null device, so that no file the run opens takes its
// place), ignores SIGXFSZ (so that a write beyond the file-size limit fails
// with EFBIG and is reported), reads the arguments as UTF-8, then RunToolOn
// standard output and standard error. Returns the exit code.
int ToolMain(int argc, char** argv, const std::string& program, const ToolBody& body);

}  // namespace baler

#endif  // BALER_TOOL_RUN_TOOL_H
