#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string_view>
#include <vector>

#include "balefile/ascii_case.h"
#include "balefile/compute_id.h"
#include "dosfs/chunked_copy.h"
#include "dosfs/device_names.h"
#include "packer/listing.h"
#include "unbale/command.h"

namespace baler {
namespace {

constexpr bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// An entry and where it goes.
struct Target {
  NamedEntry Entry;
  std::string Relative;                  // inside the folder, components separated by '/'
  std::string Shown;                     // as messages and the listing show it
  bool Skip = false;                     // -k: the name is taken on disk
  TargetKind Kept = TargetKind::Absent;  // -k: what has the name
};

// Whether one name sorts before another as the target folder compares names.
using NameOrder = std::function<bool(const std::string&, const std::string&)>;

// The names given out so far: files, and the folders on their way, each
// compared as the target folder compares names. A name is free when no file
// or folder has it and no folder on its way is a file.
class Claims {
 public:
  explicit Claims(const NameOrder& order) : files_(Less{&order}), folders_(Less{&order}) {}

  bool Free(const std::string& relative) const {
    if (files_.count(relative) != 0 || folders_.count(relative) != 0) return false;
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
      if (files_.count(relative.substr(0, slash)) != 0) return false;
    }
    return true;
  }
  void Claim(const std::string& relative) {
    files_.insert(relative);
    for (std::size_t slash = relative.find('/'); slash != std::string::npos; slash = relative.find('/', slash + 1)) {
      folders_.insert(relative.substr(0, slash));
    }
  }

 private:
  struct Less {
    const NameOrder* Order;
    bool operator()(const std::string& a, const std::string& b) const { return (*Order)(a, b); }
  };
  std::set<std::string, Less> files_;
  std::set<std::string, Less> folders_;
};

// The components of a name, either separator taken as one; empty and "."
// components are passed over.
std::vector<std::string_view> ComponentsOf(std::string_view rest) {
  std::vector<std::string_view> components;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    const std::string_view component = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (!component.empty() && component != ".") components.push_back(component);
  }
  return components;
}

// With -s, the ID name's folders are rebuilt under the folder: a drive
// prefix is dropped and empty and "." components are passed over, while a
// name that starts at a root or holds ".." could lead outside and is
// refused.
std::string RebuiltPath(const std::string& idName, int32_t id, const std::string& folder) {
  std::string_view rest = idName;
  if (rest.size() >= 2 && rest[1] == ':') rest.remove_prefix(2);
  const auto refuse = [&](const char* why) {
    throw UnbaleError("refused '" + idName + "' (entry " + HexId(id) + "): " + why + " would lead outside " + folder);
  };
  if (!rest.empty() && IsSeparator(rest[0])) refuse("an absolute name");
  std::string path;
  for (const std::string_view component : ComponentsOf(rest)) {
    if (component == "..") refuse("'..'");
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

// Without -s, the ID name's last component, so that nothing lands outside
// the folder.
std::string LastComponent(const std::string& idName) {
  const std::size_t cut = idName.find_last_of("\\/:");
  std::string bare = cut == std::string::npos ? idName : idName.substr(cut + 1);
  return bare == "." || bare == ".." ? std::string() : bare;
}

// With --as-listed, the name as the control file spells it: case, long
// components and folders kept, either separator taken as one. Empty and "."
// components are passed over and ".." takes back the component before it;
// a name that starts at a root or with a drive, or whose ".." climbs above
// the folder, is refused.
std::string ListedPath(const std::string& given, int32_t id, const std::string& folder) {
  const auto refuse = [&](const char* why) {
    throw UnbaleError("refused '" + given + "' (entry " + HexId(id) + "): " + why + " would lead outside " + folder);
  };
  if (!given.empty() && IsSeparator(given[0])) refuse("a rooted name");
  if (given.size() >= 2 && given[1] == ':') refuse("a drive");
  std::vector<std::string_view> components;
  for (const std::string_view component : ComponentsOf(given)) {
    if (component != "..") {
      components.push_back(component);
    } else if (components.empty()) {
      refuse("'..'");
    } else {
      components.pop_back();
    }
  }
  std::string path;
  for (const std::string_view component : components) {
    if (!path.empty()) path += '/';
    path += component;
  }
  return path;
}

// The name an entry is written under before the fallbacks: as listed, as
// rebuilt from its ID name's folders (-s), or its ID name's last component.
std::string NamedPath(const Options& options, const NamedEntry& entry) {
  if (entry.Name == nullptr) return {};
  if (options.AsListed) return ListedPath(entry.Name->Given, entry.Entry.ID, options.Directory);
  const std::string& idName = entry.Name->IdName;
  return options.Settings.RecordPaths ? RebuiltPath(idName, entry.Entry.ID, options.Directory) : LastComponent(idName);
}

// Where each entry goes: under its name where it has one that is free,
// else as IIIIIIII.BIN, or IIIIIIII-N.BIN (N its place in data order) when
// that is taken too; names are free or taken as `order` compares them. With
// --as-listed, a file listed twice (the same path) is written once, by the
// entry of the name listed first, and two names that are one to DOS (the
// packer found one file for both) get a note in `notes` that names both and
// what each became. Throws UnbaleError for a name that is
// refused, and where even the second fallback name is taken, so that no two
// entries ever land on one file; before any target is planned.
std::vector<Target> PlanTargets(const Options& options, const std::vector<NamedEntry>& entries, const NameOrder& order,
                                std::vector<std::string>& notes) {
  std::vector<std::string> named;
  named.reserve(entries.size());
  std::map<std::string, const TakenName*> firstListed;
  for (const NamedEntry& entry : entries) {
    named.push_back(NamedPath(options, entry));
    if (!options.AsListed || named.back().empty()) continue;
    const TakenName*& first = firstListed[named.back()];
    if (first == nullptr || std::less<const TakenName*>()(entry.Name, first)) first = entry.Name;
  }
  Claims claims(order);
  std::map<std::string, std::size_t, NameOrder> listedAt(order);  // --as-listed: the target of each name
  std::vector<Target> targets;
  for (std::size_t k = 0; k < entries.size(); ++k) {
    const NamedEntry& entry = entries[k];
    std::string relative = std::move(named[k]);
    if (options.AsListed && !relative.empty() && firstListed[relative] != entry.Name) continue;
    const auto twin = options.AsListed && !relative.empty() ? listedAt.find(relative) : listedAt.end();
    if (relative.empty() || !claims.Free(relative)) {
      const std::string id = HexId(entry.Entry.ID);
      relative = id + ".BIN";
      if (!claims.Free(relative)) relative = id + "-" + std::to_string(entry.Position) + ".BIN";
      if (!claims.Free(relative)) {
        std::string why = "entry " + id + " has no free name: ";
        why += relative;
        why += " is another entry's (nothing written)";
        throw UnbaleError(why);
      }
    }
    if (twin != listedAt.end() && relative != twin->first) {
      const TakenName& first = *targets[twin->second].Entry.Name;
      if (UpperCased(first.Given) == UpperCased(entry.Name->Given)) {
        notes.push_back("'" + first.Given + "' and '" + entry.Name->Given +
                        "' are one name to DOS, so one file was packed for both: written as '" +
                        targets[twin->second].Relative + "' and '" + relative + "'");
      }
    }
    claims.Claim(relative);
    if (options.AsListed && entry.Name != nullptr) listedAt.emplace(relative, targets.size());
    targets.push_back({entry, relative, options.Directory + "/" + relative});
  }
  return targets;
}

// What -k says of a name it keeps: what has it, and why it stays.
std::string KeptNote(const std::string& shown, TargetKind kind) {
  const std::string name = "'" + shown + "'";
  if (kind == TargetKind::Input) return name + " is a file this run reads: kept (-k)";
  if (kind == TargetKind::NotRegular) {
    return name + " exists and is not a regular file (a link is never followed): kept (-k)";
  }
  return name + " exists: kept (-k)";
}

// The failure of a target that cannot be made, with the disk's `error`
// (another run's lock on a file written in place among them).
UnbaleError CannotCreate(const Target& target, int error) {
  return UnbaleError("cannot create " + target.Shown + ": " +
                     (error == kWrittenInPlaceByAnother ? "another run is writing it in place" : std::strerror(error)));
}

// Every target is looked at before the first byte is written or the first
// folder made. Throws UnbaleError for one that may not be written or cannot
// be made; then says what -k keeps, one note per name.
void CheckTargets(const Context& context, OutputFolder& folder, std::vector<Target>& targets) {
  const Options& options = context.Given;
  for (Target& target : targets) {
    const CheckedTarget checked = folder.Check(target.Relative);
    const TargetKind kind = checked.Kind;
    if (kind == TargetKind::Absent) continue;
    if (kind == TargetKind::Failed) throw CannotCreate(target, checked.Error);
    if (kind == TargetKind::Reserved) {
      std::string device;
      for (std::size_t start = 0; device.empty() && start <= target.Relative.size();) {
        const std::size_t slash = target.Relative.find('/', start);
        device = DeviceNameOf(std::string_view(target.Relative).substr(start, slash - start));
        start = slash == std::string::npos ? std::string::npos : slash + 1;
      }
      throw UnbaleError(target.Shown + ": " + device + " is a device name on this host (never written)");
    }
    if (kind == TargetKind::Blocked) {
      throw UnbaleError(target.Shown + ": a folder on the way is not a folder (links are never followed)");
    }
    if (options.Keep) {
      target.Skip = true;
      target.Kept = kind;
    } else if (kind == TargetKind::Input) {
      throw UnbaleError(target.Shown + " is a file this run reads (never overwritten)");
    } else if (kind == TargetKind::NotRegular) {
      throw UnbaleError(target.Shown + " exists and is not a regular file (never overwritten)");
    } else if (kind == TargetKind::Unwritable) {
      // -f overwrites only what the user may write, as baler its bale file.
      throw CannotCreate(target, checked.Error);
    } else if (!options.Force) {
      throw UnbaleError(target.Shown + " exists (-f overwrites it)");
    }
  }
  for (const Target& target : targets) {
    if (target.Skip) context.Report.Note(KeptNote(target.Shown, target.Kept));
  }
}

// Writes the entry under a fresh name and puts it in place. False when -k
// finds its name taken by now.
bool WriteTarget(const Context& context, OutputFolder& folder, const Target& target, std::vector<char>& buffer) {
  const Options& options = context.Given;
  const BaleIndexEntry& entry = target.Entry.Entry;
  OpenedOutput created = folder.Create(target.Relative, options.Force);
  if (!created.File) throw CannotCreate(target, created.Error);
  const std::unique_ptr<OutputFile> file = std::move(created.File);
  if (file->InPlace()) {
    context.Report.Note("'" + target.Shown +
                        "': the folder takes no temporary file, so the file is written in place; a failed run leaves "
                        "it incomplete");
  }
  CopyInChunks(entry.Size, kChunk, [&](int64_t at, std::size_t piece) {
    context.Bale.ReadPart(entry, static_cast<int32_t>(at), buffer.data(), piece);
    const Outcome written = file->Write(buffer.data(), piece);
    if (!written.Ok) throw UnbaleError("cannot write " + target.Shown + ": " + std::strerror(written.Error));
    return piece;
  });
  const Outcome committed = file->Commit();
  if (committed.Ok) return true;
  if (committed.Error != EEXIST) {
    throw UnbaleError("cannot write " + target.Shown + ": " + std::strerror(committed.Error));
  }
  // The folder folds names further than the plan could tell (é and É): the
  // name is an earlier entry's file, which is never overwritten nor passed
  // for one that was there.
  if (folder.Check(target.Relative).Kind == TargetKind::Written) {
    throw UnbaleError(target.Shown +
                      " is a file this run wrote, under a name the folder takes as the same (never overwritten)");
  }
  if (!options.Keep) throw UnbaleError(target.Shown + " exists (-f overwrites it)");
  context.Report.Note(KeptNote(target.Shown, TargetKind::Regular));
  return false;
}

}  // namespace

int ExtractEntries(const Context& context) {
  const Options& options = context.Given;
  const std::vector<TakenName> control = ReadControlNames(options, context.Disk);
  std::vector<TakenName> given;
  for (const std::string& name : options.Names) given.push_back(TakeName(name, options.Settings, context.Disk));
  std::vector<std::string> notes;
  std::vector<Target> targets = PlanTargets(
      options, SelectEntries(context, control, given, options.Ids, options.Entries),
      [&](const std::string& a, const std::string& b) { return context.Disk.NameBefore(a, b); }, notes);

  OpenedFolder opened = context.Disk.OpenOutputFolder(options.Directory);
  if (!opened.Folder) {
    throw UnbaleError("cannot open folder " + options.Directory + ": " + std::strerror(opened.Error));
  }
  const std::unique_ptr<OutputFolder> folder = std::move(opened.Folder);
  CheckTargets(context, *folder, targets);
  std::vector<char> buffer(kChunk);
  for (const Target& target : targets) {
    if (target.Skip || !WriteTarget(context, *folder, target, buffer)) continue;
    if (!options.Quiet) PrintListingRow(context.Out, target.Entry.Entry.Size, target.Entry.Entry.ID, target.Relative);
  }
  for (const std::string& note : notes) context.Report.Note(note);
  return kExitSuccess;
}

}  // namespace baler
