// The Windows host's side of the DOS name walk: where a name starts (the
// current folder, a drive, a server's share), the folders' listings as
// FindFirstFileExW gives them, each folder listed once a run, and the
// extended-length path (\\?\) by which an entry found there is opened, so
// that a name ending in a dot or a space (which Win32 otherwise drops)
// stays the name of the entry the listing showed.
#ifndef BALER_DOSFS_WINDOWS_LISTING_H
#define BALER_DOSFS_WINDOWS_LISTING_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "dosfs/folder_listing.h"

namespace baler {

// Where the walk of a name starts, as the Win32 API would read the name.
struct WindowsNameStart {
  // The name goes to the Win32 API as it stands: a \\?\ or \\.\ path, a
  // device name (NUL, COM1.TXT) in its last component, a server without a
  // share, or a colon that is no drive's.
  bool AsItStands = false;
  // The drive ("C:") or share ("\\server\share") the name starts with, as
  // typed; "" for none.
  std::string Prefix;
  // The rest of the name, for the walk (a leading separator: from the
  // root of the drive or share).
  std::string_view Rest;
};

// Splits `name` (UTF-8, either separator) as above. Never fails but for
// std::bad_alloc.
WindowsNameStart StartOf(std::string_view name);

// `absolute` (a full path with a drive letter or a server's share) as an
// extended-length path, which the Win32 API takes as it stands: no
// component loses a trailing dot or space. Throws std::bad_alloc only.
std::wstring ExtendedPath(const std::wstring& absolute);

class WindowsListing final : public ListingSource {
 public:
  // The full paths of a walk's "" and "/".
  struct Placed {
    std::wstring Start;
    std::wstring Root;
  };
  // Where a walk of the name `start` describes starts, as Place below
  // sets it; nothing (errno set) where the system cannot tell that folder.
  // Throws std::bad_alloc only.
  static std::optional<Placed> PlaceOf(const WindowsNameStart& start);
  // The full path of the walk's host path `path` from `place`, as Absolute
  // gives it. Throws std::bad_alloc only.
  static std::wstring AbsoluteIn(const Placed& place, std::string_view path);

  // The folders listed so far as a walk from a place of its own sees them,
  // for walks that list nothing (WalkOptions::ListsNothing): it only reads
  // the listings, so that such walks may run on several threads at once
  // while nothing is listed, kept or forgotten. A folder not listed holds
  // nothing; nothing is made.
  class View final : public ListingSource {
   public:
    View(const WindowsListing& listing, Placed place) : listing_(listing), place_(std::move(place)) {}
    std::optional<Match> Find(const std::string& folder, std::string_view component) override;
    std::vector<const FolderEntry*> Alike(const std::string& folder, std::string_view component,
                                          std::size_t most) override;
    bool Listed(const std::string& folder) const override;
    bool MaySearch(const std::string& /*folder*/) override { return true; }
    bool MakeFolder(const std::string& /*parent*/, std::string_view /*component*/,
                    const std::string& /*path*/) override {
      return false;
    }

   private:
    const WindowsListing& listing_;
    Placed place_;
  };

  // Reads the listing of the folder at the full path `absolute` for Keep,
  // on any thread, several at once (it touches no listing kept). Null where
  // memory runs out: the folder is then listed when first needed. Never
  // fails.
  static std::unique_ptr<ReadListing> ReadApart(const std::wstring& absolute);
  // Keeps a listing ReadApart read of the folder at `absolute`; one listed
  // in between stays as it was. Throws std::bad_alloc.
  void Keep(const std::wstring& absolute, std::unique_ptr<ReadListing> listing);
  // Whether the folder at the full path `absolute` was listed. Never fails.
  bool ListedAt(const std::wstring& absolute) const { return listings_.count(absolute) != 0; }

  // Has the walk's folders lie where the name `start` describes: its ""
  // in the current folder of that drive (the process's own for no
  // prefix, the share itself for a share), its "/" at the root of that
  // drive or share. False (errno set) where the system cannot tell that
  // folder. Throws std::bad_alloc only.
  bool Place(const WindowsNameStart& start);
  // The full path of the walk's host path `path` in the place set last,
  // ".." taken back over the component before it as Win32 takes it (never
  // above the root). Throws std::bad_alloc only.
  std::wstring Absolute(std::string_view path) const;

  // The entry spelled exactly like `component`, else the first in byte
  // order of those that equal it once a to z are folded. A folder that is
  // missing or no folder holds nothing; one that cannot be listed (access
  // denied) gives the component as spelled.
  std::optional<Match> Find(const std::string& folder, std::string_view component) override;
  std::vector<const FolderEntry*> Alike(const std::string& folder, std::string_view component,
                                        std::size_t most) override;
  bool Listed(const std::string& folder) const override;
  // The system gives the answer where a folder may not be passed through.
  bool MaySearch(const std::string& /*folder*/) override { return true; }
  // CreateDirectoryW; true where it was made or is a folder already.
  bool MakeFolder(const std::string& parent, std::string_view component, const std::string& path) override;

  // Frees every listing. Never fails.
  void Forget() { listings_.clear(); }
  // How many folders have been listed.
  std::size_t ListingsRead() const { return listings_.size(); }

 private:
  struct Listing final : ReadListing {
    std::vector<FolderEntry> Entries;
    std::unordered_map<std::string, uint32_t> Exact;
    // Per name upper-cased (a to z): its entries in byte order.
    std::unordered_map<std::string, std::vector<uint32_t>> Folded;
    bool Readable = false;
  };
  // The listing of the folder at the full path `absolute`, read where it
  // was not yet. Throws std::bad_alloc.
  const Listing& Get(const std::wstring& absolute);
  // That listing as read now. Throws std::bad_alloc.
  static Listing Read(const std::wstring& absolute);
  // The match of `component` in `listing`, as Find gives it.
  static std::optional<Match> FindIn(const Listing& listing, std::string_view component);
  static std::vector<const FolderEntry*> AlikeIn(const Listing& listing, std::string_view component, std::size_t most);

  Placed place_;                                        // the place set last
  std::unordered_map<std::wstring, Listing> listings_;  // by full path
};

}  // namespace baler

#endif  // BALER_DOSFS_WINDOWS_LISTING_H
