// Helper threads on POSIX: pthreads on a stack of their own size.
#include <pthread.h>

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <new>

#include "dosfs/parallel.h"
#include "dosfs/sanitized.h"

namespace baler {
namespace {

// A sanitizer's frames are larger, and its runtime runs on the stack too.
constexpr std::size_t kStackSize = kSanitized ? 4 * kHelperStackSize : kHelperStackSize;

}  // namespace

struct HelperThread::Thread {
  pthread_t Id{};
  std::function<void()> Work;
};

void HelperThread::Forget::operator()(Thread* thread) const noexcept { delete thread; }

bool HelperThread::Start(std::function<void()> work) noexcept {
  std::unique_ptr<Thread, Forget> thread(new (std::nothrow) Thread);
  if (!thread) return false;
  thread->Work = std::move(work);
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  int failed = pthread_attr_setstacksize(&attributes, std::max<std::size_t>(kStackSize, PTHREAD_STACK_MIN));
  if (failed == 0) {
    failed = pthread_create(
        &thread->Id, &attributes,
        [](void* argument) -> void* {
          static_cast<Thread*>(argument)->Work();
          return nullptr;
        },
        thread.get());
  }
  pthread_attr_destroy(&attributes);
  if (failed != 0) return false;
  thread_ = std::move(thread);
  return true;
}

void HelperThread::Join() noexcept {
  if (!thread_) return;
  pthread_join(thread_->Id, nullptr);
  thread_.reset();
}

}  // namespace baler
