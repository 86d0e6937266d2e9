// The plan of the copy of every source into the bale file's data area: the
// pieces one thread reads each (tasks) and the runs of consecutive pieces
// one thread claims together (batches). A plain value, made before any
// thread starts and only read while they run.
#ifndef BALER_PACKER_COPY_PLAN_H
#define BALER_PACKER_COPY_PLAN_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "packer/bale_writer.h"

namespace baler {

class DataClass;
class EntryRegistry;

// A source is read in pieces of at most this size: a whole number of reads,
// so that every read of a source starts at a multiple of kCopyBufferSize, as
// it would one source after the other.
inline constexpr std::size_t kTaskSize = 32 * static_cast<std::size_t>(kCopyBufferSize);
// A batch holds at most this many tasks, and more than one only while their
// bytes stay within kBatchBytes.
inline constexpr std::size_t kBatchTasks = 32;
inline constexpr std::size_t kBatchBytes = std::size_t{64} * 1024;

// 32 bytes: a plan holds one per source at least.
struct CopyTask {
  int64_t At;       // where the piece goes in the bale file
  int64_t From;     // where it starts in the source
  uint32_t Source;  // the entry's place in data order
  uint32_t Size;    // at most kTaskSize
  bool First;       // the source's first piece
};

// Tasks [First, End).
struct CopyBatch {
  std::size_t First;
  std::size_t End;
};

struct CopyPlan {
  std::vector<const DataClass*> Sources;  // in data order
  // Per source: whether it is opened again for its copy (else it stayed
  // open from its measuring).
  std::vector<bool> Reopened;
  std::vector<CopyTask> Tasks;  // in the bale file's order
  std::vector<CopyBatch> Batches;
  // Per source: how many tasks it has (an empty source has one, empty: it
  // is still opened and closed).
  std::vector<int32_t> TasksOf;
};

// Plans the copy of the registry's entries, laid out by LayOutEntries,
// behind the file's first `prefixSize` bytes; `reopened[i]` says whether
// the source at data order i is opened again for its copy. A source opened
// again starts a batch, so that a batch holds at most one such open and
// sources opened again stay open one batch at a time. Throws
// std::bad_alloc.
CopyPlan PlanCopy(const EntryRegistry& registry, const std::vector<bool>& reopened, std::size_t prefixSize);

}  // namespace baler

#endif  // BALER_PACKER_COPY_PLAN_H
