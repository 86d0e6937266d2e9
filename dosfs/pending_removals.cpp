#include "dosfs/pending_removals.h"

#include <atomic>
#include <cstring>

#include "dosfs/removal_handlers.h"

namespace baler {
namespace {

constexpr int kSlots = 8;
constexpr std::size_t kMaxPath = 4096;  // bytes, the final NUL included

struct Slot {
  std::atomic<bool> Used{false};
  char Path[kMaxPath] = {};
};

Slot slots[kSlots];
std::atomic<bool> installed{false};

}  // namespace

int RegisterPendingRemoval(const std::string& path) {
  if (path.size() >= kMaxPath) return -1;
  if (!installed.exchange(true)) InstallRemovalHandlers();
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

void RemovePendingFiles() {
  for (Slot& slot : slots) {
    if (slot.Used.load()) RemoveHostFile(slot.Path);
  }
}

}  // namespace baler
