#include "dosfs/posix/disk.h"

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "balefile/format.h"
#include "dosfs/parallel.h"
#include "dosfs/posix/file.h"
#include "dosfs/posix/open_file_limit.h"
#include "dosfs/posix/output_folder.h"
#include "dosfs/posix/temporary_file.h"
#include "dosfs/text_input.h"

namespace baler {
namespace {

constexpr bool IsSeparator(char c) { return IsDosSeparator(c); }

// The folder a name spells, up to and with its last separator ("" for none).
std::string_view FolderOf(std::string_view name) {
  std::size_t cut = name.size();
  while (cut > 0 && !IsSeparator(name[cut - 1])) --cut;
  return name.substr(0, cut);
}

bool HasDrivePrefix(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

std::string Join(const std::string& directory, std::string_view component) {
  return JoinHostPath(directory, component);
}

// Descriptors left, of those free when the run starts, for everything but
// the sources that stay open: the control file, the bale file, a directory
// being listed, the sources opened ahead on threads but not kept (one per
// thread), sources opened again for their copy (a few at a time).
constexpr std::size_t kReservedDescriptors = 64;
// Enough for the most entries a bale file holds, and the reserve.
constexpr std::size_t kWantedDescriptors = kMaxEntries + kReservedDescriptors;

FileDescriptor OpenRetrying(const char* path, int flags, mode_t mode = 0) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, mode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0 && errno == ENOMEM) throw std::bad_alloc();
  return FileDescriptor(fd);
}

// What a measuring thread tells the host of each source it opens: that its
// first bytes are wanted soon (up to kHintedPerSource, and while the bytes
// hinted in all stay within kHintedInAll, the sources copied first hinted
// first), and, for a large one, that it is read from start to end.
constexpr off_t kHintedPerSource = off_t{2} << 20;
constexpr std::size_t kHintedInAll = std::size_t{128} << 20;
constexpr off_t kSequentialFrom = off_t{4} << 20;

void HintSequential(int fd, off_t size) {
  if (size >= kSequentialFrom) posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
}

// The folders of a level are listed on more threads than the names are
// opened on: a folder not in memory waits for the disk twice (its inode,
// then its entries), and the disk serves many requests at once. Over 1,000
// folders, 32 threads took 6% less time than 8 with the caches dropped.
// From memory, starting them took longer than the listings (over 1,000
// folders, 8 threads took 0.92 of the time of 32), so the first folder is
// listed alone first: one folder of 16 files took 40 to 60 us here from
// memory, 260 to 340 from disk.
constexpr std::size_t kListingThreads = 32;
constexpr std::size_t kListingThreadsFromMemory = 8;
constexpr std::chrono::microseconds kOneListingFromDisk{150};
// A listing of many folders that took longer than this a folder waited for
// the disk: on 32 threads, 1,000 folders took 5 us each here from memory, 18
// to 23 from disk. Of a few, starting the threads takes most of the time.
constexpr std::chrono::microseconds kListingFromDisk{10};
constexpr std::size_t kManyFolders = 64;
// Names in the list's order lie mostly in the order of their inodes, which
// the host reads a block of inodes at a time (on ext4, 32 blocks: 512
// inodes). Where looking at the inodes of kProbes names spread over the
// list took kInodeFromDisk each or longer, the inodes wait for the disk
// (here one took 19 to 33 us from disk and 5 to 10 from memory, the path's
// lookup included; four, about 1 ms from disk and 12 to 34 us from
// memory), and every kSpreadEvery-th name is opened first: the blocks of
// inodes that the opens need are then asked for together, before the
// read-ahead of the files' bytes fills the disk's queue, where each open
// that came later waited behind the bytes of others. 16,000 files of one
// folder, caches dropped: 118 ms against 131 (11 runs in turn).
constexpr std::chrono::microseconds kInodeFromDisk{15};
constexpr std::size_t kProbes = 4;
constexpr std::size_t kSpreadEvery = 128;
constexpr std::size_t kSpreadFrom = 4 * kSpreadEvery;

// An output that could not be opened, with the reason errno holds.
OpenedOutput Failed() {
  if (errno == ENOMEM) throw std::bad_alloc();
  OpenedOutput result;
  result.Error = errno;
  return result;
}

// Where a chain of symbolic links from `path` that leads nowhere ends: the
// path of the missing file its last link names. Nothing (errno set) for a
// loop, a chain that reaches a file after all, or any failure but a missing
// file.
std::optional<std::string> DanglingLinkTarget(std::string path) {
  constexpr int kMostLinks = 40;  // as the system follows at most
  for (int hops = 0; hops < kMostLinks; ++hops) {
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0) {
      if (errno == ENOENT) return path;
      return std::nullopt;
    }
    if (!S_ISLNK(info.st_mode)) {
      errno = EEXIST;
      return std::nullopt;
    }
    std::string value(static_cast<std::size_t>(PATH_MAX), '\0');
    const ssize_t got = readlink(path.c_str(), value.data(), value.size());
    if (got <= 0) return std::nullopt;
    value.resize(static_cast<std::size_t>(got));
    if (value.front() != '/') {
      const std::size_t slash = path.rfind('/');
      value.insert(0, slash == std::string::npos ? std::string() : path.substr(0, slash + 1));
    }
    path = std::move(value);
  }
  errno = ELOOP;
  return std::nullopt;
}

// The host paths of the file opened and of those passed over, or nothing.
std::vector<std::string> CaseMatchesOf(const PosixDisk::Resolved& resolved) {
  if (resolved.PassedOver.empty()) return {};
  std::vector<std::string> matches{resolved.Path};
  matches.insert(matches.end(), resolved.PassedOver.begin(), resolved.PassedOver.end());
  return matches;
}

}  // namespace

std::optional<PosixDisk::Resolved> PosixDisk::Resolve(std::string_view name, bool createFolders) {
  WalkOptions options;
  options.CreateFolders = createFolders;
  return std::move(WalkName(cache_, name, options, kCaseMatchesShown).Found);
}

std::optional<PosixDisk::Resolved> PosixDisk::ResolveListed(std::string_view name,
                                                            std::optional<std::string>& unlisted) {
  WalkOptions options;
  options.ListsNothing = true;
  WalkResult walked = WalkName(cache_, name, options, kCaseMatchesShown);
  unlisted = std::move(walked.Unlisted);
  return std::move(walked.Found);
}

std::optional<std::string> PosixDisk::ResolveDirectory(std::string_view name) {
  if (name.empty()) return std::string();
  std::optional<Resolved> resolved = Resolve(name);
  if (!resolved) return std::nullopt;
  return std::move(resolved->Path);
}

std::unique_ptr<InputFile> PosixDisk::OpenForReading(std::string_view name, OpenMode mode) {
  // A name that ends in a separator names a folder, never a file: as on
  // Windows, no file is found.
  if (name.empty() || HasDrivePrefix(name) || IsSeparator(name.back())) {
    errno = ENOENT;
    return nullptr;
  }
  const std::optional<Resolved> resolved = Resolve(name);
  if (!resolved) {
    errno = ENOENT;
    return nullptr;
  }
  // A name that leads back to the current folder ("." or "d/..") walks to
  // the empty path, which is the folder itself.
  const char* path = resolved->Path.empty() ? "." : resolved->Path.c_str();
  // Never waits for a writer: a pipe opens at once and is looked at first.
  FileDescriptor fd = OpenRetrying(path, O_RDONLY | O_NONBLOCK);
  if (!fd.Valid()) return nullptr;
  struct stat info {};
  if (fstat(fd.Get(), &info) != 0) return nullptr;
  const bool regular = S_ISREG(info.st_mode);
  if (S_ISDIR(info.st_mode) || (mode == OpenMode::Binary && !regular)) {
    errno = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
    return nullptr;
  }
  if (regular && mode == OpenMode::Binary) HintSequential(fd.Get(), info.st_size);
  // A text read of a pipe or a terminal waits for its data, as any read does.
  if (!regular && fcntl(fd.Get(), F_SETFL, fcntl(fd.Get(), F_GETFL) & ~O_NONBLOCK) != 0) return nullptr;
  const FileIdentity identity = IdentityOf(info);
  inputs_.Add(identity);
  return InMode(
      std::make_unique<PosixInputFile>(
          std::move(fd), regular ? info.st_size : -1,
          FileOrigin{identity, CaseMatchesOf(*resolved), resolved->PassedOverCount, resolved->Path, ModifiedOf(info)}),
      mode);
}

// The sources opened ahead, by the index of their name. The threads open
// them from the first name on, the order in which the caller makes their
// entries; they start while the caller still looks the names up (in the
// same order), each name waited for until its lookup is settled. The caller
// takes them from the first name on and opens itself one no thread has
// reached yet. Where the disk is slow, the order is the copy's (data order
// runs from the list's end), so that the sources copied first are hinted
// first: where the names' inodes wait for the disk, the threads open every
// 128th name from the last back first, then all from the last back, the
// caller still from the first on; names scattered over folders whose
// listings waited for the disk are opened folder by folder (the folders in
// the order of their first source copied), every one by the threads. A name
// not opened ahead is handed back (null) only once every thread is done, so
// that the caller's own open of it meets the descriptors a run one source
// after the other would leave it.
class PosixDisk::Ahead final : public OpenedAhead {
 public:
  Ahead(PosixDisk& disk, std::size_t names, std::size_t keepOpen)
      : disk_(disk),
        count_(names),
        room_(std::make_unique_for_overwrite<SourceRoom[]>(names)),
        keepOpen_(keepOpen),
        settled_(std::make_unique<std::atomic<int>[]>(names)),
        done_(std::make_unique<std::atomic<int>[]>(names)),
        claimed_(std::make_unique<std::atomic<bool>[]>(names)) {
    for (std::size_t k = 0; k < names; ++k) {
      settled_[k].store(0, std::memory_order_relaxed);
      done_[k].store(0, std::memory_order_relaxed);
      claimed_[k].store(false, std::memory_order_relaxed);
    }
    top_.store(static_cast<std::ptrdiff_t>(names), std::memory_order_relaxed);
    disk_.inputs_.Reserve(names);  // each taken is recorded there
  }

  ~Ahead() override {
    stopping_.store(true, std::memory_order_relaxed);
    for (std::size_t k = 0; k < count_; ++k) {
      if (settled_[k].load(std::memory_order_relaxed) == 0) Settle(k, std::nullopt);
    }
    Publish();
    if (!ordered_.load(std::memory_order_relaxed)) Order();
    Join();
    for (std::size_t k = 0; k < count_; ++k) SourceOf(k).~Source();  // the files not taken close here
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // Starts up to `threads` threads, which open the names as they are
  // settled.
  void Start(std::size_t threads) {
    if (count_ == 0) return;
    // Every descriptor the run may hold has its place before the threads
    // share the table.
    GrowDescriptorTable(std::min(count_, keepOpen_) + kReservedDescriptors);
    // Fewer threads where no more start: the caller opens what they do
    // not reach.
    try {
      threads_.reserve(std::min(threads, count_));
      while (threads_.size() < std::min(threads, count_)) {
        HelperThread helper;
        if (!helper.Start([this] { Work(); })) break;
        threads_.push_back(std::move(helper));
      }
    } catch (const std::bad_alloc&) {
    }
  }

  // Settles the lookup of the k-th name: where a regular file the listing
  // shows was found, it is opened ahead; otherwise (nothing) never. Called
  // once per name, by the caller; a thread waiting for it may sleep until
  // the next Publish, which follows a few names later. Never fails.
  void Settle(std::size_t k, std::optional<Resolved> found) {
    SettleShared(k, std::move(found));
    if (++unpublished_ == kPublishEvery) Publish();
  }
  // Settle for any thread, each settling names of its own; the threads
  // that sleep on them wake at the next Wake or Publish. Never fails.
  void SettleShared(std::size_t k, std::optional<Resolved> found) {
    Source& source = *::new (static_cast<void*>(room_[k].Bytes)) Source;
    source.Wanted = found.has_value();
    if (found) source.Where = std::move(*found);
    if (!source.Wanted) done_[k].store(1, std::memory_order_relaxed);
    settled_[k].store(1);  // before the next Wake, for settledOrOrdered_
  }
  // Wakes the threads that sleep on a name settled since the last time.
  // Called by the caller after its last Settle of a round of lookups, and
  // before anything that takes long. Never fails.
  void Publish() {
    unpublished_ = 0;
    Wake();
  }
  // Publish for any thread. Never fails.
  void Wake() { settledOrOrdered_.Wake(); }
  // Names settled before the sleeping threads are woken: one wake-up for
  // many names, so that the lookups do not wait for the threads.
  static constexpr std::size_t kPublishEvery = 256;

  // Whether the names do not come folder by folder (as each name spells
  // its folder): more than one in kScattered of them is in another folder
  // than the name after it. Never fails.
  static bool Scattered(std::span<const std::string> names) {
    std::size_t changes = 0;
    std::string_view previous;
    for (std::size_t k = names.size(); k-- > 0;) {
      const std::string_view folder = FolderOf(names[k]);
      if (k + 1 < names.size() && folder != previous) ++changes;
      previous = folder;
    }
    return changes > names.size() / kScattered;
  }
  // Works out the order in which the threads open the names folder by
  // folder: the names of a folder one after the other, from the last back,
  // the folders in the order their first name is met from the last back.
  // Called by the caller, before Order. Throws std::bad_alloc when memory
  // runs out.
  void GroupByFolder(std::span<const std::string> names) {
    std::unordered_map<std::string_view, std::size_t> rank;
    std::vector<std::size_t> rankOf(names.size());
    for (std::size_t k = names.size(); k-- > 0;) {
      rankOf[k] = rank.try_emplace(FolderOf(names[k]), rank.size()).first->second;
    }
    // Counted into place: the j-th name to open goes to order_[n - 1 - j],
    // as the threads claim from the end.
    std::vector<std::size_t> next(rank.size() + 1, 0);
    for (const std::size_t r : rankOf) ++next[r + 1];
    for (std::size_t r = 0; r < rank.size(); ++r) next[r + 1] += next[r];
    order_.resize(names.size());
    for (std::size_t k = names.size(); k-- > 0;) order_[names.size() - 1 - next[rankOf[k]]++] = k;
    threadsOpenAll_ = true;
  }
  // Works out the order in which the threads open the names when their
  // inodes wait for the disk: every kSpreadEvery-th name from the last back
  // first, then all from the last back (those opened already are passed
  // over); the caller still opens from the first name on. Called by the
  // caller, before Order. Throws std::bad_alloc when memory runs out.
  void SpreadInodeReads() {
    std::vector<std::size_t> turns;  // the names to open, in turn
    turns.reserve(count_ + count_ / kSpreadEvery + 1);
    for (std::size_t k = count_; k-- > 0;) {
      if ((count_ - 1 - k) % kSpreadEvery == 0) turns.push_back(k);
    }
    for (std::size_t k = count_; k-- > 0;) turns.push_back(k);
    // The threads claim from the end.
    order_.assign(turns.rbegin(), turns.rend());
    top_.store(static_cast<std::ptrdiff_t>(order_.size()), std::memory_order_relaxed);
  }
  // Has the threads open the names from the first on, as the caller makes
  // their entries. Called by the caller, before Order. Never fails.
  void FromTheFirst() { fromTheFirst_ = true; }
  // Lets the threads start opening: in the order FromTheFirst,
  // GroupByFolder or SpreadInodeReads chose, else from the last name back.
  // Called once, by the caller (or at the end). Never fails.
  void Order() {
    ordered_.store(true);
    settledOrOrdered_.Wake();
  }

  std::unique_ptr<InputFile> Take(std::size_t k) override {
    if (k >= count_) return nullptr;
    if (done_[k].load(std::memory_order_acquire) == 0) {
      // Not opened yet: opened here unless a thread has taken it, else
      // waited for (briefly spinning, then asleep until that thread wakes
      // the caller).
      // Folder by folder, the threads open every name, so that each
      // folder's inodes and bytes are read together.
      const bool theirs = threadsOpenAll_ && !threads_.empty();
      if (!theirs && !claimed_[k].exchange(true, std::memory_order_relaxed)) Open(k, callerBudget_);
      for (int spins = 0; done_[k].load(std::memory_order_acquire) == 0; ++spins) {
        if (spins >= kSpins) opened_.Await([&] { return done_[k].load() != 0; }, k);
      }
    }
    Source& source = SourceOf(k);
    if (!source.Opened) {
      Join();
      return nullptr;
    }
    source.Opened = false;
    disk_.inputs_.Add(source.Identity);
    return std::make_unique<PosixInputFile>(
        std::move(source.Fd), source.Size,
        FileOrigin{source.Identity, CaseMatchesOf(source.Where), source.Where.PassedOverCount,
                   std::move(source.Where.Path), source.Modified});
  }

 private:
  struct Source {
    Resolved Where;
    bool Wanted = false;  // the listing says it is a regular file
    bool Opened = false;  // and it opened as one
    FileDescriptor Fd;    // closed again beyond the first keepOpen names
    off_t Size = 0;
    FileIdentity Identity;
    FileTime Modified;
  };

  // The threads claim names a few at a time, and hinted bytes a block at a time,
  // so that the threads seldom touch the same counter.
  static constexpr std::size_t kClaim = 4;
  static constexpr std::size_t kHintBlock = static_cast<std::size_t>(kHintedPerSource);
  static constexpr int kSpins = 256;
  // Names are scattered over folders where more than one in this many is
  // in another folder than the next.
  static constexpr std::size_t kScattered = 4;

  void Work() {
    std::size_t budget = 0;  // hint bytes this thread holds
    settledOrOrdered_.Await([&] { return ordered_.load(); });
    while (!stopping_.load(std::memory_order_relaxed)) {
      const std::ptrdiff_t end = top_.fetch_sub(static_cast<std::ptrdiff_t>(kClaim), std::memory_order_relaxed);
      if (end <= 0) return;
      const std::ptrdiff_t first = std::max<std::ptrdiff_t>(end - static_cast<std::ptrdiff_t>(kClaim), 0);
      for (std::ptrdiff_t i = end - 1; i >= first; --i) {
        const auto claim = static_cast<std::size_t>(i);
        const std::size_t k = !order_.empty() ? order_[claim] : fromTheFirst_ ? count_ - 1 - claim : claim;
        for (int spins = 0; settled_[k].load(std::memory_order_acquire) == 0; ++spins) {
          if (spins >= kSpins) {
            settledOrOrdered_.Await([&] { return settled_[k].load() != 0; });
          }
        }
        if (stopping_.load(std::memory_order_relaxed)) return;
        if (SourceOf(k).Wanted && !claimed_[k].exchange(true, std::memory_order_relaxed)) Open(k, budget);
      }
    }
  }

  void Join() {
    for (HelperThread& thread : threads_) thread.Join();
    threads_.clear();
  }

  // Opens and measures the k-th source, wanted, and marks it done.
  void Open(std::size_t k, std::size_t& budget) {
    Source& source = SourceOf(k);
    int fd;
    do {
      fd = open(source.Where.Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    FileDescriptor owned(fd);
    struct stat info {};
    // A failure is left to the open in the name's turn, which meets it as a
    // run one source after the other would.
    if (owned.Valid() && fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
      const auto first = static_cast<std::size_t>(std::min(info.st_size, kHintedPerSource));
      if (first > budget && hinted_.fetch_add(kHintBlock, std::memory_order_relaxed) < kHintedInAll) {
        budget += kHintBlock;
      }
      if (first > 0 && first <= budget) {
        budget -= first;
        posix_fadvise(fd, 0, static_cast<off_t>(first), POSIX_FADV_WILLNEED);
      }
      if (k < keepOpen_) {
        HintSequential(fd, info.st_size);
        source.Fd = std::move(owned);
      }
      source.Size = info.st_size;
      source.Identity = IdentityOf(info);
      source.Modified = ModifiedOf(info);
      source.Opened = true;
    }
    done_[k].store(1);  // before the Wake, for opened_
    opened_.Wake(k);    // no system call unless the caller sleeps on it
  }

  // The room for a name's source, made where the name is settled, on the
  // thread that settles it: the caller does not touch the room of every
  // name first, and each settled name's source is read only after its
  // settled_ flag.
  struct SourceRoom {
    alignas(Source) unsigned char Bytes[sizeof(Source)];
  };
  Source& SourceOf(std::size_t k) { return *std::launder(reinterpret_cast<Source*>(room_[k].Bytes)); }

  PosixDisk& disk_;
  const std::size_t count_;
  std::unique_ptr<SourceRoom[]> room_;  // count_ of them, each made once its name is settled
  const std::size_t keepOpen_;
  std::unique_ptr<std::atomic<int>[]> settled_;   // per name: 1 once its lookup is settled
  std::unique_ptr<std::atomic<int>[]> done_;      // per name: 1 once opened (or failed), or never wanted
  std::unique_ptr<std::atomic<bool>[]> claimed_;  // per name: taken by a thread or the caller
  std::atomic<std::ptrdiff_t> top_{0};            // the threads' next claim ends here
  std::vector<std::size_t> order_;                // claim i opens order_[i]; empty: see fromTheFirst_
  bool fromTheFirst_ = false;                     // claim i opens name count_ - 1 - i, not name i
  bool threadsOpenAll_ = false;                   // folder by folder: the caller opens none
  std::atomic<bool> ordered_{false};              // the threads may claim
  std::atomic<std::size_t> hinted_{0};            // hint bytes handed to the threads
  std::atomic<bool> stopping_{false};
  Wakeup settledOrOrdered_;       // where the threads sleep: on a name to settle, or on Order
  Wakeup opened_;                 // where the caller sleeps on a name to open
  std::size_t unpublished_ = 0;   // names the caller settled since
  std::size_t callerBudget_ = 0;  // hint bytes the caller holds
  std::vector<HelperThread> threads_;
};

std::unique_ptr<OpenedAhead> PosixDisk::OpenAhead(std::span<const std::string> names, std::size_t threads,
                                                  std::size_t keepOpen) {
  auto ahead = std::make_unique<Ahead>(*this, names.size(), keepOpen);
  ahead->Start(threads);
  // The threads open the names from the first on, as the caller makes their
  // entries, unless the disk is seen to be slow. The caller waits for the
  // opens less so than where it opened the first names itself and met the
  // threads coming from the last back (16,000 files from memory, in one
  // folder or over 1,000: 0.90 of the time, 15 runs in turn; over 1,000
  // folders with the caches dropped, 0.96, the files lying on disk in the
  // list's order). Names that come folder by folder are opened every 128th
  // first where the inodes of a few of them wait for the disk. Names that
  // do not (one from each folder in turn, say) wait for the first listing:
  // where it waited for the disk, the files' inodes and bytes are not in
  // memory either, and opened folder by folder they are read together, not
  // one request each.
  bool ordered = false;
  bool fromTheFirst = true;  // the order chosen, or to be chosen
  const auto choose = [&](OpenOrder order) {
    switch (order) {
      case OpenOrder::FromTheFirst:
        ahead->FromTheFirst();
        break;
      case OpenOrder::FolderByFolder:
        ahead->GroupByFolder(names);
        break;
      case OpenOrder::InodesSpread:
        ahead->SpreadInodeReads();
        break;
    }
    fromTheFirst = order == OpenOrder::FromTheFirst;
    ordered = true;
    ahead->Order();
  };
  if (order_) {
    choose(*order_);
  } else if (!Ahead::Scattered(names)) {
    choose(names.size() >= kSpreadFrom && InodesFromDisk(names) ? OpenOrder::InodesSpread : OpenOrder::FromTheFirst);
  }
  // The folders the names lead through are listed level by level: each
  // walk goes as far as the listings made so far take it, and the folders
  // where the walks stopped are listed together. The names are walked in
  // the order the threads open them, from the first on or from the last
  // back.
  std::vector<std::size_t> walking;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (!names[k].empty() && !HasDrivePrefix(names[k])) {
      walking.push_back(k);
    } else {
      ahead->Settle(k, std::nullopt);
    }
  }
  if (!fromTheFirst) std::reverse(walking.begin(), walking.end());
  bool walkingFromTheFirst = fromTheFirst;
  std::vector<std::optional<std::string>> stops;  // per name walking: the folder it waits for, if it does
  std::vector<std::string> folders;
  while (!walking.empty()) {
    stops.assign(walking.size(), std::nullopt);
    WalkAhead(*ahead, names, walking, stops, threads);
    ahead->Publish();
    std::vector<std::size_t> waiting;  // into walking and stops
    std::unordered_set<std::string_view> seen;
    folders.clear();
    for (std::size_t i = 0; i < walking.size(); ++i) {
      if (!stops[i]) continue;
      waiting.push_back(i);
      if (seen.insert(*stops[i]).second) folders.push_back(*stops[i]);
    }
    if (waiting.empty()) break;
    std::sort(folders.begin(), folders.end());
    const auto listing = std::chrono::steady_clock::now();
    // The first folder is listed alone; where it came from memory, the
    // others are listed on fewer threads.
    cache_.ListAll(std::span(folders).first(1), 1);
    const auto first = std::chrono::steady_clock::now() - listing;
    cache_.ListAll(std::span(folders).subspan(1),
                   first >= kOneListingFromDisk ? kListingThreads : kListingThreadsFromMemory);
    if (!ordered) {
      const auto took = std::chrono::steady_clock::now() - listing;
      const bool fromDisk = folders.size() >= kManyFolders && took >= kListingFromDisk * folders.size();
      choose(fromDisk ? OpenOrder::FolderByFolder : OpenOrder::FromTheFirst);
    }
    const bool everyListed =
        std::all_of(folders.begin(), folders.end(), [&](const std::string& folder) { return cache_.Listed(folder); });
    std::vector<std::size_t> further;
    further.reserve(waiting.size());
    for (const std::size_t i : waiting) {
      if (everyListed || cache_.Listed(*stops[i])) {
        further.push_back(walking[i]);
      } else {
        ahead->Settle(walking[i], std::nullopt);  // listed in its turn
      }
    }
    if (walkingFromTheFirst != fromTheFirst) std::reverse(further.begin(), further.end());
    walkingFromTheFirst = fromTheFirst;
    walking = std::move(further);
  }
  ahead->Publish();
  if (!ordered) choose(OpenOrder::FromTheFirst);
  return ahead;
}

bool PosixDisk::InodesFromDisk(std::span<const std::string> names) {
  std::vector<std::string> paths;
  for (std::size_t i = 0; i < kProbes; ++i) {
    const std::string& name = names[i * names.size() / kProbes];
    if (name.empty() || HasDrivePrefix(name)) return false;
    std::optional<std::string> unlisted;
    std::optional<Resolved> found = ResolveListed(name, unlisted);
    if (!found || found->Entry == nullptr || !found->Entry->KnownRegular) return false;
    paths.push_back(std::move(found->Path));
  }
  const auto start = std::chrono::steady_clock::now();
  for (const std::string& path : paths) {
    struct stat info {};
    if (stat(path.c_str(), &info) != 0) return false;
    if (std::chrono::steady_clock::now() - start >= kInodeFromDisk * kProbes) return true;
  }
  return false;
}

void PosixDisk::WalkAhead(Ahead& ahead, std::span<const std::string> names, std::span<const std::size_t> walking,
                          std::span<std::optional<std::string>> stops, std::size_t threads) {
  // The lookups only read the listings, so they run on several threads,
  // each taking a few names at a time; where there are few, fewer threads.
  constexpr std::size_t kClaim = 32;
  constexpr std::size_t kNamesPerThread = 256;
  std::atomic<std::size_t> next{0};
  RunOnThreads(std::clamp<std::size_t>(walking.size() / kNamesPerThread, 1, std::max<std::size_t>(threads, 1)), [&] {
    std::size_t settled = 0;
    for (std::size_t first; (first = next.fetch_add(kClaim, std::memory_order_relaxed)) < walking.size();) {
      for (std::size_t i = first; i < std::min(first + kClaim, walking.size()); ++i) {
        const std::size_t k = walking[i];
        std::optional<Resolved> resolved;
        try {
          resolved = ResolveListed(names[k], stops[i]);
        } catch (const std::bad_alloc&) {
          // Looked up again in its turn, where the failure counts as it
          // would with nothing opened ahead.
          stops[i].reset();
          resolved.reset();
        }
        if (!resolved && stops[i]) continue;  // walked on once its folder is listed
        if (resolved && resolved->Entry != nullptr && resolved->Entry->KnownRegular) {
          ahead.SettleShared(k, std::move(resolved));
        } else {
          ahead.SettleShared(k, std::nullopt);
        }
        if (++settled % Ahead::kPublishEvery == 0) ahead.Wake();
      }
    }
  });
}

std::unique_ptr<InputFile> PosixDisk::OpenStandardInput(OpenMode mode) {
  FileDescriptor fd(fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 3));
  if (!fd.Valid()) return nullptr;
  FileOrigin origin;
  struct stat info {};
  if (fstat(fd.Get(), &info) == 0 && S_ISREG(info.st_mode)) {
    origin.Identity = IdentityOf(info);
    inputs_.Add(origin.Identity);
  }
  return InMode(std::make_unique<PosixInputFile>(std::move(fd), -1, std::move(origin)), mode);
}

void PosixDisk::ForgetLookups() {
  // Freed for the copy's own memory. The heap's free pages are not given
  // back (malloc_trim): that took 0.45 ms of a 35 ms run of 16,000 files,
  // and the peak at 16,383 entries came to 11.0 to 11.2 MiB with it or
  // without it.
  cache_ = DirectoryCache();
  inputs_ = RunInputs();
}

std::size_t PosixDisk::InputsThatMayStayOpen() {
  const std::size_t limit = RaiseOpenFileLimit(kWantedDescriptors);
  // What is free now, the descriptors the process inherited counted.
  const std::size_t free = std::min(limit, FreeDescriptors());
  return free > kReservedDescriptors ? free - kReservedDescriptors : 0;
}

OpenedOutput PosixDisk::OpenForWriting(std::string_view name, OutputKind kind) {
  OpenedOutput result;
  result.Error = ENOENT;
  if (name.empty() || HasDrivePrefix(name)) return result;

  const std::string_view folder = FolderOf(name);
  const std::string_view last = name.substr(folder.size());
  const std::optional<std::string> directory = ResolveDirectory(folder);
  if (!directory) return result;
  if (last.empty()) {
    result.Error = EISDIR;  // a name that ends in a separator names a folder
    return result;
  }

  std::string target;
  struct stat info {};
  bool exists = false;
  if (const std::optional<DirectoryCache::Match> existing = cache_.Find(*directory, last)) {
    target = Join(*directory, existing->Real);
    if (stat(target.c_str(), &info) != 0) {
      // A symbolic link that leads nowhere: the file it names is created.
      std::optional<std::string> named = DanglingLinkTarget(target);
      if (!named) return Failed();
      target = std::move(*named);
    } else {
      if (S_ISDIR(info.st_mode)) {
        result.Error = EISDIR;
        return result;
      }
      if (inputs_.Contains(IdentityOf(info))) {
        result.Status = OutputStatus::SameAsInput;
        result.Input = IdentityOf(info);
        return result;
      }
      if (kind == OutputKind::FileOrDevice && !S_ISREG(info.st_mode) && !S_ISCHR(info.st_mode) &&
          !S_ISBLK(info.st_mode)) {
        result.Error = EINVAL;  // a pipe or a socket, never opened
        return result;
      }
      if (!S_ISREG(info.st_mode)) {
        // A device or a pipe: written directly, nothing to replace.
        FileDescriptor fd = OpenRetrying(target.c_str(), O_WRONLY);
        if (!fd.Valid()) return Failed();
        result.Status = OutputStatus::Opened;
        result.File = std::make_unique<PosixOutputFile>(std::move(fd));
        return result;
      }
      struct stat link {};
      if (lstat(target.c_str(), &link) == 0 && S_ISLNK(link.st_mode)) {
        // The file the link points to is replaced; the link stays.
        std::unique_ptr<char, decltype(&free)> real(realpath(target.c_str(), nullptr), &free);
        if (!real) return Failed();
        target = real.get();
      }
      // A file the user could not open for writing is refused, as the write
      // in place would be.
      if (!MayBeWritten(AT_FDCWD, target.c_str())) return Failed();
      exists = true;
    }
  } else {
    target = Join(*directory, last);
  }
  std::unique_ptr<OutputFile> file = CreateReplacement(target, exists ? &info : nullptr);
  if (!file) return Failed();
  // A new name as typed; an existing file (or a link's) keeps its entry.
  if (target == Join(*directory, last) && !exists) cache_.NoteCreated(*directory, last);
  result.Status = OutputStatus::Opened;
  result.File = std::move(file);
  return result;
}

std::unique_ptr<OutputFolder> PosixDisk::OpenOutputFolder(std::string_view name) {
  if (HasDrivePrefix(name)) {
    errno = ENOENT;
    return nullptr;
  }
  // The folders that are missing are made with the first file written
  // (see PosixOutputFolder), so that a run refused after its checks makes
  // none: the deepest folder of the name that exists is opened, and the
  // components after it are kept as typed. Where one of those is "..", the
  // folders are made now, for ".." to step back over them.
  std::vector<std::string_view> components;  // none empty
  for (std::size_t at = 0; at < name.size();) {
    std::size_t end = at;
    while (end < name.size() && !IsSeparator(name[end])) ++end;
    if (end > at) components.push_back(name.substr(at, end - at));
    at = end + 1;
  }
  const std::size_t root = !name.empty() && IsSeparator(name[0]) ? 1 : 0;
  std::optional<Resolved> resolved;
  std::string pending;
  bool stepsBack = false;
  for (std::size_t k = components.size() + 1; k-- > 0 && !resolved;) {
    const std::size_t found =
        k == 0 ? root : static_cast<std::size_t>(components[k - 1].data() - name.data()) + components[k - 1].size();
    if (!(resolved = Resolve(name.substr(0, found)))) continue;
    for (std::size_t i = k; i < components.size(); ++i) {
      stepsBack = stepsBack || components[i] == "..";
      if (components[i] != ".") (pending += components[i]) += '/';
    }
  }
  if (stepsBack) {
    resolved = Resolve(name, true);
    pending.clear();
  }
  if (!resolved) return nullptr;
  if (resolved->Path.empty()) resolved->Path = ".";
  FileDescriptor fd = OpenRetrying(resolved->Path.c_str(), O_RDONLY | O_DIRECTORY);
  if (!fd.Valid()) return nullptr;
  return std::make_unique<PosixOutputFolder>(std::move(fd), std::move(pending), inputs_);
}

}  // namespace baler
