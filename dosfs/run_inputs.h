// The files a run reads, by identity, on every host: each disk records here
// the files it opened for reading, and refuses to write over any of them
// under any name, case or link (OutputStatus::SameAsInput,
// TargetKind::Input).
#ifndef BALER_DOSFS_RUN_INPUTS_H
#define BALER_DOSFS_RUN_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "dosfs/disk_interface.h"

namespace baler {

// An open-addressed table of identities: one allocation for all of them, so
// that recording the 16,000 sources of a run costs a probe each, not a
// node and now and then a rehash.
class RunInputs {
 public:
  // Makes room for `more` identities besides those recorded, so that
  // recording them moves nothing. Throws std::bad_alloc when memory runs
  // out.
  void Reserve(std::size_t more) {
    if (count_ + more > capacity_) Grow(count_ + more);
  }
  // Records `identity`; one not Known is not recorded. Throws std::bad_alloc
  // when memory runs out.
  void Add(const FileIdentity& identity) {
    if (!identity.Known) return;
    if (IsEmpty(identity)) {
      zero_ = true;
      return;
    }
    if (count_ >= capacity_) Grow(count_ + 1);
    Slot& slot = slots_[IndexOf(identity)];
    if (IsEmpty(slot)) {
      slot = {identity.Device, identity.Inode};
      ++count_;
    }
  }
  // Whether a file of this identity was recorded; never for one not Known.
  // Never fails.
  bool Contains(const FileIdentity& identity) const {
    if (!identity.Known) return false;
    if (IsEmpty(identity)) return zero_;
    return count_ > 0 && !IsEmpty(slots_[IndexOf(identity)]);
  }

 private:
  struct Slot {
    uint64_t Device;
    uint64_t Inode;
  };
  // Device and inode 0 mark an empty slot; a file of that identity is
  // recorded apart.
  template <class Identity>
  static bool IsEmpty(const Identity& identity) {
    return identity.Device == 0 && identity.Inode == 0;
  }
  static std::size_t HashOf(uint64_t device, uint64_t inode) {
    return static_cast<std::size_t>((inode * 0x9E3779B97F4A7C15u ^ device) * 0xC2B2AE3D27D4EB4Fu >> 17);
  }
  // The slot that holds `identity`, or the empty one it would take; there
  // is one, the slots being at most three quarters full.
  std::size_t IndexOf(const FileIdentity& identity) const {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t at = HashOf(identity.Device, identity.Inode) & mask;; at = (at + 1) & mask) {
      const Slot& slot = slots_[at];
      if (IsEmpty(slot) || (slot.Device == identity.Device && slot.Inode == identity.Inode)) return at;
    }
  }
  // Room for `count` identities at most three quarters full.
  void Grow(std::size_t count) {
    std::size_t size = 16;
    while (size / 4 * 3 < count) size *= 2;
    std::vector<Slot> old(size, Slot{0, 0});
    old.swap(slots_);
    capacity_ = size / 4 * 3;
    count_ = 0;
    for (const Slot& slot : old) {
      if (!IsEmpty(slot)) Add({slot.Device, slot.Inode, true});
    }
  }

  std::vector<Slot> slots_;
  std::size_t capacity_ = 0;  // how many the slots hold before they grow
  std::size_t count_ = 0;
  bool zero_ = false;  // the identity of device and inode 0 was recorded
};

}  // namespace baler

#endif  // BALER_DOSFS_RUN_INPUTS_H
