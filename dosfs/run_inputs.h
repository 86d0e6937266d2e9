// The files a run reads, by identity, on every host: each disk records here
// the files it opened for reading, and refuses to write over any of them
// under any name, case or link (OutputStatus::SameAsInput,
// TargetKind::Input).
#ifndef BALER_DOSFS_RUN_INPUTS_H
#define BALER_DOSFS_RUN_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <unordered_set>

#include "dosfs/disk_interface.h"

namespace baler {

class RunInputs {
 public:
  // Records `identity`; one not Known is not recorded. Throws std::bad_alloc
  // when memory runs out.
  void Add(const FileIdentity& identity) {
    if (identity.Known) identities_.insert(identity);
  }
  // Whether a file of this identity was recorded; never for one not Known.
  // Never fails.
  bool Contains(const FileIdentity& identity) const { return identity.Known && identities_.count(identity) != 0; }

 private:
  struct Hash {
    std::size_t operator()(const FileIdentity& identity) const {
      return static_cast<std::size_t>(identity.Inode * 0x9E3779B97F4A7C15u ^ identity.Device);
    }
  };
  std::unordered_set<FileIdentity, Hash> identities_;
};

}  // namespace baler

#endif  // BALER_DOSFS_RUN_INPUTS_H
