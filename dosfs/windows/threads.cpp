// Helper threads on Windows: Win32 threads whose stack reserve is their own
// size.
#include <windows.h>

#include <functional>
#include <memory>
#include <new>

#include "dosfs/parallel.h"

namespace baler {

struct HelperThread::Thread {
  HANDLE Handle = nullptr;
  std::function<void()> Work;
};

void HelperThread::Forget::operator()(Thread* thread) const noexcept { delete thread; }

bool HelperThread::Start(std::function<void()> work) noexcept {
  std::unique_ptr<Thread, Forget> thread(new (std::nothrow) Thread);
  if (!thread) return false;
  // Filled in before CreateThread, because the new thread may call Work at once.
  thread->Work = std::move(work);
  thread->Handle = CreateThread(
      nullptr, kHelperStackSize,
      [](LPVOID argument) -> DWORD {
        static_cast<Thread*>(argument)->Work();
        return 0;
      },
      thread.get(), STACK_SIZE_PARAM_IS_A_RESERVATION, nullptr);
  if (thread->Handle == nullptr) return false;
  // Moving the owner leaves the block at its address, so the pointer the running thread was given
  // stays good.
  thread_ = std::move(thread);
  return true;
}

// Does nothing after a failed Start or an earlier Join. The block is freed only after the wait,
// since the thread runs Work from inside it.
void HelperThread::Join() noexcept {
  if (!thread_) return;
  WaitForSingleObject(thread_->Handle, INFINITE);
  CloseHandle(thread_->Handle);
  thread_.reset();
}

}  // namespace baler
