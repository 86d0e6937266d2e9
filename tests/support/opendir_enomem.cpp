// Preloaded into a program under test: opendir fails with ENOMEM for every
// folder whose path contains $BALER_TEST_ENOMEM_IN, as it does when the
// system has no memory left for the listing. Every other call is the real
// one.
#include <dirent.h>
#include <dlfcn.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

extern "C" DIR* opendir(const char* name) {
  using Real = DIR* (*)(const char*);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "opendir"));
  const char* failing = std::getenv("BALER_TEST_ENOMEM_IN");
  if (failing != nullptr && std::strstr(name, failing) != nullptr) {
    errno = ENOMEM;
    return nullptr;
  }
  return real(name);
}
