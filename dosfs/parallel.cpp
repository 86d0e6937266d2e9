#include "dosfs/parallel.h"

#include <new>
#include <utility>
#include <vector>

namespace baler {

HelperThread::HelperThread() = default;

HelperThread::~HelperThread() { Join(); }

HelperThread::HelperThread(HelperThread&& other) noexcept : thread_(std::move(other.thread_)) {}

HelperThread& HelperThread::operator=(HelperThread&& other) noexcept {
  if (this != &other) {
    Join();
    thread_ = std::move(other.thread_);
  }
  return *this;
}

bool HelperThread::Running() const noexcept { return thread_ != nullptr; }

void RunOnThreads(std::size_t threads, const std::function<void()>& work) {
  std::vector<HelperThread> started;
  try {
    started.reserve(threads > 1 ? threads - 1 : 0);
    while (started.size() + 1 < threads) {
      HelperThread helper;
      if (!helper.Start(work)) break;  // those running share the work
      started.push_back(std::move(helper));
    }
  } catch (const std::bad_alloc&) {
    // No room to keep more: those running share the work.
  }
  work();
  for (HelperThread& helper : started) helper.Join();
}

}  // namespace baler
