#include "dosfs/pending_removals.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cstring>

namespace baler {
namespace {

constexpr int kSlots = 8;
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

struct Slot {
  std::atomic<bool> Used{false};
  char Path[PATH_MAX] = {};
};

Slot slots[kSlots];
std::atomic<bool> installed{false};

void RemoveAndRaise(int signal) {
  for (Slot& slot : slots) {
    if (slot.Used.load()) unlink(slot.Path);
  }
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);  // delivered when the handler returns, with the default action
}

void InstallOnce() {
  if (installed.exchange(true)) return;
  for (int signal : kSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndRaise;
    sigfillset(&action.sa_mask);  // one cleanup at a time
    sigaction(signal, &action, nullptr);
  }
}

}  // namespace

int RegisterPendingRemoval(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  InstallOnce();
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
