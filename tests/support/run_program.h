// Runs a program as a user would: in a given folder, with its own argument
// words, capturing standard output and the error stream.
#ifndef BALER_TESTS_SUPPORT_RUN_PROGRAM_H
#define BALER_TESTS_SUPPORT_RUN_PROGRAM_H

#include <string>
#include <vector>

namespace baler::testing {

struct ProgramResult {
  int ExitCode = -1;  // -1 when the program did not exit normally
  std::string Out;
  std::string Err;
};

// Standard input reads the file `input` (a path) where one is given, else
// the null device.
ProgramResult RunProgramIn(const std::string& folder, const std::string& program, const std::vector<std::string>& args,
                           const std::string& input = "");

}  // namespace baler::testing

#endif  // BALER_TESTS_SUPPORT_RUN_PROGRAM_H
