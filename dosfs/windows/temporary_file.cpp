#include "dosfs/windows/temporary_file.h"

#include <cerrno>
#include <string>
#include <utility>

#include "dosfs/windows/file.h"
#include "dosfs/windows/wide_names.h"

namespace baler {
namespace {

// The identity of the file or folder that `path` names now; unknown where
// there is none. Never fails.
FileIdentity IdentityAt(const std::wstring& path) {
  WindowsHandle handle(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr));
  BY_HANDLE_FILE_INFORMATION info{};
  if (!handle.Valid() || GetFileInformationByHandle(handle.Get(), &info) == 0) return {};
  return IdentityOf(info);
}

// The full path of `path` split into its folder (with its separator; an
// extended-length path's without it, but for a drive's root) and its last
// component; both empty where the system cannot say. An extended-length
// path (\\?\) is full as it stands. Throws std::bad_alloc only.
std::pair<std::wstring, std::wstring> FolderAndName(const std::wstring& path) {
  const bool extended = path.rfind(L"\\\\?\\", 0) == 0;
  std::wstring whole = path;
  if (!extended) {
    wchar_t full[4 * MAX_PATH];
    const DWORD length = GetFullPathNameW(path.c_str(), 4 * MAX_PATH, full, nullptr);
    if (length == 0 || length >= 4 * MAX_PATH) return {};
    whole.assign(full, length);
  }
  const std::size_t cut = whole.find_last_of(L'\\');
  if (cut == std::wstring::npos) return {};
  const bool keep = !extended || whole[cut - 1] == L':';
  return {whole.substr(0, keep ? cut + 1 : cut), whole.substr(cut + 1)};
}

// The place of `target`, its folder cut off after the last separator or
// drive colon.
OwnedOutputPlace PlaceOf(std::wstring target, bool keepsAttributes) {
  OwnedOutputPlace place(new OutputPlace);
  const std::size_t cut = target.find_last_of(L"\\:");
  if (cut != std::wstring::npos) place->Folder = target.substr(0, cut + 1);
  place->Target = std::move(target);
  place->KeepsAttributes = keepsAttributes;
  return place;
}

// The temporary file's Win32 path.
std::wstring PathOf(const OutputPlace& place, const TemporaryName& temporary) {
  return place.Folder + Utf16(temporary.Name());
}

}  // namespace

void OutputPlaceDeleter::operator()(OutputPlace* place) const { delete place; }

OwnedOutputPlace PlaceOfReplacement(const std::wstring& target) { return PlaceOf(target, true); }

OwnedOutputPlace PlaceInFolder(std::wstring target) { return PlaceOf(std::move(target), false); }

namespace host_output {

TemporaryName NameTemporary(const OutputPlace& place) {
  return TemporaryName(Utf8(place.Folder), Utf8(place.Target.substr(place.Folder.size())));
}

// Too long a path to be removed on Ctrl-C: refused before writing.
int UnregisteredError() { return ENAMETOOLONG; }

bool CreateTemporary(OutputPlace& place, const TemporaryName& temporary) {
  place.File =
      WindowsHandle(CreateFileW(PathOf(place, temporary).c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (place.File.Valid()) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool Write(OutputPlace& place, const void* data, std::size_t size) { return WriteAllTo(place.File.Get(), data, size); }

// Sets the file's allocation to `size` bytes (its end of file stays);
// ignored where the volume refuses. True where it was set.
bool Reserve(OutputPlace& place, int64_t size) {
  if (size <= 0) return false;
  const int error = errno;
  FILE_ALLOCATION_INFO allocation{};
  allocation.AllocationSize.QuadPart = size;
  const bool reserved =
      SetFileInformationByHandle(place.File.Get(), FileAllocationInfo, &allocation, sizeof allocation) != 0;
  errno = error;
  return reserved;
}

std::size_t WriteAt(OutputPlace& place, const void* data, std::size_t size, int64_t offset) {
  return WriteAllAt(place.File.Get(), data, size, offset);
}

// Sets the end of file at `size` bytes.
bool Truncate(OutputPlace& place, int64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = size;
  if (SetFileInformationByHandle(place.File.Get(), FileEndOfFileInfo, &end, sizeof end) != 0) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

// Nothing to give: ReplaceFileW keeps what the target has.
bool HandOver(OutputPlace& /*place*/) { return true; }

bool Close(OutputPlace& place) {
  if (place.File.Close()) return true;
  errno = ErrnoOf(GetLastError());
  return false;
}

bool PutInPlace(OutputPlace& place, const TemporaryName& temporary, bool replace) {
  const std::wstring from = PathOf(place, temporary);
  const wchar_t* to = place.Target.c_str();
  bool done;
  if (!replace) {
    done = MoveFileExW(from.c_str(), to, MOVEFILE_WRITE_THROUGH) != 0;
  } else {
    // ReplaceFileW needs a target that exists; a new one is moved into place.
    done = (place.KeepsAttributes &&
            ReplaceFileW(to, from.c_str(), nullptr, REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr) != 0) ||
           MoveFileExW(from.c_str(), to, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
  }
  if (!done) errno = ErrnoOf(GetLastError());
  return done;
}

void Remove(const OutputPlace& place, const TemporaryName& temporary) { DeleteFileW(PathOf(place, temporary).c_str()); }

// A Windows folder lets every file made in it be renamed and removed.
bool KeepsItsNames(OutputPlace& /*place*/) { return false; }

// No file is written in place on this host, so the three that follow are
// never asked more.
bool InPlaceCandidate(const OutputPlace& /*place*/) { return false; }

bool RenameRefused(const OutputPlace& /*place*/) { return false; }

bool TakesNoTemporary(int /*error*/) { return false; }

bool OpenInPlace(OutputPlace& /*place*/) {
  errno = ENOTSUP;
  return false;
}

FileIdentity TargetIdentity(const OutputPlace& place) { return IdentityAt(place.Target); }

// Nothing is written in place: never an open file's identity to tell.
FileIdentity OpenIdentity(const OutputPlace& /*place*/) { return {}; }

// The same name without regard to case, in the same folder.
bool SameNewName(const OutputPlace& a, const OutputPlace& b) {
  const auto [folder, name] = FolderAndName(a.Target);
  const auto [otherFolder, otherName] = FolderAndName(b.Target);
  if (name.empty() || otherName.empty() ||
      CompareStringOrdinal(name.c_str(), static_cast<int>(name.size()), otherName.c_str(),
                           static_cast<int>(otherName.size()), TRUE) != CSTR_EQUAL) {
    return false;
  }
  const FileIdentity here = IdentityAt(folder);
  return here.Known && here == IdentityAt(otherFolder);
}

}  // namespace host_output
}  // namespace baler
