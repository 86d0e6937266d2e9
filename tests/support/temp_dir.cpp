#include "tests/support/temp_dir.h"

#include <unistd.h>
#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string_view>
#include <vector>

namespace fs = std::filesystem;

namespace baler::testing {
namespace {

#ifdef _WIN32
// Whether a component of `name` ends in a dot or a space, which a Win32
// name drops ("zo." is read as "zo").
bool KeepsAnEnd(std::string_view name) {
  for (std::size_t at = 0; at <= name.size();) {
    const std::size_t end = std::min(name.find_first_of("\\/", at), name.size());
    const std::string_view component = name.substr(at, end - at);
    if (!component.empty() && component != "." && component != ".." &&
        (component.back() == '.' || component.back() == ' ')) {
      return true;
    }
    at = end + 1;
  }
  return false;
}

// Removes the folder `extended` (a \\?\ path) and everything in it, names
// that end in a dot or a space included. Never fails.
void RemoveTree(const std::wstring& extended) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW((extended + L"\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::wstring name = found.cFileName;
      if (name == L"." || name == L"..") continue;
      const std::wstring path = extended + L"\\" + name;
      SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
      if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
          (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
        RemoveTree(path);
      } else if (!DeleteFileW(path.c_str())) {
        RemoveDirectoryW(path.c_str());  // a link to a folder
      }
    } while (FindNextFileW(find, &found));
    FindClose(find);
  }
  RemoveDirectoryW(extended.c_str());
}
#endif

// Names are UTF-8 bytes, as the programs read them: kept as they are on
// POSIX, converted to the wide name on Windows, as an extended-length path
// (\\?\, every "/" a "\") where a component ends in a dot or a space (the
// test's folder is an absolute path).
fs::path HostPath(std::string name, [[maybe_unused]] bool extended = false) {
#ifdef _WIN32
  if (extended || KeepsAnEnd(name)) {
    std::replace(name.begin(), name.end(), '/', '\\');
    name.insert(0, "\\\\?\\");
  }
#endif
  return fs::path(std::u8string(name.begin(), name.end()));
}

}  // namespace

TempDir::TempDir() {
  std::string pattern = (fs::temp_directory_path() / "baler-test-XXXXXX").string();
  // The call below replaces the X characters in place, so it needs a writable, null-terminated
  // copy.
  std::vector<char> buffer(pattern.begin(), pattern.end());
  buffer.push_back('\0');
#ifdef _WIN32
  // _mktemp only picks a free name; the folder is made here.
  if (_mktemp(buffer.data()) == nullptr || !fs::create_directory(buffer.data())) {
    throw std::runtime_error("cannot make a temporary folder");
  }
#else
  if (mkdtemp(buffer.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
#endif
  path_ = buffer.data();
}

TempDir::~TempDir() {
#ifdef _WIN32
  // Read-only files too, and names that end in a dot or a space (which
  // std::filesystem cannot step into there).
  RemoveTree(HostPath(path_, true).wstring());
#else
  std::error_code ignored;
  // Restore the rights some tests take away, so that everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
#endif
}

std::string TempDir::PathOf(std::string_view relative) const { return path_ + "/" + std::string(relative); }

void TempDir::Write(std::string_view relative, std::string_view contents) const {
  const fs::path file = HostPath(PathOf(relative));
  fs::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(contents.data(), static_cast<std::streamsize>(contents.size()));
  if (!out) throw std::runtime_error("cannot write " + file.string());
}

std::vector<std::string> TempDir::List(std::string_view relative) const {
  std::vector<std::string> names;
#ifdef _WIN32
  // Through FindFirstFileW, which steps into a folder whose name ends in a
  // dot or a space (std::filesystem does not).
  WIN32_FIND_DATAW found{};
  std::wstring folder = HostPath(PathOf(relative), true).wstring();
  while (!folder.empty() && folder.back() == L'\\') folder.pop_back();
  const HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list " + PathOf(relative));
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") names.push_back(fs::path(name).string());
  } while (FindNextFileW(find, &found));
  FindClose(find);
#else
  for (const auto& entry : fs::directory_iterator(PathOf(relative))) names.push_back(entry.path().filename().string());
#endif
  std::sort(names.begin(), names.end());
  return names;
}

// Hashes the seed into a 32-bit state, then steps the state once per byte, with unsigned
// wrap-around. The same seed and size give the same bytes, and a shorter pattern is the start of a
// longer one.
std::string PatternBytes(std::string_view seed, std::size_t size) {
  uint32_t state = 2166136261u;
  // The cast keeps bytes above 127 from being sign-extended where char is signed.
  for (char c : seed) state = (state ^ static_cast<unsigned char>(c)) * 16777619u;
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) {
    state = state * 1103515245u + 12345u;
    // Takes the top byte, since the low bits of such a generator repeat after few steps.
    bytes[i] = static_cast<char>(state >> 24);
  }
  return bytes;
}

void TempDir::WritePattern(std::string_view relative, std::size_t size) const {
  // The relative name is the seed, so a test gets the expected bytes from PatternBytes with the
  // same name and size.
  Write(relative, PatternBytes(relative, size));
}

std::string TempDir::Read(std::string_view relative) const {
  std::ifstream in(HostPath(PathOf(relative)), std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + PathOf(relative));
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool TempDir::Exists(std::string_view relative) const {
  std::error_code ignored;
  const fs::path path = HostPath(PathOf(relative));
  // Looks at the link itself, so a link whose target is gone still counts as existing.
  const bool exists = fs::exists(fs::symlink_status(path, ignored));
#ifdef _WIN32
  // The file system matches names in any case: the name must be spelled so.
  if (!exists) return false;
  // The listing gives names as they are stored, so a name that differs only in case finds no equal
  // here.
  for (const fs::directory_entry& entry : fs::directory_iterator(path.parent_path(), ignored)) {
    if (entry.path().filename() == path.filename()) return true;
  }
  return false;
#else
  return exists;
#endif
}

// The old folder is saved before the change; if the change throws, no destructor runs and nothing
// needs restoring.
CurrentDirectory::CurrentDirectory(const std::string& dir) : previous_(fs::current_path().string()) {
  fs::current_path(dir);
}

CurrentDirectory::~CurrentDirectory() {
  std::error_code ignored;
  fs::current_path(previous_, ignored);
}

}  // namespace baler::testing
