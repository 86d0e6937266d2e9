// Work shared by a few threads of the process.
#ifndef BALER_DOSFS_PARALLEL_H
#define BALER_DOSFS_PARALLEL_H

#include <cstddef>
#include <functional>

namespace baler {

// Runs `work` on the calling thread and on up to `threads` - 1 threads
// started for it, and returns once every run has returned. Each run takes
// its share of the work itself (from a shared counter, say), so that the
// work done is the same whatever the number of threads; where the system
// starts fewer threads than asked for, fewer run. `work` must not throw.
void RunOnThreads(std::size_t threads, const std::function<void()>& work);

}  // namespace baler

#endif  // BALER_DOSFS_PARALLEL_H
