#include "packer/sources_ahead.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "balefile/ascii_case.h"
#include "dosfs/name_walk.h"
#include "dosfs/parallel.h"
#include "packer/measured_sources.h"

namespace baler {
namespace {

// The numbers the measuring is tuned by are Tuning's (packer/tuning.h):
// the hints of each source's first bytes (Tuning::HintedPerSource,
// HintedInAll), the listings' workers (ListingThreads,
// ListingThreadsFromMemory, OneListingFromDisk), the signs the open order
// is chosen from (ListingFromDisk, ManyFolders, InodeFromDisk, Probes,
// SpreadEvery, SpreadFrom), the lookups' claims (LookupClaim,
// NamesPerWorker) and the listing of a large folder in parts
// (ListedInPartsFrom, ListingParts); their figures are in docs/performance.md, under each
// member's name.

// Names are scattered over folders where more than one in this many is in
// another folder than the next.
constexpr std::size_t kScattered = 4;

// A name upper-cased, on the stack where it is short (the workers take no
// memory for it: see FoundFile).
class UpperName {
 public:
  explicit UpperName(std::string_view name) {
    if (name.size() <= sizeof small_) {
      for (std::size_t i = 0; i < name.size(); ++i) small_[i] = UpperCaseChar(name[i]);
      view_ = std::string_view(small_, name.size());
    } else {
      large_ = UpperCased(name);
      view_ = large_;
    }
  }
  UpperName(const UpperName&) = delete;
  UpperName& operator=(const UpperName&) = delete;
  std::string_view View() const { return view_; }

 private:
  char small_[256];
  std::string large_;
  std::string_view view_;
};

// Folders compared as their names are looked up: a to z as A to Z.
struct FoldedFolderHash {
  std::size_t operator()(std::string_view folder) const {
    std::size_t h = 14695981039346656037ull;  // FNV-1a
    for (const char c : folder) h = (h ^ static_cast<unsigned char>(UpperCaseChar(c))) * 1099511628211ull;
    return h;
  }
};
struct FoldedFolderEqual {
  bool operator()(std::string_view a, std::string_view b) const { return EqualIgnoringCase(a, b); }
};

bool HasDrivePrefix(std::string_view name) { return name.size() >= 2 && name[1] == ':'; }

// The folder a name spells, up to and with its last separator ("" for none).
std::string_view FolderOf(std::string_view name) {
  std::size_t cut = name.size();
  while (cut > 0 && !IsDosSeparator(name[cut - 1])) --cut;
  return name.substr(0, cut);
}

// The sources opened ahead, by the index of their name. The workers open
// them from the first name on, the order in which the caller makes their
// entries; they start while the caller still looks the names up (in the
// same order), each name waited for until its lookup is settled. The caller
// takes them from the first name on and opens itself one no worker has
// reached yet. Where the disk is slow, the order is the copy's (data order
// runs from the list's end), so that the sources copied first are hinted
// first: where the names' inodes wait for the disk, the workers open every
// Tuning::SpreadEvery-th name from the last back first, then all from the last
// back, the caller still from the first on; names scattered over folders
// whose listings waited for the disk are opened folder by folder (the
// folders in the order of their first source copied), every one by the
// workers. A name not opened ahead is handed back (null) only once every
// worker is done, so that the caller's own open of it meets the
// descriptors a run one source after the other would leave it.
class Ahead final : public OpenedAhead {
 public:
  Ahead(DiskInterface& disk, std::span<const std::string> names, std::size_t keepOpen, const Tuning& tune)
      : disk_(disk),
        tune_(tune),
        names_(names),
        count_(names.size()),
        block_(std::max<std::size_t>(tune.SourcesPerRoomBlock, 1)),
        keepOpen_(keepOpen),
        settled_(std::make_unique<std::atomic<int>[]>(count_)),
        done_(std::make_unique<std::atomic<int>[]>(count_)),
        claimed_(std::make_unique<std::atomic<bool>[]>(count_)) {
    for (std::size_t k = 0; k < count_; ++k) {
      settled_[k].store(0, std::memory_order_relaxed);
      done_[k].store(0, std::memory_order_relaxed);
      claimed_[k].store(false, std::memory_order_relaxed);
    }
    top_.store(static_cast<std::ptrdiff_t>(count_), std::memory_order_relaxed);
    rooms_.resize((count_ + block_ - 1) / block_);
    for (std::size_t b = 0; b < rooms_.size(); ++b)
      rooms_[b] = std::make_unique_for_overwrite<SourceRoom[]>(BlockSize(b));
    takenIn_.assign(rooms_.size(), 0);
  }

  ~Ahead() override {
    stopping_.store(true, std::memory_order_relaxed);
    for (std::size_t k = 0; k < count_; ++k) {
      if (settled_[k].load(std::memory_order_relaxed) == 0) Settle(k, std::nullopt);
    }
    Publish();
    if (!ordered_.load(std::memory_order_relaxed)) Order(OpenOrder::FromTheFirst, {});
    Join();
    for (std::size_t k = 0; k < count_; ++k) {
      if (!rooms_[k / block_]) continue;  // every name of the block taken, its room freed
      Source& source = SourceOf(k);
      if (source.Opened) disk_.CloseFound(source.File);  // not taken: closed here
      source.~Source();
    }
  }
  Ahead(const Ahead&) = delete;
  Ahead& operator=(const Ahead&) = delete;

  // Starts up to `threads` workers, which open the names as they are
  // settled.
  void Start(std::size_t threads) {
    if (count_ == 0) return;
    // Every descriptor the run may hold has its place before the workers
    // share the table: the sources kept open and the reserve.
    disk_.ExpectInputs(count_, std::min(count_, keepOpen_) + kReservedHandles);
    // Fewer workers where no more start: the caller opens what they do not
    // reach.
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
  // once per name, by the caller; a worker waiting for it may sleep until
  // the next Publish, which follows a few names later. Never fails.
  void Settle(std::size_t k, std::optional<Walked> found) {
    SettleShared(k, std::move(found));
    if (++unpublished_ == kPublishEvery) Publish();
  }
  // Settle for any thread, each settling names of its own; the workers
  // that sleep on them wake at the next Wake or Publish. Never fails.
  void SettleShared(std::size_t k, std::optional<Walked> found) {
    Source& source = *::new (static_cast<void*>(RoomOf(k))) Source;
    const bool wanted = found.has_value();
    if (found) source.Where = std::move(*found);
    if (!wanted) done_[k].store(1, std::memory_order_relaxed);
    // Before the next Wake, for settledOrOrdered_.
    settled_[k].store(wanted ? kSettledWanted : kSettledNotWanted, std::memory_order_release);
  }
  // Wakes the workers that sleep on a name settled since the last time.
  // Called by the caller after its last Settle of a round of lookups, and
  // before anything that takes long. Never fails.
  void Publish() {
    unpublished_ = 0;
    Wake();
  }
  // Publish for any thread. Never fails.
  void Wake() { settledOrOrdered_.Wake(); }
  // Names settled before the sleeping workers are woken: one wake-up for
  // many names, so that the lookups do not wait for the workers.
  static constexpr std::size_t kPublishEvery = 256;

  // Lets the workers start opening, in `order` (`claims` from ClaimOrder).
  // Called once, by the caller (or at the end). Never fails.
  void Order(OpenOrder order, std::vector<std::size_t> claims) {
    order_ = std::move(claims);
    fromTheFirst_ = order == OpenOrder::FromTheFirst;
    // Folder by folder, the workers open every name, so that each folder's
    // inodes and bytes are read together.
    workersOpenAll_ = order == OpenOrder::FolderByFolder;
    if (!order_.empty()) top_.store(static_cast<std::ptrdiff_t>(order_.size()), std::memory_order_relaxed);
    ordered_.store(true, std::memory_order_release);
    settledOrOrdered_.Wake();
  }

  std::unique_ptr<InputFile> Take(std::size_t k) override {
    if (k >= count_) return nullptr;
    if (done_[k].load(std::memory_order_acquire) == 0) {
      // Not opened yet: opened here unless a worker has taken it, else
      // waited for (briefly spinning, then asleep until that worker wakes
      // the caller).
      const bool theirs = workersOpenAll_ && !threads_.empty();
      if (!theirs && !claimed_[k].exchange(true, std::memory_order_relaxed)) Open(k, callerBudget_);
      for (int spins = 0; done_[k].load(std::memory_order_acquire) == 0; ++spins) {
        if (spins >= kSpins) opened_.Await([&] { return done_[k].load(std::memory_order_acquire) != 0; }, k);
      }
    }
    Source& source = SourceOf(k);
    std::unique_ptr<InputFile> taken;
    if (!source.Opened) {
      Join();
    } else {
      source.Opened = false;
      taken = disk_.TakeFound(UpperName(names_[k]).View(), std::exchange(source.File, FoundFile()),
                              std::move(source.Where));
    }
    Taken(k);
    return taken;
  }

 private:
  struct Source {
    Walked Where;
    bool Opened = false;  // wanted (see kSettledWanted), and it opened as one
    FoundFile File;       // its handle closed again beyond the first keepOpen names
  };

  // The workers claim names a few at a time, so that they seldom touch the
  // same counter.
  static constexpr std::size_t kClaim = 4;
  static constexpr int kSpins = 256;

  void Work() {
    std::size_t budget = 0;  // hint bytes this worker holds
    settledOrOrdered_.Await([&] { return ordered_.load(std::memory_order_acquire); });
    while (!stopping_.load(std::memory_order_relaxed)) {
      const std::ptrdiff_t end = top_.fetch_sub(static_cast<std::ptrdiff_t>(kClaim), std::memory_order_relaxed);
      if (end <= 0) return;
      const std::ptrdiff_t first = std::max<std::ptrdiff_t>(end - static_cast<std::ptrdiff_t>(kClaim), 0);
      for (std::ptrdiff_t i = end - 1; i >= first; --i) {
        const auto claim = static_cast<std::size_t>(i);
        const std::size_t k = !order_.empty() ? order_[claim] : fromTheFirst_ ? count_ - 1 - claim : claim;
        for (int spins = 0; settled_[k].load(std::memory_order_acquire) == 0; ++spins) {
          if (spins >= kSpins) {
            settledOrOrdered_.Await([&] { return settled_[k].load(std::memory_order_acquire) != 0; });
          }
        }
        if (stopping_.load(std::memory_order_relaxed)) return;
        // The room is touched only by the one that claims a wanted name:
        // once the caller took every name of a block, its room is freed.
        if (settled_[k].load(std::memory_order_acquire) == kSettledWanted &&
            !claimed_[k].exchange(true, std::memory_order_relaxed)) {
          Open(k, budget);
        }
      }
    }
  }

  void Join() {
    for (HelperThread& thread : threads_) thread.Join();
    threads_.clear();
  }

  // Opens and measures the k-th source, wanted, and marks it done. A
  // failure is left to the open in the name's turn, which meets it as a run
  // one source after the other would. Takes no memory: see FoundFile.
  void Open(std::size_t k, std::size_t& budget) {
    Source& source = SourceOf(k);
    try {
      const UpperName name(names_[k]);
      source.File = disk_.OpenFound(name.View(), source.Where);
    } catch (const std::bad_alloc&) {
      source.File = FoundFile();
    }
    const long long size = source.File.Size;
    if (size >= 0) {
      // Hint bytes are handed out a source's most at a time, so that the
      // workers seldom touch the same counter.
      const auto block = static_cast<std::size_t>(tune_.HintedPerSource);
      const auto first = static_cast<std::size_t>(std::min(size, tune_.HintedPerSource));
      if (first > budget && hinted_.fetch_add(block, std::memory_order_relaxed) < tune_.HintedInAll) {
        budget += block;
      }
      long long hinted = 0;
      if (first > 0 && first <= budget) {
        budget -= first;
        hinted = static_cast<long long>(first);
      }
      disk_.HintFound(source.File, 0, hinted);
      if (k >= keepOpen_) disk_.CloseFound(source.File);
      source.Opened = true;
    }
    done_[k].store(1, std::memory_order_release);  // before the Wake, for opened_
    opened_.Wake(k);
  }

  // The room for a name's source, made where the name is settled, on the
  // thread that settles it: the caller does not touch the room of every
  // name first, and each settled name's source is read only after its
  // settled_ flag. The rooms come in blocks of block_ names; once the
  // caller took every name of a block (in its turn: the entries are made
  // from the first name on), the block is freed, for the entries' own
  // memory.
  struct SourceRoom {
    alignas(Source) unsigned char Bytes[sizeof(Source)];
  };
  unsigned char* RoomOf(std::size_t k) { return rooms_[k / block_][k % block_].Bytes; }
  Source& SourceOf(std::size_t k) { return *std::launder(reinterpret_cast<Source*>(RoomOf(k))); }
  std::size_t BlockSize(std::size_t b) const { return std::min(block_, count_ - b * block_); }
  // Counts the k-th name taken; frees its block once every name of it is.
  // A worker touches a name's room only after claiming it, wanted, and
  // marks it done after the last touch; the caller took it after that.
  void Taken(std::size_t k) {
    const std::size_t b = k / block_;
    if (++takenIn_[b] < BlockSize(b)) return;
    for (std::size_t i = 0; i < BlockSize(b); ++i) SourceOf(b * block_ + i).~Source();
    rooms_[b].reset();
  }
  // settled_'s values once settled.
  static constexpr int kSettledNotWanted = 1;
  static constexpr int kSettledWanted = 2;  // the listing says it is a regular file

  DiskInterface& disk_;
  const Tuning tune_;
  const std::span<const std::string> names_;  // the caller's, as listed
  const std::size_t count_;
  const std::size_t block_;  // names per block of rooms
  const std::size_t keepOpen_;
  std::unique_ptr<std::atomic<int>[]> settled_;   // per name: kSettled... once its lookup is settled
  std::unique_ptr<std::atomic<int>[]> done_;      // per name: 1 once opened (or failed), or never wanted
  std::unique_ptr<std::atomic<bool>[]> claimed_;  // per name: taken by a worker or the caller
  std::atomic<std::ptrdiff_t> top_{0};            // the workers' next claim ends here
  std::vector<std::size_t> order_;                // claim i opens order_[i]; empty: see fromTheFirst_
  bool fromTheFirst_ = false;                     // claim i opens name count_ - 1 - i, not name i
  bool workersOpenAll_ = false;                   // folder by folder: the caller opens none
  std::atomic<bool> ordered_{false};              // the workers may claim
  std::atomic<std::size_t> hinted_{0};            // hint bytes handed to the workers
  std::atomic<bool> stopping_{false};
  Wakeup settledOrOrdered_;       // where the workers sleep: on a name to settle, or on Order
  Wakeup opened_;                 // where the caller sleeps on a name to open
  std::size_t unpublished_ = 0;   // names the caller settled since
  std::size_t callerBudget_ = 0;  // hint bytes the caller holds
  std::vector<HelperThread> threads_;
  // count_ rooms in blocks, each made once its name is settled; a block
  // freed (null) once the caller took all its names (takenIn_, the
  // caller's alone).
  std::vector<std::unique_ptr<SourceRoom[]>> rooms_;
  std::vector<std::size_t> takenIn_;
};

// Whether a look at the inodes of a few of `names` spread over them,
// regular files in folders listed already, took as long as reads from
// disk; false where one is none. Throws std::bad_alloc when memory runs
// out.
bool InodesFromDisk(DiskInterface& disk, std::span<const std::string> names, const Tuning& tune) {
  std::vector<Walked> found;
  for (std::size_t i = 0; i < tune.Probes; ++i) {
    const std::string& name = names[i * names.size() / tune.Probes];
    if (name.empty() || HasDrivePrefix(name)) return false;
    WalkResult walked = disk.LookUpListed(UpperName(name).View());
    if (!walked.Found || walked.Found->Entry == nullptr || !walked.Found->Entry->KnownRegular) return false;
    found.push_back(std::move(*walked.Found));
  }
  const auto start = std::chrono::steady_clock::now();
  for (const Walked& entry : found) {
    if (!disk.StatFound(entry)) return false;
    if (std::chrono::steady_clock::now() - start >= tune.InodeFromDisk * tune.Probes) return true;
  }
  return false;
}

// Walks names[walking[i]] for each i as LookUpListed does, on up to
// `threads` workers, and settles each name that ends in `ahead`; for a name
// that waits for a folder to be listed, stops[i] is that folder. A name
// whose lookup runs out of memory is settled as not opened ahead (looked
// up again in its turn). Never fails.
void WalkAhead(DiskInterface& disk, Ahead& ahead, std::span<const std::string> names,
               std::span<const std::size_t> walking, std::span<std::optional<std::string>> stops, std::size_t threads,
               const Tuning& tune) {
  std::atomic<std::size_t> next{0};
  const std::size_t claim = std::max<std::size_t>(tune.LookupClaim, 1);
  RunOnThreads(std::clamp<std::size_t>(walking.size() / std::max<std::size_t>(tune.NamesPerWorker, 1), 1,
                                       std::max<std::size_t>(threads, 1)),
               [&] {
                 std::size_t settled = 0;
                 for (std::size_t first; (first = next.fetch_add(claim, std::memory_order_relaxed)) < walking.size();) {
                   for (std::size_t i = first; i < std::min(first + claim, walking.size()); ++i) {
                     const std::size_t k = walking[i];
                     std::optional<Walked> found;
                     try {
                       WalkResult walked = disk.LookUpListed(UpperName(names[k]).View());
                       found = std::move(walked.Found);
                       stops[i] = std::move(walked.Unlisted);
                     } catch (const std::bad_alloc&) {
                       // Looked up again in its turn, where the failure counts as it
                       // would with nothing opened ahead.
                       stops[i].reset();
                       found.reset();
                     }
                     if (!found && stops[i]) continue;  // walked on once its folder is listed
                     if (found && found->Entry != nullptr && found->Entry->KnownRegular) {
                       ahead.SettleShared(k, std::move(found));
                     } else {
                       ahead.SettleShared(k, std::nullopt);
                     }
                     if (++settled % Ahead::kPublishEvery == 0) ahead.Wake();
                   }
                 }
               });
}

// The listing of `folder`, read in parts on up to Tuning::ListingParts workers
// (the caller one of them; where none starts, the caller reads the parts
// one after the other) where the disk can cut it, else whole; read whole
// too where a part could not be read or memory ran out. Null where it
// cannot be read now: the lookup that needs the folder lists it then, where
// a failure counts as it would with nothing read ahead. Never fails.
std::unique_ptr<ReadListing> ReadListingOf(DiskInterface& disk, const std::string& folder, const Tuning& tune) {
  const std::size_t parts = tune.ListingParts;
  std::unique_ptr<FolderParts> split;
  try {
    split = disk.SplitFolder(folder, tune.ListedInPartsFrom, parts);
  } catch (const std::bad_alloc&) {
    split.reset();
  }
  if (split) {
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    RunOnThreads(parts, [&] {
      for (std::size_t part; (part = next.fetch_add(1, std::memory_order_relaxed)) < parts;) {
        // Once a part failed, the folder is read whole: the others are left.
        if (failed.load(std::memory_order_relaxed) || !disk.ReadFolderPart(*split, part)) {
          failed.store(true, std::memory_order_relaxed);
        }
      }
    });
    if (!failed.load(std::memory_order_relaxed)) {
      try {
        if (std::unique_ptr<ReadListing> joined = disk.JoinFolderParts(std::move(split))) return joined;
      } catch (const std::bad_alloc&) {
      }
    }
  }
  return disk.ReadFolder(folder);
}

// Lists those of `folders` that are not listed yet, on up to `threads`
// workers at once (a large folder in parts: ReadListingOf); a listing that cannot be read now is left to be made
// when first needed. Throws std::bad_alloc when memory runs out for
// keeping them.
void ListFolders(DiskInterface& disk, std::span<const std::string> folders, std::size_t threads, const Tuning& tune) {
  std::vector<const std::string*> wanted;
  for (const std::string& folder : folders) {
    if (!disk.Listed(folder)) wanted.push_back(&folder);
  }
  std::vector<std::unique_ptr<ReadListing>> read(wanted.size());
  std::atomic<std::size_t> next{0};
  RunOnThreads(std::min(threads, wanted.size()), [&] {
    for (std::size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < wanted.size();) {
      read[i] = ReadListingOf(disk, *wanted[i], tune);
    }
  });
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    if (read[i]) disk.KeepListing(*wanted[i], std::move(read[i]));
  }
}

}  // namespace

void ListFoldersAhead(DiskInterface& disk, std::string_view name, const Tuning& tune) {
  if (tune.MeasuringThreads == 0) return;
  try {
    while (true) {
      const WalkResult walked = disk.LookUpListed(name);
      if (!walked.Unlisted || disk.Listed(*walked.Unlisted)) return;
      std::unique_ptr<ReadListing> read = ReadListingOf(disk, *walked.Unlisted, tune);
      if (!read) return;  // listed by the open, where its failure counts
      disk.KeepListing(*walked.Unlisted, std::move(read));
      if (!disk.Listed(*walked.Unlisted)) return;
    }
  } catch (const std::bad_alloc&) {
    // Listed by the open in its turn, as with nothing listed ahead.
  }
}

std::optional<OpenOrder> ChooseOpenOrder(const OrderSigns& signs, const Tuning& tune) {
  // Names that come folder by folder are opened every Tuning::SpreadEvery-th
  // first where the inodes of a few of them wait for the disk. Names that
  // do not (one from each folder in turn, say) wait for the first listing:
  // where it waited for the disk, the files' inodes and bytes are not in
  // memory either, and opened folder by folder they are read together.
  if (!signs.Scattered) {
    return signs.Names >= tune.SpreadFrom && signs.InodesFromDisk ? OpenOrder::InodesSpread : OpenOrder::FromTheFirst;
  }
  if (!signs.ListingMicroseconds) return std::nullopt;
  const bool fromDisk =
      signs.FoldersListed >= tune.ManyFolders &&
      *signs.ListingMicroseconds >= tune.ListingFromDisk.count() * static_cast<long long>(signs.FoldersListed);
  return fromDisk ? OpenOrder::FolderByFolder : OpenOrder::FromTheFirst;
}

bool NamesScattered(std::span<const std::string> names) {
  std::size_t changes = 0;
  std::string_view previous;
  for (std::size_t k = names.size(); k-- > 0;) {
    const std::string_view folder = FolderOf(names[k]);
    if (k + 1 < names.size() && !EqualIgnoringCase(folder, previous)) ++changes;
    previous = folder;
  }
  return changes > names.size() / kScattered;
}

std::vector<std::size_t> ClaimOrder(OpenOrder order, std::span<const std::string> names, const Tuning& tune) {
  const std::size_t every = std::max<std::size_t>(tune.SpreadEvery, 1);
  const std::size_t count = names.size();
  std::vector<std::size_t> claims;
  if (order == OpenOrder::FolderByFolder) {
    // The names of a folder one after the other, from the last back, the
    // folders in the order their first name is met from the last back;
    // counted into place: the j-th name to open goes to claims[n - 1 - j],
    // as the workers claim from the end.
    std::unordered_map<std::string_view, std::size_t, FoldedFolderHash, FoldedFolderEqual> rank;
    std::vector<std::size_t> rankOf(count);
    for (std::size_t k = count; k-- > 0;) rankOf[k] = rank.try_emplace(FolderOf(names[k]), rank.size()).first->second;
    std::vector<std::size_t> next(rank.size() + 1, 0);
    for (const std::size_t r : rankOf) ++next[r + 1];
    for (std::size_t r = 0; r < rank.size(); ++r) next[r + 1] += next[r];
    claims.resize(count);
    for (std::size_t k = count; k-- > 0;) claims[count - 1 - next[rankOf[k]]++] = k;
  } else if (order == OpenOrder::InodesSpread) {
    // Every SpreadEvery-th name from the last back first, then all from
    // the last back (those opened already are passed over).
    std::vector<std::size_t> turns;
    turns.reserve(count + count / every + 1);
    for (std::size_t k = count; k-- > 0;) {
      if ((count - 1 - k) % every == 0) turns.push_back(k);
    }
    for (std::size_t k = count; k-- > 0;) turns.push_back(k);
    claims.assign(turns.rbegin(), turns.rend());  // the workers claim from the end
  }
  return claims;
}

std::unique_ptr<OpenedAhead> OpenAhead(DiskInterface& disk, std::span<const std::string> names, std::size_t threads,
                                       std::size_t keepOpen, std::optional<OpenOrder> order, const Tuning& tune) {
  auto ahead = std::make_unique<Ahead>(disk, names, keepOpen, tune);
  ahead->Start(threads);
  // The workers open the names from the first on, as the caller makes
  // their entries, unless the disk is seen to be slow (ChooseOpenOrder).
  bool ordered = false;
  bool fromTheFirst = true;  // the order chosen, or to be chosen
  const auto choose = [&](OpenOrder chosen) {
    ahead->Order(chosen, ClaimOrder(chosen, names, tune));
    fromTheFirst = chosen == OpenOrder::FromTheFirst;
    ordered = true;
  };
  OrderSigns signs;
  signs.Scattered = NamesScattered(names);
  signs.Names = names.size();
  if (order) {
    choose(*order);
  } else if (!signs.Scattered) {
    signs.InodesFromDisk = names.size() >= tune.SpreadFrom && InodesFromDisk(disk, names, tune);
    choose(*ChooseOpenOrder(signs, tune));
  }
  // The folders the names lead through are listed level by level: each
  // walk goes as far as the listings made so far take it, and the folders
  // where the walks stopped are listed together. The names are walked in
  // the order the workers open them, from the first on or from the last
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
    WalkAhead(disk, *ahead, names, walking, stops, threads, tune);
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
    // others are listed on fewer workers.
    ListFolders(disk, std::span(folders).first(1), 1, tune);
    const auto first = std::chrono::steady_clock::now() - listing;
    ListFolders(disk, std::span(folders).subspan(1),
                first >= tune.OneListingFromDisk ? tune.ListingThreads : tune.ListingThreadsFromMemory, tune);
    if (!ordered) {
      signs.FoldersListed = folders.size();
      signs.ListingMicroseconds =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - listing).count();
      choose(*ChooseOpenOrder(signs, tune));
    }
    const bool everyListed =
        std::all_of(folders.begin(), folders.end(), [&](const std::string& folder) { return disk.Listed(folder); });
    std::vector<std::size_t> further;
    further.reserve(waiting.size());
    for (const std::size_t i : waiting) {
      if (everyListed || disk.Listed(*stops[i])) {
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

}  // namespace baler
