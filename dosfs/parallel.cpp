#include "dosfs/parallel.h"

#include <new>
#include <system_error>
#include <thread>
#include <vector>

namespace baler {

void RunOnThreads(std::size_t threads, const std::function<void()>& work) {
  std::vector<std::thread> started;
  try {
    started.reserve(threads > 1 ? threads - 1 : 0);
    while (started.size() + 1 < threads) started.emplace_back(work);
  } catch (const std::system_error&) {
    // Fewer threads than asked for: those running share the work.
  } catch (const std::bad_alloc&) {
  }
  work();
  for (std::thread& thread : started) thread.join();
}

}  // namespace baler
