#include "dosfs/windows/listing.h"

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <new>

#include "balefile/ascii_case.h"
#include "dosfs/device_names.h"
#include "dosfs/name_walk.h"
#include "dosfs/windows/handle.h"
#include "dosfs/windows/wide_names.h"

namespace baler {
namespace {

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Where the component that starts at `from` ends: at the next separator or
// the end.
std::size_t EndOfComponent(std::string_view name, std::size_t from) {
  while (from < name.size() && !IsDosSeparator(name[from])) ++from;
  return from;
}

// The root of the full path `full`: "C:\" or "\\server\share\".
std::wstring RootOf(const std::wstring& full) {
  if (full.size() >= 2 && full[0] == L'\\' && full[1] == L'\\') {
    const std::size_t server = full.find(L'\\', 2);
    if (server == std::wstring::npos) return full + L'\\';
    const std::size_t share = full.find(L'\\', server + 1);
    return share == std::wstring::npos ? full + L'\\' : full.substr(0, share + 1);
  }
  if (full.size() >= 2 && full[1] == L':') return full.substr(0, 2) + L'\\';
  return full;
}

// What a Win32 call that fills a buffer of characters gives, grown until it
// fits; empty where the call fails.
template <class Call>
std::wstring Filled(Call call) {
  std::wstring text(MAX_PATH, L'\0');
  for (;;) {
    const DWORD length = call(static_cast<DWORD>(text.size()), text.data());
    if (length == 0) return {};
    if (length < text.size()) {
      text.resize(length);
      return text;
    }
    text.resize(length + 1);
  }
}

// A listing that fails because no such folder is there, or it is no folder.
bool NoSuchFolder(DWORD error) {
  return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND || error == ERROR_DIRECTORY ||
         error == ERROR_INVALID_NAME || error == ERROR_BAD_NETPATH || error == ERROR_BAD_NET_NAME;
}

}  // namespace

WindowsNameStart StartOf(std::string_view name) {
  WindowsNameStart start;
  start.Rest = name;
  const std::size_t last = name.find_last_of("\\/");
  const std::string_view leaf = last == std::string_view::npos ? name : name.substr(last + 1);
  // \\?\ and \\.\ are the system's own forms; a device is the system's.
  const bool systemForm = name.size() >= 3 && IsDosSeparator(name[0]) && IsDosSeparator(name[1]) &&
                          (name[2] == '?' || name[2] == '.') && (name.size() == 3 || IsDosSeparator(name[3]));
  if (systemForm || !DeviceNameOf(leaf).empty()) {
    start.AsItStands = true;
    return start;
  }
  std::size_t rest = 0;
  if (name.size() >= 2 && IsDosSeparator(name[0]) && IsDosSeparator(name[1])) {
    const std::size_t server = EndOfComponent(name, 2);
    const std::size_t share = server < name.size() ? EndOfComponent(name, server + 1) : server;
    if (server == 2 || share <= server + 1) {
      start.AsItStands = true;  // no share to start from: the system's answer
      return start;
    }
    rest = share;
  } else if (name.size() >= 2 && name[1] == ':' && IsLetter(name[0])) {
    rest = 2;
  }
  // A colon anywhere else (a stream, or no name at all) is the system's.
  if (name.find(':', rest) != std::string_view::npos) {
    start.AsItStands = true;
    return start;
  }
  start.Prefix = name.substr(0, rest);
  start.Rest = name.substr(rest);
  return start;
}

std::wstring ExtendedPath(const std::wstring& absolute) {
  if (absolute.rfind(L"\\\\?\\", 0) == 0 || absolute.rfind(L"\\\\.\\", 0) == 0) return absolute;
  if (absolute.rfind(L"\\\\", 0) == 0) return L"\\\\?\\UNC\\" + absolute.substr(2);
  return L"\\\\?\\" + absolute;
}

bool WindowsListing::Place(const WindowsNameStart& start) {
  std::wstring folder;
  if (start.Prefix.empty()) {
    folder = Filled([](DWORD size, wchar_t* text) { return GetCurrentDirectoryW(size, text); });
  } else if (start.Prefix.size() == 2) {
    // "C:" alone is that drive's current folder.
    const std::wstring drive = WideName(start.Prefix);
    folder =
        Filled([&drive](DWORD size, wchar_t* text) { return GetFullPathNameW(drive.c_str(), size, text, nullptr); });
  } else {
    folder = WideName(start.Prefix) + L'\\';
  }
  if (folder.empty()) {
    errno = ErrnoOf(GetLastError());
    return false;
  }
  root_ = RootOf(folder);
  while (folder.size() > root_.size() && folder.back() == L'\\') folder.pop_back();
  start_ = std::move(folder);
  return true;
}

std::wstring WindowsListing::Absolute(std::string_view path) const {
  const bool fromRoot = !path.empty() && path[0] == '/';
  std::wstring full = fromRoot ? root_ : start_;
  const std::size_t floor = root_.size();
  for (std::size_t at = fromRoot ? 1 : 0; at < path.size();) {
    const std::size_t end = std::min(path.find('/', at), path.size());
    const std::string_view component = path.substr(at, end - at);
    at = end + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (full.size() > floor) full.resize(std::max(full.rfind(L'\\'), floor));
      continue;
    }
    if (full.back() != L'\\') full += L'\\';
    full += Utf16(component);
  }
  return full;
}

const WindowsListing::Listing& WindowsListing::Get(const std::wstring& absolute) {
  const auto known = listings_.find(absolute);
  if (known != listings_.end()) return known->second;
  Listing listing;
  std::wstring pattern = ExtendedPath(absolute);
  if (pattern.back() != L'\\') pattern += L'\\';
  pattern += L'*';
  WIN32_FIND_DATAW found{};
  const WindowsFindHandle find(FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch,
                                                nullptr, FIND_FIRST_EX_LARGE_FETCH));
  if (!find.Valid()) {
    const DWORD error = GetLastError();
    if (error == ERROR_NOT_ENOUGH_MEMORY || error == ERROR_OUTOFMEMORY) throw std::bad_alloc();
    // Neither there nor a folder: it holds nothing. Any other failure
    // (access denied) leaves it unreadable, its names taken as spelled.
    listing.Readable = NoSuchFolder(error);
  } else {
    listing.Readable = true;
    do {
      const std::wstring_view wide(found.cFileName);
      if (wide == L"." || wide == L"..") continue;
      const DWORD attributes = found.dwFileAttributes;
      const bool link = (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
      const bool directory = (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
      FolderEntry& entry = listing.Entries.emplace_back();
      entry.Real = Utf8(wide);
      entry.KnownDirectory = directory && !link;
      entry.KnownRegular = !directory && !link && (attributes & FILE_ATTRIBUTE_DEVICE) == 0;
    } while (FindNextFileW(find.Get(), &found));
  }
  for (uint32_t i = 0; i < listing.Entries.size(); ++i) {
    const std::string& real = listing.Entries[i].Real;
    listing.Exact.try_emplace(real, i);
    listing.Folded[UpperCased(real)].push_back(i);
  }
  for (auto& [folded, twins] : listing.Folded) {
    if (twins.size() > 1) {
      std::sort(twins.begin(), twins.end(),
                [&](uint32_t a, uint32_t b) { return listing.Entries[a].Real < listing.Entries[b].Real; });
    }
  }
  return listings_.emplace(absolute, std::move(listing)).first->second;
}

std::optional<ListingSource::Match> WindowsListing::Find(const std::string& folder, std::string_view component) {
  const Listing& listing = Get(Absolute(folder));
  if (!listing.Readable) return Match{component, nullptr, 0};
  const auto twins = listing.Folded.find(UpperCased(component));
  if (twins == listing.Folded.end()) return std::nullopt;
  const auto exact = listing.Exact.find(std::string(component));
  const FolderEntry& taken = listing.Entries[exact != listing.Exact.end() ? exact->second : twins->second.front()];
  return Match{taken.Real, &taken, static_cast<uint32_t>(twins->second.size())};
}

std::vector<const FolderEntry*> WindowsListing::Alike(const std::string& folder, std::string_view component,
                                                      std::size_t most) {
  const Listing& listing = Get(Absolute(folder));
  std::vector<const FolderEntry*> alike;
  const auto twins = listing.Folded.find(UpperCased(component));
  if (twins == listing.Folded.end()) return alike;
  for (const uint32_t i : twins->second) {
    if (alike.size() == most) break;
    alike.push_back(&listing.Entries[i]);
  }
  return alike;
}

bool WindowsListing::Listed(const std::string& folder) const { return listings_.count(Absolute(folder)) != 0; }

bool WindowsListing::MakeFolder(const std::string& /*parent*/, std::string_view /*component*/,
                                const std::string& path) {
  const std::wstring absolute = Absolute(path);
  const std::wstring extended = ExtendedPath(absolute);
  if (!CreateDirectoryW(extended.c_str(), nullptr)) {
    const DWORD error = GetLastError();
    const DWORD attributes = GetFileAttributesW(extended.c_str());
    if (error != ERROR_ALREADY_EXISTS || attributes == INVALID_FILE_ATTRIBUTES ||
        (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0) {
      errno = ErrnoOf(error);
      return false;
    }
  }
  // Listed as holding nothing before it was made: listed again when asked
  // (no walk holds an entry of a listing that had none).
  const auto known = listings_.find(absolute);
  if (known != listings_.end() && known->second.Entries.empty()) listings_.erase(known);
  return true;
}

}  // namespace baler
