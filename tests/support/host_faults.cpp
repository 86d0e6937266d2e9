// Preloaded into a program under test, for faults a machine rarely shows
// on cue. Every other call is the real one.
// - $BALER_TEST_EMFILE_IN: opendir fails with EMFILE for every folder whose
//   path contains it, as when another thread of the process holds the last
//   descriptor at that moment (a later open may find one free again).
// - $BALER_TEST_WRITE_NOTHING_IN: write and pwrite to a file whose path
//   contains it return 0, moving nothing, as some devices and file systems
//   do when they take no more.
#include <dirent.h>
#include <dlfcn.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

bool Contains(const char* text, const char* variable) {
  const char* part = std::getenv(variable);
  return part != nullptr && *part != '\0' && std::strstr(text, part) != nullptr;
}

// Whether the file `fd` is open on has a path that contains $BALER_TEST_WRITE_NOTHING_IN.
bool WritesNothing(int fd) {
  if (std::getenv("BALER_TEST_WRITE_NOTHING_IN") == nullptr) return false;
  char link[64];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  char path[4096];
  const int saved = errno;
  const ssize_t length = readlink(link, path, sizeof path - 1);
  errno = saved;
  if (length <= 0) return false;
  path[length] = '\0';
  return Contains(path, "BALER_TEST_WRITE_NOTHING_IN");
}

template <class Function>
Function Real(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" DIR* opendir(const char* name) {
  static const auto real = Real<DIR* (*)(const char*)>("opendir");
  if (Contains(name, "BALER_TEST_EMFILE_IN")) {
    errno = EMFILE;
    return nullptr;
  }
  return real(name);
}

extern "C" ssize_t write(int fd, const void* data, size_t size) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (size > 0 && WritesNothing(fd)) return 0;
  return real(fd, data, size);
}

extern "C" ssize_t pwrite(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (size > 0 && WritesNothing(fd)) return 0;
  return real(fd, data, size, offset);
}

extern "C" ssize_t pwrite64(int fd, const void* data, size_t size, off_t offset) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
  if (size > 0 && WritesNothing(fd)) return 0;
  return real(fd, data, size, offset);
}
