// The Windows form of the pending removals: Ctrl-C, Ctrl-Break and the
// console's close, logoff and shutdown events take the place of the POSIX
// signals. The handler runs on a thread of its own, removes every
// registered file and ends the process with STATUS_CONTROL_C_EXIT.
#include <windows.h>

#include <atomic>
#include <cstring>

#include "dosfs/pending_removals.h"

namespace baler {
namespace {

constexpr int kSlots = 8;
constexpr std::size_t kMaxPath = std::size_t{4} * MAX_PATH;

struct Slot {
  std::atomic<bool> Used{false};
  char Path[kMaxPath] = {};  // UTF-8
};

Slot slots[kSlots];
std::atomic<bool> installed{false};

BOOL WINAPI RemoveAll(DWORD /*event*/) {
  for (Slot& slot : slots) {
    if (!slot.Used.load()) continue;
    wchar_t wide[kMaxPath];
    if (MultiByteToWideChar(CP_UTF8, 0, slot.Path, -1, wide, static_cast<int>(kMaxPath)) > 0) DeleteFileW(wide);
  }
  // Ends as the default handler does on Windows, but for every event: an
  // interrupted run never passes for a finished one.
  ExitProcess(STATUS_CONTROL_C_EXIT);
}

}  // namespace

int RegisterPendingRemoval(const std::string& path) {
  if (path.size() >= kMaxPath) return -1;
  if (!installed.exchange(true)) SetConsoleCtrlHandler(RemoveAll, TRUE);
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    if (slot.Used.load()) continue;
    std::memcpy(slot.Path, path.c_str(), path.size() + 1);
    slot.Used.store(true);
    return i;
  }
  return -1;
}

void ForgetPendingRemoval(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].Used.store(false);
}

}  // namespace baler
