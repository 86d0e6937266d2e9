// What the registry of pending removals needs from the host: a way to be
// told that the process is being ended, and a way to remove a file from
// there. Each host gives them in its removal_handlers.cpp.
#ifndef BALER_DOSFS_REMOVAL_HANDLERS_H
#define BALER_DOSFS_REMOVAL_HANDLERS_H

namespace baler {

// Arranges, once, that RemovePendingFiles runs before the process is ended
// by the host's interruptions. Never fails.
void InstallRemovalHandlers();

// Removes the file `name` (UTF-8) in the folder open as descriptor `folder`
// (POSIX), or at the host path `name` when `folder` is -1. Safe inside a
// signal handler. Never fails; a file that cannot be removed stays.
void RemoveHostFile(int folder, const char* name);

// Removes every file still registered. Safe inside a signal handler.
void RemovePendingFiles();

}  // namespace baler

#endif  // BALER_DOSFS_REMOVAL_HANDLERS_H
