// The Windows form of RunProgramIn: CreateProcessW with both output pipes
// drained at once (one of them on a thread of its own), so that a program
// that fills one pipe while the test reads the other never stalls. The
// bytes are kept as they come: no line ending is changed.
#include <windows.h>

#include <stdexcept>
#include <string>
#include <thread>

#include "dosfs/windows/wide_names.h"
#include "tests/support/run_program.h"

namespace baler::testing {
namespace {

class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(HANDLE handle) : handle_(handle) {}
  ~OwnedHandle() { Reset(); }
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;

  HANDLE Get() const { return handle_; }
  HANDLE* Out() { return &handle_; }
  void Reset() {
    if (handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

// Quotes one argument so that the C runtime's parser gives it back as it is.
void AppendQuoted(std::wstring& line, const std::wstring& arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring::npos) {
    line += arg;
    return;
  }
  line += L'"';
  std::size_t backslashes = 0;
  for (const wchar_t c : arg) {
    if (c == L'\\') {
      ++backslashes;
      continue;
    }
    // Backslashes before a quote are doubled, and the quote escaped.
    line.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
    backslashes = 0;
    line += c;
  }
  line.append(2 * backslashes, L'\\');
  line += L'"';
}

void Drain(HANDLE pipe, std::string& sink) {
  char buffer[8192];
  DWORD got = 0;
  while (ReadFile(pipe, buffer, sizeof buffer, &got, nullptr) && got > 0) sink.append(buffer, got);
}

}  // namespace

ProgramResult RunProgramIn(const std::string& folder, const std::string& program, const std::vector<std::string>& args,
                           const std::string& input) {
  SECURITY_ATTRIBUTES inherit{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
  OwnedHandle outRead, outWrite, errRead, errWrite;
  if (!CreatePipe(outRead.Out(), outWrite.Out(), &inherit, 0) ||
      !CreatePipe(errRead.Out(), errWrite.Out(), &inherit, 0)) {
    throw std::runtime_error("CreatePipe failed");
  }
  // Only the child's ends are inherited.
  SetHandleInformation(outRead.Get(), HANDLE_FLAG_INHERIT, 0);
  SetHandleInformation(errRead.Get(), HANDLE_FLAG_INHERIT, 0);
  const std::wstring inputName = input.empty() ? std::wstring(L"NUL") : WideName(input);
  OwnedHandle standardInput(CreateFileW(inputName.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                        OPEN_EXISTING, 0, nullptr));
  if (standardInput.Get() == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot open " + input);

  const std::wstring programName = WideName(program);
  wchar_t full[MAX_PATH * 4];
  const DWORD fullLength = GetFullPathNameW(programName.c_str(), MAX_PATH * 4, full, nullptr);
  if (fullLength == 0 || fullLength >= MAX_PATH * 4) throw std::runtime_error("bad program path " + program);
  std::wstring line;
  AppendQuoted(line, full);
  for (const std::string& arg : args) {
    line += L' ';
    AppendQuoted(line, Utf16(arg));
  }
  const std::wstring directory = WideName(folder);

  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  startup.dwFlags = STARTF_USESTDHANDLES;
  startup.hStdInput = standardInput.Get();
  startup.hStdOutput = outWrite.Get();
  startup.hStdError = errWrite.Get();
  PROCESS_INFORMATION process{};
  // Under wine a process start now and then fails while the machine is
  // busy (the wineserver is slow to answer); such a start is tried again a
  // few times before the test gives up, with the last error in its message.
  // Only the start is repeated: once the program runs, its result stands.
  constexpr int kStarts = 5;
  DWORD error = 0;
  for (int start = 1;; ++start) {
    if (CreateProcessW(full, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, directory.c_str(),
                       &startup, &process)) {
      break;
    }
    error = GetLastError();
    if (start == kStarts) {
      throw std::runtime_error("CreateProcessW failed for " + program + " (error " + std::to_string(error) + ", " +
                               std::to_string(kStarts) + " tries)");
    }
    Sleep(200 * start);
  }
  OwnedHandle processHandle(process.hProcess);
  OwnedHandle threadHandle(process.hThread);
  // The child holds its own copies now: ours must go, or the pipes never end.
  outWrite.Reset();
  errWrite.Reset();
  standardInput.Reset();

  ProgramResult result;
  std::thread errors([&] { Drain(errRead.Get(), result.Err); });
  Drain(outRead.Get(), result.Out);
  errors.join();
  WaitForSingleObject(processHandle.Get(), INFINITE);
  DWORD code = 0;
  if (GetExitCodeProcess(processHandle.Get(), &code)) result.ExitCode = static_cast<int>(code);
  return result;
}

}  // namespace baler::testing
