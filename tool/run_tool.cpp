#include "tool/run_tool.h"

#include <cerrno>
#include <new>
#include <system_error>

#include "dosfs/descriptor_stream.h"
#include "dosfs/process.h"

namespace baler {
namespace {

// Why `out` failed: the host's error code of its first failed write where its buffer
// keeps one.
int FailureOf(const std::ostream& out) {
  const auto* buffer = dynamic_cast<const DescriptorStreamBuffer*>(out.rdbuf());
  const int error = buffer != nullptr ? buffer->FirstError() : 0;
  return error != 0 ? error : EIO;
}

}  // namespace

int RunTool(const std::string& program, const ToolBody& body, const std::vector<std::string>& args, std::ostream& out,
            std::ostream& err) {
  try {
    Reporter report(program, err);
    const int status = body(args, out, report);
    // Output that did not reach standard output is a failure of the run.
    out.flush();
    if (!out) {
      report.Error("write error: " + std::generic_category().message(FailureOf(out)));
      err.flush();
      return report.ErrorExitCode();
    }
    return status;
  } catch (const std::bad_alloc&) {
    out.flush();
    err << "Abnormal program termination\n";
    err.flush();
    return kExitAbnormal;
  }
}

int RunToolOn(int outFd, int errFd, const std::string& program, const ToolBody& body,
              const std::vector<std::string>& args) {
  DescriptorStreamBuffer outBuffer(outFd, BufferingFor(outFd));
  DescriptorStreamBuffer errBuffer(errFd, Buffering::Line);
  std::ostream out(&outBuffer);
  std::ostream err(&errBuffer);
  return RunTool(program, body, args, out, err);
}

int ToolMain(int argc, char** argv, const std::string& program, const ToolBody& body) {
  MakeStandardDescriptorsValid();
  IgnoreFileSizeSignal();
  constexpr int kStandardOutput = 1;  // the descriptors of both hosts' C libraries
  constexpr int kStandardError = 2;
  return RunToolOn(kStandardOutput, kStandardError, program, body, ProgramArguments(argc, argv));
}

}  // namespace baler
