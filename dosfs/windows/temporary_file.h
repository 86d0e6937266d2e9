// The Windows host's part of the one atomic output (dosfs/atomic_output.h):
// the place of an output and how one is made; the primitives are defined
// in temporary_file.cpp. The temporary file is created with CREATE_NEW,
// never through a link. An existing target is replaced by ReplaceFileW
// (which keeps its attributes and security) where the place asks for it,
// else by MoveFileExW; Ctrl-C or Ctrl-Break before Commit removes the
// temporary file (see dosfs/pending_removals.h). No file is written in
// place on this host: an output takes a temporary file or is refused.
#ifndef BALER_DOSFS_WINDOWS_TEMPORARY_FILE_H
#define BALER_DOSFS_WINDOWS_TEMPORARY_FILE_H

#include <string>

#include "dosfs/atomic_output.h"
#include "dosfs/windows/handle.h"

namespace baler {

// Where an output ends: the Win32 name `Target` (full or relative); and
// the output's open temporary file.
struct OutputPlace {
  std::wstring Target;
  std::wstring Folder;  // of `Target`, up to and with its last separator ("" for none)
  // Over an existing target with ReplaceFileW, which keeps the target's
  // attributes and security; otherwise over its directory entry
  // (MoveFileExW with MOVEFILE_REPLACE_EXISTING): a link of that name is
  // replaced, never written through.
  bool KeepsAttributes = false;
  WindowsHandle File;
};

// The place of `target`, replacing an existing file there with ReplaceFileW
// (a new one is moved into place). Never null. Throws std::bad_alloc only.
OwnedOutputPlace PlaceOfReplacement(const std::wstring& target);

// The place of `target` in an output folder, replaced by its directory
// entry. Never null. Throws std::bad_alloc only.
OwnedOutputPlace PlaceInFolder(std::wstring target);

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_TEMPORARY_FILE_H
