/*
 * Gives a test a uniquely named folder, helpers to fill and inspect it by relative name, and
 * removal at the end of its life. Helpers that make or read files throw on failure, so a broken
 * setup stops the test, while the destructors swallow errors because they must not throw. The
 * current-directory guard changes state of the whole process, not of one thread.
 */
#include "tests/support/temp_dir.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;

namespace baler::testing {
namespace {

// Names are UTF-8 bytes, as the programs read them: kept as they are on
// POSIX, converted to the wide name on Windows.
fs::path HostPath(const std::string& name) { return fs::path(std::u8string(name.begin(), name.end())); }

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
  std::error_code ignored;
  // Restore the rights some tests take away, so that everything can go.
  for (auto it = fs::recursive_directory_iterator(path_, ignored); it != fs::recursive_directory_iterator();
       it.increment(ignored)) {
    // Links are skipped because setting permissions follows them and would change a target outside
    // the folder. A folder gets its rights back before the iterator steps into it, so a locked one
    // can still be walked.
    if (!it->is_symlink(ignored)) fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ignored);
  }
  fs::remove_all(path_, ignored);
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
  for (const auto& entry : fs::directory_iterator(PathOf(relative))) names.push_back(entry.path().filename().string());
  // Directory iteration has no set order; sorting lets tests compare against a fixed list.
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
