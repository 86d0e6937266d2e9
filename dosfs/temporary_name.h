// The name a file is written under beside its target until it takes the
// target's place, on every host, and its registration for removal: the
// name is registered (see dosfs/pending_removals.h) before the host creates
// the file, so that no signal or Ctrl-C between the two can leave it
// behind.
#ifndef BALER_DOSFS_TEMPORARY_NAME_H
#define BALER_DOSFS_TEMPORARY_NAME_H

#include <string>
#include <string_view>

namespace baler {

class TemporaryName {
 public:
  // The next temporary name for `last`, the last component of the target's
  // name, in the folder `folder` (a host path ending in the host's
  // separator, or "" for the current folder): ".<last>.<pid>-<n>.tmp", with
  // "baler" for a `last` longer than 200 bytes, so that the name stays
  // within what a folder takes; n counts up for the whole process, on any
  // thread. Registers it for removal (not when every slot of the registry
  // is taken: see RegisterPendingRemoval): with `handle`, a POSIX descriptor
  // of the folder that stays open while the name is registered, the name
  // within it, so that a path of any length is removed; else the folder and
  // name as a host path. Throws std::bad_alloc when memory runs out.
  TemporaryName(std::string_view folder, std::string_view last, int handle = -1);
  // Forgets the registration, if it is still held.
  ~TemporaryName() { Forget(); }
  TemporaryName(TemporaryName&& other) noexcept;
  TemporaryName& operator=(TemporaryName&&) = delete;
  TemporaryName(const TemporaryName&) = delete;
  TemporaryName& operator=(const TemporaryName&) = delete;

  // The name inside the folder.
  const std::string& Name() const { return name_; }
  // The folder and the name.
  const std::string& Path() const { return path_; }
  // Whether the name is registered for removal now.
  bool Registered() const { return slot_ >= 0; }
  // Forgets the registration: the file was put in place, removed, or never
  // made. Never fails.
  void Forget();

 private:
  std::string name_;
  std::string path_;
  int slot_;
};

}  // namespace baler

#endif  // BALER_DOSFS_TEMPORARY_NAME_H
