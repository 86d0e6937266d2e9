// The DOS name walk: from a name as a DOS program gives it ("\" and "/"
// both separate folders, a to z match A to Z) to the host path of the entry
// it names, through the listings of the folders on the way.
#ifndef BALER_DOSFS_NAME_WALK_H
#define BALER_DOSFS_NAME_WALK_H

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "dosfs/folder_listing.h"

namespace baler {

constexpr bool IsDosSeparator(char c) { return c == '\\' || c == '/'; }

struct WalkOptions {
  // Only the first spelling of each component is tried, and a missing one
  // is made a new folder as typed (ListingSource::MakeFolder).
  bool CreateFolders = false;
  // Where the walk reaches a folder not listed yet, it stops (Unlisted)
  // instead of having it listed.
  bool ListsNothing = false;
};

struct Walked {
  std::string Path;                    // "" for the folder the walk starts in
  const FolderEntry* Entry = nullptr;  // the last component's, where it was listed
  // Some of the entries passed over where a component fitted several that
  // differ only in case (at most `shown` per component), as host paths,
  // and how many were passed over in all.
  std::vector<std::string> PassedOver;
  std::size_t PassedOverCount = 0;
};

struct WalkResult {
  std::optional<Walked> Found;
  // ListsNothing: the folder the walk waits for, where it is known to be
  // one (where the walk starts, or as its listing says).
  std::optional<std::string> Unlisted;
  bool Stopped = false;  // ListsNothing: the walk met a folder not listed
  // The error of the first folder on the way that could not be listed for
  // want of a descriptor (ListingSource::Match::ListingError), 0 where none:
  // the reason of a name not found, or not opened as spelled there, rather
  // than that no such file is there.
  int ListingError = 0;
};

// Walks `name` component by component. Each component is matched against
// the listing of the folder reached so far: the entry spelled exactly like
// it first, then the other entries that differ from it only in case, in
// byte order; where the rest of the name is found under none of them the
// walk steps back (depth first), so the result is the first full path that
// exists in that order, the same on every run. A folder and component from
// which nothing leads on is remembered, so each is searched once per name.
// "." and empty components are passed over; ".." takes back the component
// before it where the listing says that is a folder the run may search
// (not a link, whose ".." lies elsewhere, nor a file, where ".." is the
// system's error), so every spelling of a folder resolves to one path and
// the path never grows with the name. A name that ends in a separator
// names a folder: its last component never ends at an entry the listing
// calls a regular file. Iterative: any number of components, on any stack.
// Throws std::bad_alloc when memory runs out (and whatever the source
// throws).
WalkResult WalkName(ListingSource& source, std::string_view name, const WalkOptions& options, std::size_t shown);

// The host path `folder` joined with `component`.
std::string JoinHostPath(const std::string& folder, std::string_view component);

}  // namespace baler

#endif  // BALER_DOSFS_NAME_WALK_H
