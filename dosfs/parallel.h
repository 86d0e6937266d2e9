// Work shared by a few threads of the process. A helper thread only ever
// takes work off the caller: where one cannot be had (the system starts no
// more threads, or memory runs out), the caller does that work itself, in
// its turn, as a run with no helpers does it.
#ifndef BALER_DOSFS_PARALLEL_H
#define BALER_DOSFS_PARALLEL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

namespace baler {

// The stack of a helper thread: enough for what helpers do (look names up,
// list folders, open and read files), far less than a whole thread's
// default, so that many helpers fit a small address space (prlimit --as).
inline constexpr std::size_t kHelperStackSize = std::size_t{256} << 10;

// One helper thread, on a stack of kHelperStackSize (more in a sanitizer
// build): a pthread given that stack size on POSIX, a Win32 thread given
// it as its reserve on Windows (dosfs/parallel.cpp, the one place that
// starts a thread).
class HelperThread {
 public:
  HelperThread();
  // Waits for the thread, where one runs.
  ~HelperThread();
  HelperThread(HelperThread&& other) noexcept;
  HelperThread& operator=(HelperThread&& other) noexcept;
  HelperThread(const HelperThread&) = delete;
  HelperThread& operator=(const HelperThread&) = delete;

  // Runs `work` on a new thread; false where none could be started (no
  // thread, no memory for it), and then nothing runs. `work` must not
  // throw. Call it on a helper that runs nothing. Never fails.
  bool Start(std::function<void()> work) noexcept;
  // Whether a thread was started and not yet waited for. Never fails.
  bool Running() const noexcept;
  // Waits for the thread to end, where one runs. Never fails.
  void Join() noexcept;

 private:
  struct Thread;  // the host's handle of it and its work
  struct Forget {
    void operator()(Thread* thread) const noexcept;
  };
  std::unique_ptr<Thread, Forget> thread_;
};

// Runs `work` on the calling thread and on up to `threads` - 1 helpers
// started for it, and returns once every run has returned. Each run takes
// its share of the work itself (from a shared counter, say), so that the
// work done is the same whatever the number of threads; where the system
// starts fewer helpers than asked for, fewer run (the caller at least).
// `work` must not throw. Never fails.
void RunOnThreads(std::size_t threads, const std::function<void()>& work);

// Where threads sleep until a condition that others make true holds: a
// mutex and a condition variable, nothing timed. A sleeper counts itself
// with the mutex held and then asks `ready`, and waits in the same hold; a
// waker makes the condition true first (any store that `ready` reads) and
// then looks at the count, with a sequentially consistent fence between on
// both sides, so one of the two sees the other: either the sleeper's
// question sees the store, or the waker sees the sleeper and takes the
// mutex, which the sleeper gives up only in its wait. A Wake where none
// sleeps costs no lock and no system call.
class Wakeup {
 public:
  static constexpr std::size_t kAny = SIZE_MAX;
  // Returns once `ready()` holds; asks it again after each wake-up. A
  // sleeper alone may name what it waits for (`key`), so that only a Wake
  // for it (or for any) wakes it. Never fails.
  template <class Ready>
  void Await(Ready ready, std::size_t key = kAny) {
    std::unique_lock<std::mutex> lock(mutex_);
    // A key counts only while its sleeper sleeps alone.
    awaited_.store(sleepers_.load(std::memory_order_relaxed) == 0 ? key : kAny, std::memory_order_relaxed);
    sleepers_.fetch_add(1, std::memory_order_seq_cst);
    std::atomic_thread_fence(std::memory_order_seq_cst);
    woken_.wait(lock, ready);
    if (sleepers_.fetch_sub(1, std::memory_order_relaxed) == 1) awaited_.store(kAny, std::memory_order_relaxed);
  }
  // Wakes the sleepers, after their condition (for `key`, or any) was made
  // true. Never fails.
  void Wake(std::size_t key = kAny) {
    std::atomic_thread_fence(std::memory_order_seq_cst);
    if (sleepers_.load(std::memory_order_acquire) == 0) return;
    const std::size_t awaited = awaited_.load(std::memory_order_relaxed);
    if (key != kAny && awaited != kAny && awaited != key) return;
    const std::lock_guard<std::mutex> lock(mutex_);
    woken_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  std::atomic<std::size_t> sleepers_{0};    // changed with mutex_ held
  std::atomic<std::size_t> awaited_{kAny};  // the lone sleeper's key; changed with mutex_ held
};

}  // namespace baler

#endif  // BALER_DOSFS_PARALLEL_H
