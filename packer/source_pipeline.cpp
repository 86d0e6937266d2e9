#include "packer/source_pipeline.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>
#include <new>
#include <span>
#include <string>
#include <thread>
#include <utility>

#include "dosfs/chunked_copy.h"
#include "dosfs/disk_interface.h"
#include "dosfs/parallel.h"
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

// The bytes the plan's sources average (0 for none).
int64_t AverageBytes(const CopyPlan& plan) {
  int64_t bytes = 0;
  for (const DataClass* source : plan.Sources) bytes += source->Size;
  const auto sources = static_cast<int64_t>(plan.Sources.size());
  return sources > 0 ? bytes / sources : 0;
}

// Whether the plan's sources average Tuning::LargeSourceBytes or more: a
// few large sources are copied fastest by a few readers, which keep the
// disk's read-ahead busy without competing for memory bandwidth.
bool LargeSources(const CopyPlan& plan, const Tuning& tune) {
  return !plan.Sources.empty() && AverageBytes(plan) >= tune.LargeSourceBytes;
}

// The readers for the plan's sources, at most `wanted`.
std::size_t ReadersFor(const CopyPlan& plan, std::size_t wanted, const Tuning& tune) {
  return LargeSources(plan, tune) ? std::min(wanted, tune.LargeSourceReaders) : wanted;
}

// The window for the plan's sources: the largest for large sources, the
// smallest for small ones (averaging less than Tuning::SmallSourceBytes:
// their readers, not the writer, set the pace), and never more blocks than
// the file has bytes.
std::size_t WindowFor(const CopyPlan& plan, std::size_t prefixSize, const Tuning& tune) {
  int64_t bytes = 0;
  for (const DataClass* source : plan.Sources) bytes += source->Size;
  const auto sources = static_cast<int64_t>(plan.Sources.size());
  if (sources == 0 || bytes / sources < tune.SmallSourceBytes) return OutputWindow::kSmallestSize;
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
  return file.SeekEnd().End == size;
}

}  // namespace

SourcePipeline::SourcePipeline(RunContext& run, std::size_t prefixSize, std::size_t readers)
    : plan_(PlanCopy(run.Registry, TakeKept(run.Sources, open_), prefixSize)),
      readersWanted_(readers),
      tune_(run.Tune),
      averageBytes_(AverageBytes(plan_)),
      disk_(run.Disk),
      measured_(run.Sources),
      window_(WindowFor(plan_, prefixSize, tune_)),
      progress_(plan_.Tasks.size()),
      tasksLeft_(plan_.TasksOf) {}

SourcePipeline::~SourcePipeline() { StopReaders(); }

void SourcePipeline::BudgetDescriptors() {
  if (std::find(plan_.Reopened.begin(), plan_.Reopened.end(), true) == plan_.Reopened.end()) return;
  // What the disk's own calls hold stays theirs (a folder it may list to
  // find a name).
  const HostLimits limits = disk_.Limits();
  descriptors_ = limits.FreeHandles > limits.HostHandles ? limits.FreeHandles - limits.HostHandles : 1;
  freeDescriptors_ = descriptors_;
  if (descriptors_ < readersWanted_ + 1) readersWanted_ = 0;
}

void SourcePipeline::StartReaders() {
  const std::size_t count = std::min(ReadersFor(plan_, readersWanted_, tune_), plan_.Batches.size() - 1);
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
      OpenedInput opened = disk_.OpenForReading(name, OpenMode::Binary);
      file = std::move(opened.File);
      error = opened.Error;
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
    if (plan_.Sources[task.Source]->Size >= tune_.SequentialFrom) file->HintInOrder();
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
        const ReadResult got = source->ReadAt(window_.At(position), piece, task.From + at);
        last = got.Bytes;
        error = got.Error;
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
    if (waitingForRoom_.load() > 0 && NextHasRoom(static_cast<int64_t>(window_.Size() / tune_.WakeForRoomShare))) {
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

namespace {

constexpr int64_t kNoFailure = std::numeric_limits<int64_t>::max();

}  // namespace

// The state of one CopyAtOffsets: the runs the workers claim in order, what
// became of each source, and the caller's walk through the plan's tasks,
// which prints the rows and finds the failure the copy in order would end
// with (the walk in CopyAtOffsets).
struct SourcePipeline::OffsetCopy {
  struct Run {
    std::size_t First;  // sources [First, End)
    std::size_t End;
    std::size_t EndTask;  // the plan's tasks up to it are the run's and those before
    int64_t At;           // where its first source goes in the file
    // Set by its worker, published by Done: the offset of its first write
    // that failed (kNoFailure for none) and the host's error.
    int64_t WriteFailedAt = kNoFailure;
    int WriteError = 0;
  };
  // Per source, set by the worker of its run: the bytes read, and how its
  // copy failed (with what it threw, where a call threw).
  struct Outcome {
    int64_t Delivered = 0;
    enum class Failure : unsigned char { None, Read, Short, Threw } Failed = Failure::None;
    int Error = 0;  // why the read failed (Read)
    std::exception_ptr Thrown;
  };
  enum class End { Undecided, Copied, ReadFailed, WriteFailed, StartThrew };

  std::vector<Run> Runs;
  std::vector<std::atomic<bool>> Done;  // per run: published by its worker
  std::vector<Outcome> Outcomes;
  std::atomic<std::size_t> NextRun{0};
  std::atomic<std::size_t> NextSlot{0};
  // No run is claimed that starts beyond it: where a run's failure decides
  // the outcome whatever comes after (the failing byte of a source, the end
  // of the output block of a failed write).
  std::atomic<int64_t> Horizon{kNoFailure};

  // The walk's, on the caller alone.
  std::size_t WalkRun = 0;
  std::size_t WalkTask = 0;
  int64_t FirstWriteFailure = kNoFailure;
  int WriteError = 0;
  End Ending = End::Undecided;
  std::size_t FailedSource = 0;
  int64_t CutAt = 0;  // the bytes the copy in order leaves written
  std::exception_ptr StartFailure;

  void Lower(int64_t to) {
    int64_t now = Horizon.load();
    while (to < now && !Horizon.compare_exchange_weak(now, to)) {
    }
  }
};

void SourcePipeline::CopyAtOffsets(const EntryStart& start, OutputFile& out, const WriteFailure& failed) {
  OffsetCopy copy;
  copy.Outcomes.resize(plan_.Sources.size());
  // The runs, from the plan's tasks (every source has at least one).
  int64_t bytes = 0;
  for (std::size_t task = 0; task < plan_.Tasks.size(); ++task) {
    const CopyTask& t = plan_.Tasks[task];
    if (!t.First) continue;
    if (copy.Runs.empty() || copy.Runs.back().End - copy.Runs.back().First == tune_.OffsetRunSources ||
        bytes >= tune_.OffsetRunBytes) {
      copy.Runs.emplace_back();
      copy.Runs.back().First = t.Source;
      copy.Runs.back().End = t.Source;
      copy.Runs.back().At = t.At;
      bytes = 0;
    }
    ++copy.Runs.back().End;
    bytes += plan_.Sources[t.Source]->Size;
  }
  {
    std::size_t task = 0;
    for (OffsetCopy::Run& run : copy.Runs) {
      while (task < plan_.Tasks.size() && plan_.Tasks[task].Source < run.End) ++task;
      run.EndTask = task;
    }
  }
  copy.Done = std::vector<std::atomic<bool>>(copy.Runs.size());

  // The prefix first, from the window's start, which then holds the
  // workers' buffers.
  const auto prefixSize = static_cast<std::size_t>(plan_.Tasks.front().At);
  if (prefixSize > 0) {
    const OutputFile::WrittenAt written = out.WriteAt(window_.At(0), prefixSize, 0);
    if (written.Error != 0) {
      copy.FirstWriteFailure = static_cast<int64_t>(written.Written);
      copy.WriteError = written.Error;
      copy.Lower((copy.FirstWriteFailure / static_cast<int64_t>(kOutputBlockSize) + 1) *
                 static_cast<int64_t>(kOutputBlockSize));
    }
  }

  // A worker gathers a run's bytes in its share of the window (a whole
  // number of reads) and writes them at their offset whenever the next read
  // would not fit.
  const bool large = LargeSources(plan_, tune_);
  const std::size_t mostReads = std::max<std::size_t>(1, window_.Size() / kCopyBufferSize);
  const std::size_t reads =
      std::clamp<std::size_t>(large ? tune_.LargeOffsetWriteReads : tune_.OffsetWriteReads, 1, mostReads);
  const std::size_t writeSize = reads * kCopyBufferSize;
  std::size_t workers = std::min(readersWanted_ + 1, std::max<std::size_t>(1, mostReads / reads));
  if (large) workers = std::min(workers, tune_.LargeSourceWorkers);
  workers = std::max<std::size_t>(1, std::min(workers, copy.Runs.size()));
  const std::thread::id caller = std::this_thread::get_id();

  // The walk through the plan's tasks in data order, as far as the runs are
  // done: where Copy would print a row, it prints it; where Copy would
  // stop, it stops. Copy writes each whole block once the task that
  // completes it is read, and the rest once the last task is read or a
  // source fails (then up to the failing byte): so a failed write at an
  // offset ends it at the first task that completes the block of that
  // offset, or at a source failing beyond that offset; a source's failure
  // at an offset no failed write precedes ends it with that failure.
  const auto walk = [&] {
    while (copy.Ending == OffsetCopy::End::Undecided) {
      if (copy.WalkRun == copy.Runs.size()) {
        copy.Ending = copy.FirstWriteFailure != kNoFailure ? OffsetCopy::End::WriteFailed : OffsetCopy::End::Copied;
        copy.CutAt = copy.FirstWriteFailure;
        return;
      }
      OffsetCopy::Run& run = copy.Runs[copy.WalkRun];
      if (!copy.Done[copy.WalkRun].load(std::memory_order_acquire)) return;
      if (run.WriteFailedAt < copy.FirstWriteFailure) {
        copy.FirstWriteFailure = run.WriteFailedAt;
        copy.WriteError = run.WriteError;
      }
      for (; copy.WalkTask < run.EndTask; ++copy.WalkTask) {
        const CopyTask& task = plan_.Tasks[copy.WalkTask];
        if (task.First) start(*plan_.Sources[task.Source]);
        const OffsetCopy::Outcome& outcome = copy.Outcomes[task.Source];
        const int64_t end = task.At + static_cast<int64_t>(task.Size);
        const int64_t failsAt = task.At - task.From + outcome.Delivered;
        if (outcome.Failed != OffsetCopy::Outcome::Failure::None && failsAt < end) {
          const bool writeFirst = copy.FirstWriteFailure < failsAt;
          copy.Ending = writeFirst ? OffsetCopy::End::WriteFailed : OffsetCopy::End::ReadFailed;
          copy.FailedSource = task.Source;
          copy.CutAt = writeFirst ? copy.FirstWriteFailure : failsAt;
          return;
        }
        if (copy.FirstWriteFailure <
            end / static_cast<int64_t>(kOutputBlockSize) * static_cast<int64_t>(kOutputBlockSize)) {
          copy.Ending = OffsetCopy::End::WriteFailed;
          copy.CutAt = copy.FirstWriteFailure;
          return;
        }
      }
      ++copy.WalkRun;
    }
  };

  const auto work = [&] {
    workersRan_.fetch_add(1);
    const std::size_t slot = copy.NextSlot.fetch_add(1);
    unsigned char* const buffer = window_.At(static_cast<int64_t>(slot * writeSize));
    const bool printer = std::this_thread::get_id() == caller;
    for (;;) {
      const std::size_t index = copy.NextRun.fetch_add(1);
      if (index >= copy.Runs.size() || copy.Runs[index].At > copy.Horizon.load()) break;
      RunAtOffsets(copy, index, {buffer, writeSize}, out);
      copy.Done[index].store(true, std::memory_order_release);
      if (printer && copy.Ending == OffsetCopy::End::Undecided) {
        try {
          walk();
        } catch (...) {
          copy.Ending = OffsetCopy::End::StartThrew;
          copy.StartFailure = std::current_exception();
          copy.Lower(std::numeric_limits<int64_t>::min());
        }
      }
    }
  };
  RunOnThreads(workers, work);
  walk();  // every run it needs is done: see OffsetCopy::Horizon

  switch (copy.Ending) {
    case OffsetCopy::End::Copied:
    case OffsetCopy::End::Undecided:
      return;
    case OffsetCopy::End::StartThrew:
      std::rethrow_exception(copy.StartFailure);
    case OffsetCopy::End::WriteFailed:
      out.Truncate(copy.CutAt);
      failed(copy.WriteError);
      return;
    case OffsetCopy::End::ReadFailed:
      break;
  }
  out.Truncate(copy.CutAt);
  const OffsetCopy::Outcome& outcome = copy.Outcomes[copy.FailedSource];
  const std::string& name = plan_.Sources[copy.FailedSource]->GetFilename();
  switch (outcome.Failed) {
    case OffsetCopy::Outcome::Failure::Threw:
      std::rethrow_exception(outcome.Thrown);
    case OffsetCopy::Outcome::Failure::Short:
      throw MessageText(MessageKind::Read, "Source file " + Quoted(name) + " is shorter than when it was measured");
    case OffsetCopy::Outcome::Failure::Read:
    case OffsetCopy::Outcome::Failure::None:
      throw MessageText(MessageKind::Read, "Could not read source file " + Quoted(name),
                        Quoted(name) + ": " + ReadReason(outcome.Error));
  }
}

void SourcePipeline::RunAtOffsets(OffsetCopy& copy, std::size_t index, std::span<unsigned char> buffer,
                                  OutputFile& out) {
  OffsetCopy::Run& run = copy.Runs[index];
  int64_t at = run.At;  // where the buffer's bytes go
  std::size_t filled = 0;
  const auto flush = [&] {
    if (filled > 0 && run.WriteFailedAt == kNoFailure) {
      const OutputFile::WrittenAt written = out.WriteAt(buffer.data(), filled, at);
      if (written.Error != 0) {
        run.WriteFailedAt = at + static_cast<int64_t>(written.Written);
        run.WriteError = written.Error;
        // Copy fails at the latest once this block is complete.
        constexpr auto kBlock = static_cast<int64_t>(kOutputBlockSize);
        copy.Lower((run.WriteFailedAt / kBlock + 1) * kBlock);
      }
    }
    at += static_cast<int64_t>(filled);
    filled = 0;
  };
  for (std::size_t source = run.First; source < run.End; ++source) {
    OffsetCopy::Outcome& outcome = copy.Outcomes[source];
    std::unique_ptr<InputFile> file = std::move(open_[source]);
    long last = 1;  // the result of the read that stopped the copy, if one did
    try {
      outcome.Delivered =
          CopyInChunks(plan_.Sources[source]->Size, kCopyBufferSize, [&](int64_t from, std::size_t piece) {
            if (filled + piece > buffer.size()) flush();
            const ReadResult got = file->ReadAt(buffer.data() + filled, piece, from);
            last = got.Bytes;
            outcome.Error = got.Error;
            if (last <= 0) return std::size_t{0};
            filled += static_cast<std::size_t>(last);
            return static_cast<std::size_t>(last);
          });
    } catch (...) {
      outcome.Failed = OffsetCopy::Outcome::Failure::Threw;
      outcome.Thrown = std::current_exception();
      last = 0;
    }
    file.reset();
    if (outcome.Failed == OffsetCopy::Outcome::Failure::None && last <= 0) {
      outcome.Failed = last < 0 ? OffsetCopy::Outcome::Failure::Read : OffsetCopy::Outcome::Failure::Short;
    }
    if (outcome.Failed != OffsetCopy::Outcome::Failure::None) {
      // Copy writes the bytes before the failing one and stops there.
      copy.Lower(at + static_cast<int64_t>(filled));
      break;
    }
  }
  flush();
}

}  // namespace baler
