// Work shared by a few threads of the process. A helper thread only ever
// takes work off the caller: where one cannot be had (the system starts no
// more threads, or memory runs out), the caller does that work itself, in
// its turn, as a run with no helpers does it.
#ifndef BALER_DOSFS_PARALLEL_H
#define BALER_DOSFS_PARALLEL_H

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
// build). Each host starts it in its threads.cpp.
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
  struct Thread;  // the host's
  struct Forget {
    void operator()(Thread* thread) const noexcept;  // the host's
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
// mutex and a condition variable, nothing timed. A waker makes the
// condition true first (any store that `ready` reads), then calls Wake,
// which takes the mutex; a sleeper asks `ready` with the mutex held and
// waits in the same hold, so a Wake after the store either finds it asleep
// and wakes it, or comes before its question, which then sees the store.
// A Wake where none sleeps costs the mutex alone, no system call.
class Wakeup {
 public:
  static constexpr std::size_t kAny = SIZE_MAX;
  // Returns once `ready()` holds; asks it again after each wake-up. A
  // sleeper alone may name what it waits for (`key`), so that only a Wake
  // for it (or for any) wakes it. Never fails.
  template <class Ready>
  void Await(Ready ready, std::size_t key = kAny) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (ready()) return;
    // A key counts only while its sleeper sleeps alone.
    awaited_ = sleepers_ == 0 ? key : kAny;
    ++sleepers_;
    woken_.wait(lock, ready);
    if (--sleepers_ == 0) awaited_ = kAny;
  }
  // Wakes the sleepers, after their condition (for `key`, or any) was made
  // true. Never fails.
  void Wake(std::size_t key = kAny) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (sleepers_ == 0) return;
    if (key != kAny && awaited_ != kAny && awaited_ != key) return;
    woken_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable woken_;
  std::size_t sleepers_ = 0;    // guarded by mutex_
  std::size_t awaited_ = kAny;  // guarded by mutex_: the lone sleeper's key
};

}  // namespace baler

#endif  // BALER_DOSFS_PARALLEL_H
