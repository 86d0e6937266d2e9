/*
 * Gathers the program's arguments into strings, copied from argv on POSIX and converted from the
 * wide command line on Windows.
 */
#include "dosfs/host_process.h"

#ifdef _WIN32
#include <windows.h>
// After windows.h, which it needs:
#include <shellapi.h>

#include "dosfs/windows_file.h"
#endif

namespace baler {

#ifdef _WIN32

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // When the wide split fails or its count differs from argc, argv is used whole, so the two are
  // never mixed.
  if (wide == nullptr || count != argc) {
    if (wide != nullptr) LocalFree(wide);
    return std::vector<std::string>(argv, argv + argc);
  }
  std::vector<std::string> args;
  args.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) args.push_back(Utf8(wide[i]));
  LocalFree(wide);
  return args;
}

#else

std::vector<std::string> ProgramArguments(int argc, char** argv) { return std::vector<std::string>(argv, argv + argc); }

#endif

}  // namespace baler
