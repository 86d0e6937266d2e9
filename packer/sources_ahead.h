// Sources looked up, opened and measured on several threads ahead of the
// entries made from them, over the disk's host calls (DiskInterface's
// LookUpListed, ReadFolder, OpenFound...), the same for every host and every
// test disk. What the workers do never changes what a run gives: a name
// they do not open is opened in its turn, as a run with no workers opens
// it.
#ifndef BALER_PACKER_SOURCES_AHEAD_H
#define BALER_PACKER_SOURCES_AHEAD_H

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/disk_interface.h"
#include "packer/tuning.h"

namespace baler {

// Sources opened ahead of their turn by OpenAhead: for each name given,
// what OpenForReading(name, OpenMode::Binary) gives, kept until taken.
// Going away, it closes what was not taken, and what was not taken counts
// as never opened (no input of the run).
class OpenedAhead {
 public:
  virtual ~OpenedAhead() = default;
  // The file opened ahead for the `k`-th name, as OpenForReading would have
  // given it then; once per name. Null when that name was not opened ahead
  // (its open failed or it was not tried): the caller opens it itself, as
  // it would have without a table. Throws std::bad_alloc when memory runs
  // out.
  virtual std::unique_ptr<InputFile> Take(std::size_t k) = 0;
};

// The orders in which the workers open the names: from the first on;
// folder by folder, the folders in the order of their first name from the
// last back; every Tuning::SpreadEvery-th name from the last back first, then all
// from the last back.
enum class OpenOrder { FromTheFirst, FolderByFolder, InodesSpread };

// What the order is chosen from, as measured at the start of a run.
struct OrderSigns {
  bool Scattered = false;  // the names do not come folder by folder (see NamesScattered)
  std::size_t Names = 0;
  // Names that come folder by folder: whether a look at a few of their
  // inodes took as long as reads from disk (Tuning::InodeFromDisk).
  bool InodesFromDisk = false;
  // Scattered names: how many folders the first level listed, and how long
  // that took in microseconds (unset before the listing).
  std::size_t FoldersListed = 0;
  std::optional<long long> ListingMicroseconds;
};

// The order the workers open names in, from what was measured; nothing
// while it cannot be told yet (scattered names before their first
// listing). Never fails.
std::optional<OpenOrder> ChooseOpenOrder(const OrderSigns& signs, const Tuning& tune = Tuning{});

// Whether the names do not come folder by folder (as each name spells its
// folder): more than one in kScattered (4) of them is in another folder than
// the name after it. Never fails.
bool NamesScattered(std::span<const std::string> names);

// The order in which the workers claim names, opened in `order` (claim i
// opens the name returned at i; they claim from the end): empty for
// FromTheFirst. Throws std::bad_alloc when memory runs out.
std::vector<std::size_t> ClaimOrder(OpenOrder order, std::span<const std::string> names, const Tuning& tune = Tuning{});

// Lists the folders that the walk of the DOS-style `name` passes through
// and that are not listed yet, one after the other as the walk reaches
// them, each a large one in parts on several workers where the disk can
// cut it, so that the open of `name` in its turn finds them listed (the
// control file's folder, which the sources often share, say). Lists
// nothing where Tuning::MeasuringThreads is 0 (the one-at-a-time run).
// Never fails: a folder it cannot list now is listed by that open, where
// a failure counts as it would with nothing listed ahead.
void ListFoldersAhead(DiskInterface& disk, std::string_view name, const Tuning& tune = Tuning{});

// Opens the sources `names` (DOS-style, in any case, opened upper-cased in
// binary mode) on up
// to `threads` workers before they are opened one after the other, and
// tells the host that the first bytes of each will be read soon. Their
// folders are listed first, level by level (the folders of a level on
// several workers), and the names of a level are looked up on up to
// `threads` workers. Only names whose listing says they are regular files
// are opened; the first `keepOpen` stay open, the others are measured and
// released (their InputFile tells its length and identity but reads
// nothing). `order` replaces the order chosen from measured time (for
// tests). `names` must outlive the table. Throws std::bad_alloc when
// memory runs out.
std::unique_ptr<OpenedAhead> OpenAhead(DiskInterface& disk, std::span<const std::string> names, std::size_t threads,
                                       std::size_t keepOpen, std::optional<OpenOrder> order = std::nullopt,
                                       const Tuning& tune = Tuning{});

}  // namespace baler

#endif  // BALER_PACKER_SOURCES_AHEAD_H
