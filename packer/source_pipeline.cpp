#include "packer/source_pipeline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "dosfs/chunked_copy.h"
#include "dosfs/disk_interface.h"
#include "packer/bale_writer.h"
#include "packer/data_class.h"
#include "packer/message_text.h"
#include "packer/run_context.h"

namespace baler {
namespace {

// The earliest batch not done starts within the block after the bytes
// written, as every whole block before it was written: it has room.
static_assert(kBatchBytes <= kTaskSize && kOutputBlockSize + kTaskSize <= OutputWindow::kSmallestSize,
              "the earliest batch not done always has room in the window");

// Takes over the files the measuring kept open, in data order; says which
// sources are opened again.
std::vector<bool> TakeKept(MeasuredSources& sources, std::vector<std::unique_ptr<InputFile>>& open) {
  open.resize(sources.Count());
  std::vector<bool> reopened(sources.Count());
  for (std::size_t i = 0; i < open.size(); ++i) {
    open[i] = sources.TakeKept(i);
    reopened[i] = !open[i];
  }
  return reopened;
}

// A few large sources are copied fastest by two readers: they keep the
// disk's read-ahead busy without competing for memory bandwidth (more
// readers were slower on 8 sources of 128 MiB, warm and cold).
constexpr int64_t kLargeSourceBytes = int64_t{8} << 20;
constexpr std::size_t kLargeSourceReaders = 2;

// The readers for the plan's sources, at most `wanted`.
std::size_t ReadersFor(const CopyPlan& plan, std::size_t wanted) {
  int64_t bytes = 0;
  for (const DataClass* source : plan.Sources) bytes += source->Size;
  const auto sources = static_cast<int64_t>(plan.Sources.size());
  if (sources > 0 && bytes / sources >= kLargeSourceBytes) return std::min(wanted, kLargeSourceReaders);
  return wanted;
}

// Sources averaging less than this are copied as fast through the smallest
// window: their readers, not the writer, set the pace.
constexpr int64_t kSmallSourceBytes = int64_t{1} << 20;

// The window for the plan's sources: the largest for large sources, the
// smallest for small ones, and never more blocks than the file has bytes.
std::size_t WindowFor(const CopyPlan& plan, std::size_t prefixSize) {
  int64_t bytes = 0;
  for (const DataClass* source : plan.Sources) bytes += source->Size;
  const auto sources = static_cast<int64_t>(plan.Sources.size());
  if (sources == 0 || bytes / sources < kSmallSourceBytes) return OutputWindow::kSmallestSize;
  const auto file = static_cast<std::size_t>(bytes) + prefixSize;
  const std::size_t blocks = (file + kOutputBlockSize - 1) / kOutputBlockSize * kOutputBlockSize;
  return std::clamp(blocks, OutputWindow::kSmallestSize, OutputWindow::kLargestSize);
}

// Whether `file`, opened again, is the one measured as `measured` with
// `size` bytes: the same file, unchanged since, as far as the disk tells.
bool AsMeasured(InputFile& file, const MeasuredSources::Measured& measured, int64_t size) {
  const FileIdentity identity = file.Identity();
  if (identity.Known && measured.Identity.Known && identity != measured.Identity) return false;
  const FileTime modified = file.Modified();
  if (modified.Known && measured.Modified.Known && modified != measured.Modified) return false;
  return file.SeekEnd() == size;
}

}  // namespace

SourcePipeline::SourcePipeline(RunContext& run, std::size_t prefixSize, std::size_t readers)
    : plan_(PlanCopy(run.Registry, TakeKept(run.Sources, open_), prefixSize)),
      readersWanted_(readers),
      disk_(run.Disk),
      measured_(run.Sources),
      window_(WindowFor(plan_, prefixSize)),
      progress_(plan_.Tasks.size()),
      tasksLeft_(plan_.TasksOf) {}

SourcePipeline::~SourcePipeline() { StopReaders(); }

void SourcePipeline::BudgetDescriptors() {
  if (std::find(plan_.Reopened.begin(), plan_.Reopened.end(), true) == plan_.Reopened.end()) return;
  // One descriptor stays for a folder the disk may list to find a name.
  const std::size_t free = disk_.InputsThatMayOpenNow();
  descriptors_ = free > 1 ? free - 1 : 1;
  freeDescriptors_ = descriptors_;
  if (descriptors_ < readersWanted_ + 1) readersWanted_ = 0;
}

void SourcePipeline::StartReaders() {
  const std::size_t count = std::min(ReadersFor(plan_, readersWanted_), plan_.Batches.size() - 1);
  // Fewer threads than wanted where no more start: the writer reads what
  // they do not.
  try {
    readers_.reserve(count);
    while (readers_.size() < count) {
      HelperThread reader;
      if (!reader.Start([this] { Read(); })) break;
      readers_.push_back(std::move(reader));
    }
  } catch (const std::bad_alloc&) {
  }
}

void SourcePipeline::StopReaders() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  room_.notify_all();
  freed_.notify_all();
  for (HelperThread& reader : readers_) reader.Join();
  readers_.clear();
}

void SourcePipeline::Read() {
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    // Counted before the room is looked at: see written_.
    waitingForRoom_.fetch_add(1);
    room_.wait(lock, [&] {
      if (stopping_ || nextBatch_ == plan_.Batches.size()) return true;
      const CopyBatch& next = plan_.Batches[nextBatch_];
      return HasRoom(next) && HasDescriptor(next);
    });
    waitingForRoom_.fetch_sub(1);
    const CopyBatch* batch = Claim(lock, true);
    if (batch == nullptr) return;
    lock.unlock();
    Run(*batch);
    lock.lock();
  }
}

const CopyBatch* SourcePipeline::Claim(std::unique_lock<std::mutex>& lock, bool reader) {
  if (stopping_ || nextBatch_ == plan_.Batches.size()) return nullptr;
  const std::size_t claimed = nextBatch_;
  const CopyBatch& batch = plan_.Batches[nextBatch_++];
  if (OpensAgain(batch) && !Reopen(batch, lock, reader)) {
    // A reader that ran out of memory opening the source gives the batch
    // back and stops: the writer opens it in its turn, as the reference
    // does (no batch after it was claimed meanwhile: the lock was held, or
    // the open waited, when none is claimed).
    nextBatch_ = claimed;
    done_.notify_all();
    return nullptr;
  }
  // The readers wait for the next batch now: one is woken where it can be
  // claimed, and wakes the next in turn as it claims.
  if (NextHasRoom() && HasDescriptor(plan_.Batches[nextBatch_])) room_.notify_one();
  return &batch;
}

bool SourcePipeline::OpensAgain(const CopyBatch& batch) const {
  const CopyTask& task = plan_.Tasks[batch.First];
  return task.First && plan_.Reopened[task.Source];
}

bool SourcePipeline::HasDescriptor(const CopyBatch& batch) const {
  // While an open waits (the lock let go), no later batch is claimed: the
  // next ones may be further pieces of the very source not yet open.
  return !reopenWaits_ && (!OpensAgain(batch) || freeDescriptors_ > 0);
}

bool SourcePipeline::Reopen(const CopyBatch& batch, std::unique_lock<std::mutex>& lock, bool reader) {
  // Claimed in order, the sources are opened again in data order; the
  // earlier ones hold the descriptors, and their batches run to their end
  // without waiting, so a descriptor comes free.
  const CopyTask& task = plan_.Tasks[batch.First];
  const std::string& name = plan_.Sources[task.Source]->GetFilename();
  std::unique_ptr<InputFile>& file = open_[task.Source];
  --freeDescriptors_;
  bool holding = true;  // one of the budget's descriptors
  try {
    int error = 0;  // why the last open failed
    for (;;) {
      errno = 0;
      file = disk_.OpenForReading(name, OpenMode::Binary);
      error = errno;
      if (file || (error != EMFILE && error != ENFILE) || descriptors_ - freeDescriptors_ == 1) break;
      // Fewer descriptors than counted, and others held: this one is
      // not there, so the open waits for the next to come free.
      --descriptors_;
      holding = false;
      reopenWaits_ = true;
      freed_.wait(lock, [&] { return stopping_ || freeDescriptors_ > 0; });
      reopenWaits_ = false;
      if (stopping_) break;
      --freeDescriptors_;
      holding = true;
    }
    if (file && !AsMeasured(*file, measured_.At(task.Source), plan_.Sources[task.Source]->Size)) {
      file.reset();
      throw MessageText(MessageKind::Open, "Could not reopen source file " + Quoted(name),
                        Quoted(name) + " changed after it was measured");
    }
    if (!file)
      throw MessageText(MessageKind::Open, "Could not reopen source file " + Quoted(name), OpenFailure(name, error));
  } catch (const std::bad_alloc&) {
    if (holding) ++freeDescriptors_;
    file.reset();
    if (reader) return false;
    progress_[batch.First].Failure = std::current_exception();
  } catch (...) {
    if (holding) ++freeDescriptors_;
    progress_[batch.First].Failure = std::current_exception();
  }
  return true;
}

bool SourcePipeline::NextHasRoom(int64_t more) const {
  const std::size_t next = nextBatch_.load(std::memory_order_relaxed);
  return next < plan_.Batches.size() && HasRoom(plan_.Batches[next], more);
}

bool SourcePipeline::HasRoom(const CopyBatch& batch, int64_t more) const {
  const CopyTask& last = plan_.Tasks[batch.End - 1];
  return last.At + static_cast<int64_t>(last.Size) + more <= written_ + static_cast<int64_t>(window_.Size());
}

void SourcePipeline::Run(const CopyBatch& batch) {
  // No hint here: the measuring told the disk of each source's first bytes,
  // and a large source is read in order with the disk's read-ahead.
  for (std::size_t i = batch.First; i < batch.End; ++i) {
    Fill(plan_.Tasks[i], progress_[i]);
    if (progress_[i].Failure) break;  // the writer stops there
  }
  Finish(batch);
}

void SourcePipeline::Fill(const CopyTask& task, Progress& progress) const {
  if (progress.Failure) return;
  const std::string& name = plan_.Sources[task.Source]->GetFilename();
  InputFile* source = open_[task.Source].get();
  if (source == nullptr) {  // a later piece of a source that did not open
    progress.Failure =
        std::make_exception_ptr(MessageText(MessageKind::Open, "Could not reopen source file " + Quoted(name)));
    return;
  }
  long last = 1;  // the result of the read that stopped the copy, if one did
  int error = 0;  // why that read failed
  progress.Delivered = static_cast<std::size_t>(
      CopyInChunks(static_cast<int64_t>(task.Size), kCopyBufferSize, [&](int64_t at, std::size_t piece) {
        const int64_t position = task.At + at;
        errno = 0;
        last = source->ReadAt(window_.At(position), piece, task.From + at);
        error = errno;
        if (last <= 0) return std::size_t{0};
        window_.Unwrap(position, static_cast<std::size_t>(last));
        return static_cast<std::size_t>(last);
      }));
  if (last < 0) {
    progress.Failure = std::make_exception_ptr(MessageText(
        MessageKind::Read, "Could not read source file " + Quoted(name), Quoted(name) + ": " + ReadReason(error)));
  }
  if (last == 0) {
    progress.Failure = std::make_exception_ptr(
        MessageText(MessageKind::Read, "Source file " + Quoted(name) + " is shorter than when it was measured"));
  }
}

void SourcePipeline::Finish(const CopyBatch& batch) {
  std::array<std::unique_ptr<InputFile>, kBatchTasks> finished;
  std::size_t reopenedClosed = 0;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    for (std::size_t i = batch.First; i < batch.End; ++i) {
      progress_[i].Done.store(true, std::memory_order_release);
      const std::size_t source = plan_.Tasks[i].Source;
      if (--tasksLeft_[source] > 0 || !open_[source]) continue;
      if (plan_.Reopened[source]) ++reopenedClosed;
      finished[i - batch.First] = std::move(open_[source]);
    }
  }
  // The sources finished close here, outside the lock; a descriptor goes
  // back to the budget once it is closed.
  for (std::unique_ptr<InputFile>& file : finished) file.reset();
  if (reopenedClosed > 0) {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      freeDescriptors_ += reopenedClosed;
    }
    freed_.notify_all();
    room_.notify_all();
  }
  done_.notify_one();
}

void SourcePipeline::AwaitDone(std::size_t task) {
  // The readers are mostly ahead: a task done is read without the lock.
  if (progress_[task].Done.load(std::memory_order_acquire)) return;
  std::unique_lock<std::mutex> lock(mutex_);
  while (!progress_[task].Done.load(std::memory_order_relaxed)) {
    if (nextBatch_ < plan_.Batches.size() && plan_.Batches[nextBatch_].First == task &&
        HasDescriptor(plan_.Batches[nextBatch_])) {
      // No reader took it yet: the writer runs the batch itself. It has
      // room, being the earliest batch not done.
      const CopyBatch* batch = Claim(lock, false);
      lock.unlock();
      Run(*batch);
      lock.lock();
      continue;
    }
    done_.wait(lock);
  }
}

// The readers that wait for room are woken once the window has room for the
// next batch and this share of the window besides. Readers well ahead of
// the writer fill the window; woken for each block written (a batch or
// two), they slept again at once, some 2,000 times a run of 16,000 small
// files, and the run took 1.5 times as long as where they wake for a
// quarter of the window (and sleep 100 to 200 times).
constexpr std::size_t kWakeForRoomShare = 4;

void SourcePipeline::WriteUpTo(const BlockWrite& write, int64_t end, bool wholeBlocksOnly) {
  constexpr auto kBlock = static_cast<int64_t>(kOutputBlockSize);
  int64_t written = written_.load(std::memory_order_relaxed);  // the writer's own count
  while (end - written >= kBlock || (!wholeBlocksOnly && end > written)) {
    const int64_t size = std::min(end - written, kBlock);
    write(window_.At(written), static_cast<std::size_t>(size));
    written += size;
    written_.store(written);
    // Readers that wait for room are woken once the window has room for
    // the next batch and a share of the window besides, so that they wake
    // for a run of batches, not one batch each.
    if (waitingForRoom_.load() > 0 && NextHasRoom(static_cast<int64_t>(window_.Size() / kWakeForRoomShare))) {
      WakeForRoom();
    }
  }
}

void SourcePipeline::WakeForRoom() {
  // Under the lock, a reader that counted itself as waiting is asleep, or
  // has yet to look at the room and will see the new count.
  const std::lock_guard<std::mutex> lock(mutex_);
  room_.notify_all();
}

void SourcePipeline::Copy(const EntryStart& start, const BlockWrite& write) {
  BudgetDescriptors();
  StartReaders();
  int64_t end = 0;
  for (std::size_t i = 0; i < plan_.Tasks.size(); ++i) {
    const CopyTask& task = plan_.Tasks[i];
    if (task.First) start(*plan_.Sources[task.Source]);
    AwaitDone(i);
    const Progress& progress = progress_[i];
    end = task.At + static_cast<int64_t>(progress.Delivered);
    if (progress.Failure) {
      WriteUpTo(write, end, false);
      std::rethrow_exception(progress.Failure);
    }
    WriteUpTo(write, end, true);
  }
  WriteUpTo(write, end, false);
}

}  // namespace baler
