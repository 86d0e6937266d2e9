#include "dosfs/pending_removals.h"

#include <atomic>
#include <cstring>

#include "dosfs/removal_handlers.h"

namespace baler {
namespace {

constexpr int kSlots = 8;
constexpr std::size_t kMaxPath = 4096;  // bytes, the final NUL included

// A slot is taken (Filling) before its path is written and counts (Ready)
// only once the path is whole, so that threads registering at once never
// share a slot and a signal never sees half a path.
enum State : int { kFree, kFilling, kReady };

struct Slot {
  std::atomic<int> Taken{kFree};
  int Folder = -1;
  char Path[kMaxPath] = {};  // the name within Folder, or a host path
};

Slot slots[kSlots];
std::atomic<bool> installed{false};

}  // namespace

int RegisterPendingRemoval(int folder, const std::string& path) {
  if (path.size() >= kMaxPath) return -1;
  if (!installed.exchange(true)) InstallRemovalHandlers();
  for (int i = 0; i < kSlots; ++i) {
    Slot& slot = slots[i];
    int expected = kFree;
    if (!slot.Taken.compare_exchange_strong(expected, kFilling)) continue;
    slot.Folder = folder;
    std::memcpy(slot.Path, path.c_str(), path.size() + 1);
    slot.Taken.store(kReady);
    return i;
  }
  return -1;
}

void ForgetPendingRemoval(int slot) {
  if (slot >= 0 && slot < kSlots) slots[slot].Taken.store(kFree);
}

void RemovePendingFiles() {
  for (Slot& slot : slots) {
    if (slot.Taken.load() == kReady) RemoveHostFile(slot.Folder, slot.Path);
  }
}

}  // namespace baler
