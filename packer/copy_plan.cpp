/*
 * Walks the registry from Head and gives the sources consecutive places in the bale file, the
 * first right behind the prefix. Each source is cut into tasks of at most kTaskSize. A second pass
 * groups the tasks, in the same order, into batches without gaps.
 */
#include "packer/copy_plan.h"

#include <algorithm>

#include "packer/data_class.h"

namespace baler {

CopyPlan PlanCopy(const EntryRegistry& registry, const std::vector<bool>& reopened, std::size_t prefixSize) {
  CopyPlan plan;
  plan.Reopened = reopened;
  plan.TasksOf.assign(static_cast<std::size_t>(registry.Count), 0);
  // Every source has a task at least, and small ones no more.
  plan.Sources.reserve(static_cast<std::size_t>(registry.Count));
  plan.Tasks.reserve(static_cast<std::size_t>(registry.Count));
  int64_t at = static_cast<int64_t>(prefixSize);
  for (const DataClass* entry = registry.Head; entry != nullptr; entry = entry->Next) {
    const std::size_t source = plan.Sources.size();
    plan.Sources.push_back(entry);
    int64_t from = 0;
    // The body runs once even for size 0, which gives an empty source its one empty task.
    do {
      const std::size_t size = static_cast<std::size_t>(std::min<int64_t>(entry->Size - from, kTaskSize));
      plan.Tasks.push_back({at + from, from, static_cast<uint32_t>(source), static_cast<uint32_t>(size), from == 0});
      ++plan.TasksOf[source];
      from += static_cast<int64_t>(size);
    } while (from < entry->Size);
    at += entry->Size;
  }
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < plan.Tasks.size(); ++i) {
    const CopyTask& task = plan.Tasks[i];
    const bool reopen = task.First && plan.Reopened[task.Source];
    // A task above kBatchBytes gets a batch to itself; tasks of 40000 and 30000 bytes are parted
    // too, as 70000 is over 65536.
    if (plan.Batches.empty() || plan.Batches.back().End - plan.Batches.back().First == kBatchTasks ||
        bytes + task.Size > kBatchBytes || reopen) {
      plan.Batches.push_back({i, i});
      bytes = 0;
    }
    ++plan.Batches.back().End;
    bytes += task.Size;
  }
  return plan;
}

}  // namespace baler
