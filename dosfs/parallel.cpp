#include "dosfs/parallel.h"

// How a thread starts is the one host difference of this file (the host's
// thread call and how it is given a stack size); the rest is the same on
// every host.
#ifdef _WIN32
#include <windows.h>
#else
#include <pthread.h>
#endif

#include <algorithm>
#include <climits>
#include <functional>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "dosfs/sanitized.h"

namespace baler {
namespace {

// A sanitizer's frames are larger, and its runtime runs on the stack too.
constexpr std::size_t kStackSize = kSanitized ? 4 * kHelperStackSize : kHelperStackSize;

}  // namespace

struct HelperThread::Thread {
#ifdef _WIN32
  HANDLE Handle = nullptr;
#else
  pthread_t Id{};
#endif
  std::function<void()> Work;
};

void HelperThread::Forget::operator()(Thread* thread) const noexcept { delete thread; }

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

bool HelperThread::Start(std::function<void()> work) noexcept {
  std::unique_ptr<Thread, Forget> thread(new (std::nothrow) Thread);
  if (!thread) return false;
  thread->Work = std::move(work);
#ifdef _WIN32
  // The stack's reserve is its size.
  thread->Handle = CreateThread(
      nullptr, kStackSize,
      [](LPVOID argument) -> DWORD {
        static_cast<Thread*>(argument)->Work();
        return 0;
      },
      thread.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread->Handle == nullptr) return false;
#else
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
#endif
  thread_ = std::move(thread);
  return true;
}

bool HelperThread::Running() const noexcept { return thread_ != nullptr; }

void HelperThread::Join() noexcept {
  if (!thread_) return;
#ifdef _WIN32
  WaitForSingleObject(thread_->Handle, INFINITE);
  CloseHandle(thread_->Handle);
#else
  pthread_join(thread_->Id, nullptr);
#endif
  thread_.reset();
}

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
