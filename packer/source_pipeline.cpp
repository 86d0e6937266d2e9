#include "packer/source_pipeline.h"

#include <algorithm>
#include <array>
#include <memory>
#include <string>
#include <system_error>
#include <utility>

#include "dosfs/chunked_copy.h"
#include "dosfs/disk_interface.h"
#include "packer/bale_writer.h"
#include "packer/data_class.h"
#include "packer/message_text.h"
#include "packer/run_context.h"

namespace baler {
namespace {

// A source is read in pieces of at most this size, each by one thread: a
// whole number of reads, so that every read of a source starts at a
// multiple of kCopyBufferSize, as it would one source after the other.
constexpr std::size_t kTaskSize = 32 * static_cast<std::size_t>(kCopyBufferSize);
// A batch holds at most this many tasks, and more than one only while their
// bytes stay within kBatchBytes.
constexpr std::size_t kBatchTasks = 32;
constexpr std::size_t kBatchBytes = std::size_t{64} * 1024;
// The earliest batch not done starts within the block after the bytes
// written, as every whole block before it was written: it has room.
static_assert(kBatchBytes <= kTaskSize && kOutputBlockSize + kTaskSize <= OutputWindow::kSize,
              "the earliest batch not done always has room in the window");

// Threads that read besides the writer: enough to keep a disk busy with
// requests and to spread the cost of many small files, few enough not to
// compete for memory bandwidth on large ones.
constexpr std::size_t kReaders = 4;

}  // namespace

SourcePipeline::SourcePipeline(RunContext& run, std::size_t prefixSize)
    : run_(run), tasksLeft_(static_cast<std::size_t>(run.Registry.Count)) {
  int64_t at = static_cast<int64_t>(prefixSize);
  for (DataClass* entry = run.Registry.Head; entry != nullptr; entry = entry->Next) {
    int64_t from = 0;
    do {  // an empty source is one empty task: it is still opened and closed
      const std::size_t size = static_cast<std::size_t>(std::min<int64_t>(entry->Size - from, kTaskSize));
      tasks_.push_back({entry, at + from, from, size, from == 0, false, 0, nullptr});
      ++tasksLeft_[static_cast<std::size_t>(entry->Index)];
      from += static_cast<int64_t>(size);
    } while (from < entry->Size);
    at += entry->Size;
  }
  std::size_t bytes = 0;
  bool reopens = false;  // the batch holds a source to be opened again
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    const Task& task = tasks_[i];
    // A source opened again stays open until its batch is done: one per
    // batch keeps the descriptors in use few.
    const bool reopen = task.First && !task.Entry->Source;
    if (batches_.empty() || batches_.back().End - batches_.back().First == kBatchTasks ||
        bytes + task.Size > kBatchBytes || (reopen && reopens)) {
      batches_.push_back({i, i});
      bytes = 0;
      reopens = false;
    }
    ++batches_.back().End;
    bytes += task.Size;
    reopens = reopens || reopen;
  }
}

SourcePipeline::~SourcePipeline() { StopReaders(); }

void SourcePipeline::StartReaders() {
  const std::size_t count = std::min(kReaders, batches_.size() - 1);
  try {
    while (readers_.size() < count) readers_.emplace_back([this] { Read(); });
  } catch (const std::system_error&) {
    // Fewer threads than wanted: the writer reads what they do not.
  }
}

void SourcePipeline::StopReaders() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  for (std::thread& reader : readers_) reader.join();
  readers_.clear();
}

void SourcePipeline::Read() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (const Batch* batch = Claim()) {
    room_.wait(lock, [&] { return stopping_ || HasRoom(*batch); });
    if (stopping_) return;
    lock.unlock();
    Run(*batch);
    lock.lock();
  }
}

const SourcePipeline::Batch* SourcePipeline::Claim() {
  if (stopping_ || nextBatch_ == batches_.size()) return nullptr;
  const Batch& batch = batches_[nextBatch_++];
  for (std::size_t i = batch.First; i < batch.End; ++i) {
    Task& task = tasks_[i];
    DataClass& entry = *task.Entry;
    if (!task.First || entry.Source) continue;
    // Under the lock, as the disk serves one thread at a time.
    try {
      entry.Source = run_.Disk.OpenForReading(entry.GetFilename(), OpenMode::Binary);
      if (!entry.Source) throw MessageText("Could not reopen source file " + Quoted(entry.GetFilename()));
    } catch (...) {
      task.Failure = std::current_exception();
    }
  }
  return &batch;
}

bool SourcePipeline::HasRoom(const Batch& batch) const {
  const Task& last = tasks_[batch.End - 1];
  return last.At + static_cast<int64_t>(last.Size) <= written_ + static_cast<int64_t>(OutputWindow::kSize);
}

void SourcePipeline::Run(const Batch& batch) {
  // Told of all the batch's bytes at once, the disk may fetch them all at
  // once: what helps most when they are not in memory yet.
  for (std::size_t i = batch.First; i < batch.End; ++i) {
    const Task& task = tasks_[i];
    if (task.Entry->Source && task.Size > 0) task.Entry->Source->WillRead(task.From, task.Size);
  }
  for (std::size_t i = batch.First; i < batch.End; ++i) {
    Fill(tasks_[i]);
    if (tasks_[i].Failure) break;  // the writer stops there
  }
  Finish(batch);
}

void SourcePipeline::Fill(Task& task) const {
  if (task.Failure) return;
  const std::string& name = task.Entry->GetFilename();
  InputFile* source = task.Entry->Source.get();
  if (source == nullptr) {  // a later piece of a source that did not open
    task.Failure = std::make_exception_ptr(MessageText("Could not reopen source file " + Quoted(name)));
    return;
  }
  long last = 1;  // the result of the read that stopped the copy, if one did
  task.Delivered = static_cast<std::size_t>(
      CopyInChunks(static_cast<int64_t>(task.Size), kCopyBufferSize, [&](int64_t at, std::size_t piece) {
        const int64_t position = task.At + at;
        last = source->ReadAt(window_.At(position), piece, task.From + at);
        if (last <= 0) return std::size_t{0};
        window_.Unwrap(position, static_cast<std::size_t>(last));
        return static_cast<std::size_t>(last);
      }));
  if (last < 0) task.Failure = std::make_exception_ptr(MessageText("Could not read source file " + Quoted(name)));
  if (last == 0) {
    task.Failure =
        std::make_exception_ptr(MessageText("Source file " + Quoted(name) + " is shorter than when it was measured"));
  }
}

void SourcePipeline::Finish(const Batch& batch) {
  std::array<std::unique_ptr<InputFile>, kBatchTasks> finished;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = batch.First; i < batch.End; ++i) {
      Task& task = tasks_[i];
      task.Done = true;
      if (--tasksLeft_[static_cast<std::size_t>(task.Entry->Index)] == 0) {
        finished[i - batch.First] = std::move(task.Entry->Source);
      }
    }
  }
  done_.notify_one();
  // The sources finished close here, outside the lock.
}

void SourcePipeline::AwaitDone(std::size_t task) {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!tasks_[task].Done) {
    if (nextBatch_ < batches_.size() && batches_[nextBatch_].First == task) {
      // No reader took it yet: the writer runs the batch itself. It has
      // room, being the earliest batch not done.
      const Batch* batch = Claim();
      lock.unlock();
      Run(*batch);
      lock.lock();
      continue;
    }
    done_.wait(lock);
  }
}

void SourcePipeline::WriteUpTo(const BlockWrite& write, int64_t end, bool wholeBlocksOnly) {
  constexpr auto kBlock = static_cast<int64_t>(kOutputBlockSize);
  while (end - written_ >= kBlock || (!wholeBlocksOnly && end > written_)) {
    const int64_t size = std::min(end - written_, kBlock);
    write(window_.At(written_), static_cast<std::size_t>(size));
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      written_ += size;
    }
    room_.notify_all();
  }
}

void SourcePipeline::Copy(const EntryStart& start, const BlockWrite& write) {
  StartReaders();
  int64_t end = 0;
  for (std::size_t i = 0; i < tasks_.size(); ++i) {
    Task& task = tasks_[i];
    if (task.First) start(*task.Entry);
    AwaitDone(i);
    end = task.At + static_cast<int64_t>(task.Delivered);
    if (task.Failure) {
      WriteUpTo(write, end, false);
      std::rethrow_exception(task.Failure);
    }
    WriteUpTo(write, end, true);
  }
  WriteUpTo(write, end, false);
}

}  // namespace baler
