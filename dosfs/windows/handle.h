// A Win32 handle as the one host handle owner holds it (see
// dosfs/host_handle.h), the write-all loop on one, and what a Win32 error
// stands for.
#ifndef BALER_DOSFS_WINDOWS_HANDLE_H
#define BALER_DOSFS_WINDOWS_HANDLE_H

#include <windows.h>

#include <cstddef>

#include "dosfs/host_handle.h"

namespace baler {

struct Win32HandleTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  // Closes `handle`; false (GetLastError set) when the close fails.
  static bool Close(HANDLE handle) { return CloseHandle(handle) != 0; }
};

// Owns one Win32 file handle and closes it when it goes away.
using WindowsHandle = HostHandle<Win32HandleTraits>;

// A folder's listing from FindFirstFileExW, which FindClose ends.
struct Win32FindTraits {
  using Type = HANDLE;
  static HANDLE Invalid() { return INVALID_HANDLE_VALUE; }
  static bool Close(HANDLE handle) { return FindClose(handle) != 0; }
};

using WindowsFindHandle = HostHandle<Win32FindTraits>;

// Writes all `size` bytes to `handle` in pieces a DWORD can count. False
// (errno set as ErrnoOf says) when a write fails or moves nothing.
bool WriteAllTo(HANDLE handle, const void* data, std::size_t size);

// Writes all `size` bytes to `handle` at `offset` (WriteFile with the offset
// in an OVERLAPPED: the handle's position is not used), in pieces a DWORD
// can count. Returns how many bytes were written from `offset` on: `size`,
// or fewer when a write failed (errno set as ErrnoOf says).
std::size_t WriteAllAt(HANDLE handle, const void* data, std::size_t size, long long offset);

// The errno value that stands for the Win32 error `error` in messages
// (ENOENT, EEXIST, EACCES, ENOSPC, EISDIR, ENOMEM; EIO for the rest).
int ErrnoOf(DWORD error);

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_HANDLE_H
