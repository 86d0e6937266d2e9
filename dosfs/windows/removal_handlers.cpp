// The Windows side of the pending removals: Ctrl-C, Ctrl-Break and the
// console's close, logoff and shutdown events take the place of the POSIX
// signals. The handler runs on a thread of its own, removes every
// registered file and ends the process with STATUS_CONTROL_C_EXIT.
#include <windows.h>

#include "dosfs/removal_handlers.h"

namespace baler {
namespace {

BOOL WINAPI RemoveAll(DWORD /*event*/) {
  RemovePendingFiles();
  // Ends as the default handler does on Windows, but for every event: an
  // interrupted run never passes for a finished one.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

void InstallRemovalHandlers() { SetConsoleCtrlHandler(RemoveAll, TRUE); }

void RemoveHostFile(int /*folder*/, const char* path) {
  static wchar_t wide[4096];  // only ever used by the one handler thread
  if (MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, 4096) > 0) DeleteFileW(wide);
}

}  // namespace baler
