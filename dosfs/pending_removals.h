// Files that must not outlive the process if a signal ends it: temporary
// files not yet renamed into place. On SIGINT, SIGTERM, SIGHUP, SIGQUIT or
// SIGPIPE every registered file is removed, then the signal takes its
// default course, so the process still ends as that signal says. A signal
// that was ignored when the process started stays ignored. SIGKILL cannot be
// caught: what it interrupts stays behind under its temporary name.
#ifndef BALER_DOSFS_PENDING_REMOVALS_H
#define BALER_DOSFS_PENDING_REMOVALS_H

#include <string>

namespace baler {

// Registers the file `name` in the folder open as descriptor `folder` (a
// POSIX descriptor, which must stay open until the slot is forgotten), or
// the host path `name` when `folder` is -1, and returns its slot; -1 when
// every slot is taken or `name` has 4096 bytes or more (the file is then not
// removed on a signal, so its maker refuses to make it). A name within a
// folder is short whatever the length of the folder's path. Installs the
// signal handlers on first use. Safe from any thread. Never throws.
int RegisterPendingRemoval(int folder, const std::string& name);

// Forgets the slot: the file was renamed into place or removed. Never throws.
void ForgetPendingRemoval(int slot);

}  // namespace baler

#endif  // BALER_DOSFS_PENDING_REMOVALS_H
