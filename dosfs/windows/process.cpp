// The process on Windows (see dosfs/process.h).
#include "dosfs/process.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>
// After windows.h, which it needs:
#include <shellapi.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "dosfs/windows/wide_names.h"

namespace baler {

// Nothing to do: Windows sends no signal when a file grows too large, the write itself fails.
void IgnoreFileSizeSignal() {}

// A closed descriptor from 0 to 2 would be handed to the next file opened, which would then
// receive the program's messages. NUL takes the place instead, and often gets the very number
// wanted, so there is nothing to duplicate.
void MakeStandardDescriptorsValid() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (_get_osfhandle(fd) != -1) continue;
    const int null = _open("NUL", fd == 0 ? _O_RDONLY : _O_WRONLY);
    if (null >= 0 && null != fd) {
      _dup2(null, fd);
      _close(null);
    }
  }
  // Binary mode keeps "\n" from being written as "\r\n".
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

std::vector<std::string> ProgramArguments(int argc, char** argv) {
  int count = 0;
  wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
  // When the two ways of splitting the command line disagree on the count, argv is used as it
  // came.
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

unsigned long ProcessId() { return GetCurrentProcessId(); }

std::string AbsoluteHostPath(std::string_view name) {
  const std::wstring wide = WideName(name);
  if (wide.empty()) return std::string(name);  // empty, or not UTF-8
  std::error_code error;
  const std::filesystem::path absolute = std::filesystem::absolute(std::filesystem::path(wide), error);
  // "." and ".." are resolved in the text: "a/../b.txt" under "C:\work" gives "C:\work\b.txt".
  return error ? std::string(name) : Utf8(absolute.lexically_normal().wstring());
}

}  // namespace baler
