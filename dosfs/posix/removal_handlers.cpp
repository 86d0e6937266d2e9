// The POSIX side of the pending removals: SIGINT, SIGTERM, SIGHUP, SIGQUIT
// and SIGPIPE remove every registered file, then take their default course.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "dosfs/removal_handlers.h"

namespace baler {
namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

void RemoveAndRaise(int signal) {
  RemovePendingFiles();
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  sigaction(signal, &action, nullptr);
  raise(signal);  // delivered when the handler returns, with the default action
}

}  // namespace

void InstallRemovalHandlers() {
  for (int signal : kSignals) {
    struct sigaction old {};
    if (sigaction(signal, nullptr, &old) != 0 || old.sa_handler == SIG_IGN) continue;
    struct sigaction action {};
    action.sa_handler = RemoveAndRaise;
    sigfillset(&action.sa_mask);  // one cleanup at a time
    sigaction(signal, &action, nullptr);
  }
}

void RemoveHostFile(int folder, const char* name) {
  if (folder >= 0) {
    unlinkat(folder, name, 0);
  } else {
    unlink(name);
  }
}

}  // namespace baler
