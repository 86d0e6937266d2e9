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

std::optional<WindowsListing::Placed> WindowsListing::PlaceOf(const WindowsNameStart& start) {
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
    return std::nullopt;
  }
  Placed place;
  place.Root = RootOf(folder);
  while (folder.size() > place.Root.size() && folder.back() == L'\\') folder.pop_back();
  place.Start = std::move(folder);
  return place;
}

bool WindowsListing::Place(const WindowsNameStart& start) {
  std::optional<Placed> place = PlaceOf(start);
  if (!place) return false;
  place_ = std::move(*place);
  return true;
}

std::wstring WindowsListing::AbsoluteIn(const Placed& place, std::string_view path) {
  const bool fromRoot = !path.empty() && path[0] == '/';
  std::wstring full = fromRoot ? place.Root : place.Start;
  const std::size_t floor = place.Root.size();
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

std::wstring WindowsListing::Absolute(std::string_view path) const { return AbsoluteIn(place_, path); }

const WindowsListing::Listing& WindowsListing::Get(const std::wstring& absolute) {
  const auto known = listings_.find(absolute);
  if (known != listings_.end()) return known->second;
  return listings_.emplace(absolute, Read(absolute)).first->second;
}

WindowsListing::Listing WindowsListing::Read(const std::wstring& absolute) {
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
  return listing;
}

std::unique_ptr<ReadListing> WindowsListing::ReadApart(const std::wstring& absolute) {
  try {
    return std::make_unique<Listing>(Read(absolute));
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

void WindowsListing::Keep(const std::wstring& absolute, std::unique_ptr<ReadListing> listing) {
  auto* read = dynamic_cast<Listing*>(listing.get());
  if (read != nullptr) listings_.try_emplace(absolute, std::move(*read));
}

std::optional<ListingSource::Match> WindowsListing::Find(const std::string& folder, std::string_view component) {
  return FindIn(Get(Absolute(folder)), component);
}

std::vector<const FolderEntry*> WindowsListing::Alike(const std::string& folder, std::string_view component,
                                                      std::size_t most) {
  return AlikeIn(Get(Absolute(folder)), component, most);
}

std::optional<ListingSource::Match> WindowsListing::FindIn(const Listing& listing, std::string_view component) {
  if (!listing.Readable) return Match{component, nullptr, 0};
  const auto twins = listing.Folded.find(UpperCased(component));
  if (twins == listing.Folded.end()) return std::nullopt;
  const auto exact = listing.Exact.find(std::string(component));
  const FolderEntry& taken = listing.Entries[exact != listing.Exact.end() ? exact->second : twins->second.front()];
  return Match{taken.Real, &taken, static_cast<uint32_t>(twins->second.size())};
}

std::vector<const FolderEntry*> WindowsListing::AlikeIn(const Listing& listing, std::string_view component,
                                                        std::size_t most) {
  std::vector<const FolderEntry*> alike;
  const auto twins = listing.Folded.find(UpperCased(component));
  if (twins == listing.Folded.end()) return alike;
  for (const uint32_t i : twins->second) {
    if (alike.size() == most) break;
    alike.push_back(&listing.Entries[i]);
  }
  return alike;
}

bool WindowsListing::Listed(const std::string& folder) const { return ListedAt(Absolute(folder)); }

std::optional<ListingSource::Match> WindowsListing::View::Find(const std::string& folder, std::string_view component) {
  const auto known = listing_.listings_.find(AbsoluteIn(place_, folder));
  if (known == listing_.listings_.end()) return std::nullopt;
  return FindIn(known->second, component);
}

std::vector<const FolderEntry*> WindowsListing::View::Alike(const std::string& folder, std::string_view component,
                                                            std::size_t most) {
  const auto known = listing_.listings_.find(AbsoluteIn(place_, folder));
  if (known == listing_.listings_.end()) return {};
  return AlikeIn(known->second, component, most);
}

bool WindowsListing::View::Listed(const std::string& folder) const {
  return listing_.ListedAt(AbsoluteIn(place_, folder));
}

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
