#include "dosfs/name_walk.h"

#include <cstdint>
#include <set>
#include <unordered_map>
#include <utility>

namespace baler {
namespace {

enum class Outcome { Found, Missing, Unlisted };

// A component that offered a choice of ways on: ".." (one way, whose path
// is put back where nothing lies beyond it) or a component the listing
// matched (its spellings, tried in turn).
struct Step {
  bool Up = false;
  std::size_t K = 0;
  std::string Before;  // Up: the path before; else the folder, where several fit
  std::vector<std::size_t> Removable;
  bool Known = false;
  ListingSource::Match Match{};
  std::vector<const FolderEntry*> Others;  // fetched only once the first spelling leads nowhere
  std::size_t Next = 0;                    // the next spelling to try
  bool Several = false;
  bool Alternatives = false;
  bool Last = false;
  std::size_t Size = 0;                // the path's length before the component
  std::size_t Start = 0;               // where the component starts in the path
  const FolderEntry* Entry = nullptr;  // the spelling being tried
  bool Tried = false;
};

class Walk {
 public:
  Walk(ListingSource& source, std::string_view name, const WalkOptions& options) : source_(source), options_(options) {
    std::size_t at = 0;
    if (!name.empty() && IsDosSeparator(name[0])) {
      path_ = "/";
      at = 1;
    }
    root_ = path_.size();
    folderOnly_ = !name.empty() && IsDosSeparator(name.back());
    while (at < name.size()) {
      std::size_t end = at;
      while (end < name.size() && !IsDosSeparator(name[end])) ++end;
      const std::string_view component = name.substr(at, end - at);
      at = end + 1;
      if (!component.empty() && component != ".") components_.push_back(component);  // doubled separators, "here"
    }
  }

  WalkResult Run(std::size_t shown) {
    WalkResult result;
    const Outcome outcome = Search();
    result.ListingError = listingError_;
    if (outcome == Outcome::Unlisted) {
      result.Stopped = true;
      result.Unlisted = std::move(unlisted_);
      return result;
    }
    if (outcome != Outcome::Found) return result;
    Walked& walked = result.Found.emplace();
    walked.Path = std::move(path_);
    walked.Entry = entry_;
    for (auto choice = choices_.rbegin(); choice != choices_.rend(); ++choice) {
      walked.PassedOverCount += choice->Alike - 1;
      // Only the few that are named are fetched: a folder of thousands of
      // case variants costs no more per name than one of two.
      if (walked.PassedOver.size() >= shown) continue;
      for (const FolderEntry* fit : source_.Alike(choice->Folder, choice->Component, shown + 1)) {
        if (fit != choice->Taken && walked.PassedOver.size() < shown) {
          walked.PassedOver.push_back(JoinHostPath(choice->Folder, fit->Real));
        }
      }
    }
    return result;
  }

 private:
  struct Choice {
    std::string Folder;
    std::string_view Component;
    const FolderEntry* Taken;
    std::size_t Alike;
  };

  void Append(std::string_view component) {
    if (path_.size() > root_) path_ += '/';
    path_ += component;
  }

  bool MaySearch(const std::string& folder) {
    const auto [known, added] = searchable_.try_emplace(folder, false);
    if (added) known->second = source_.MaySearch(folder);
    return known->second;
  }

  void PutBack(const Step& step) {
    path_.resize(step.Size);
    removable_ = step.Removable;
    known_ = step.Known;
  }

  // Takes the next spelling of the step's component that may lead on;
  // false where none is left.
  bool TakeNext(Step& step) {
    for (;;) {
      const std::size_t i = step.Next++;
      if (i == 1 && step.Alternatives) {
        step.Others = source_.Alike(step.Before, components_[step.K], SIZE_MAX);
      }
      if (i > step.Others.size()) return false;
      const FolderEntry* entry = i == 0 ? step.Match.Entry : step.Others[i - 1];
      if (i > 0 && entry == step.Match.Entry) continue;
      // Where more of the name follows, or a folder is named, a regular
      // file leads nowhere.
      if (step.Alternatives && (!step.Last || folderOnly_) && entry != nullptr && entry->KnownRegular) continue;
      if (step.Tried) PutBack(step);
      step.Tried = true;
      step.Entry = entry;
      Append(i == 0 ? step.Match.Real : std::string_view(entry->Real));
      known_ = entry != nullptr && entry->KnownDirectory;
      if (known_) {
        removable_.push_back(step.Start);
      } else {
        removable_.clear();  // anything else: ".." goes to the system
      }
      lastRegular_ = entry != nullptr && entry->KnownRegular;
      return true;
    }
  }

  // Goes one component further from the k-th: either a step is pushed and
  // the walk goes on at k + 1 (true), or the outcome is known (false).
  bool Enter(std::size_t& k, Outcome& outcome) {
    if (k == components_.size()) {
      outcome = folderOnly_ && lastRegular_ ? Outcome::Missing : Outcome::Found;
      return false;
    }
    const std::string_view component = components_[k];
    entry_ = nullptr;
    if (component == "..") {
      Step& step = steps_.emplace_back();
      step.Up = true;
      step.K = k;
      step.Before = path_;
      step.Removable = removable_;
      step.Known = known_;
      // Only over a folder the run may pass through: where the system
      // would refuse the way (no search permission), it gives the answer.
      if (!removable_.empty() && !MaySearch(path_)) removable_.clear();
      if (!removable_.empty()) {
        path_.resize(removable_.back() > root_ ? removable_.back() - 1 : root_);
        removable_.pop_back();
        known_ = true;
      } else if (root_ == 0 || path_.size() > root_) {
        Append(component);  // above the start, or behind a link
        known_ = false;
      }  // the root's ".." is the root
      lastRegular_ = false;
      ++k;
      return true;
    }
    if (options_.ListsNothing && !source_.Listed(path_)) {
      if (known_) unlisted_ = path_;
      outcome = Outcome::Unlisted;
      return false;
    }
    if (!deadEnds_.empty() && deadEnds_.count({path_, k}) > 0) {
      outcome = Outcome::Missing;
      return false;
    }
    const std::optional<ListingSource::Match> match = source_.Find(path_, component);
    if (!match) {
      outcome = Outcome::Missing;
      if (!options_.CreateFolders) {
        deadEnds_.insert({path_, k});
        return false;
      }
      const std::string parent = path_;
      Append(component);
      if (!source_.MakeFolder(parent, component, path_)) return false;
      removable_.clear();  // made now, here or by another run: ".." goes to the system
      known_ = true;
      lastRegular_ = false;
      ++k;
      return true;
    }
    if (listingError_ == 0) listingError_ = match->ListingError;
    Step& step = steps_.emplace_back();
    step.K = k;
    step.Match = *match;
    step.Several = match->Alike > 1;
    step.Alternatives = step.Several && !options_.CreateFolders;
    if (step.Several) step.Before = path_;
    step.Size = path_.size();
    step.Start = step.Size > root_ ? step.Size + 1 : root_;
    if (step.Alternatives) step.Removable = removable_;
    step.Known = known_;
    step.Last = k + 1 == components_.size();
    if (!TakeNext(step)) {
      deadEnds_.insert({path_, k});
      steps_.pop_back();
      outcome = Outcome::Missing;
      return false;
    }
    ++k;
    return true;
  }

  // Hands `outcome` back through the steps taken, the deepest first, until
  // a step has another spelling to try (true: the walk goes on at k) or
  // none is left (false: `outcome` is the walk's).
  bool Leave(std::size_t& k, Outcome& outcome) {
    while (!steps_.empty()) {
      Step& step = steps_.back();
      if (step.Up) {
        if (outcome == Outcome::Missing) {
          path_ = std::move(step.Before);
          removable_ = std::move(step.Removable);
          known_ = step.Known;
        }
        steps_.pop_back();
        continue;
      }
      if (outcome == Outcome::Found) {
        if (step.Last) entry_ = step.Entry;
        if (step.Several)
          choices_.push_back({std::move(step.Before), components_[step.K], step.Entry, step.Match.Alike});
        steps_.pop_back();
        continue;
      }
      if (outcome == Outcome::Missing) {
        if (TakeNext(step)) {
          k = step.K + 1;
          return true;
        }
        if (step.Tried) PutBack(step);
        deadEnds_.insert({path_, step.K});
      }
      steps_.pop_back();
    }
    return false;
  }

  Outcome Search() {
    std::size_t k = 0;
    Outcome outcome = Outcome::Missing;
    for (;;) {
      while (Enter(k, outcome)) {
      }
      if (!Leave(k, outcome)) return outcome;
    }
  }

  ListingSource& source_;
  const WalkOptions& options_;
  std::vector<std::string_view> components_;  // none empty or "."
  bool folderOnly_ = false;
  std::size_t root_ = 0;  // where the components start in the path: after "/" or at 0
  std::string path_;
  // Whether the path is known to be a folder: where the walk starts, one
  // it went back to, or one that a listing says is a folder.
  bool known_ = true;
  bool lastRegular_ = false;  // the last component taken is a regular file, by its listing
  // Where each component that ".." may take back starts in the path.
  std::vector<std::size_t> removable_;
  const FolderEntry* entry_ = nullptr;
  std::vector<Step> steps_;
  std::vector<Choice> choices_;  // the deepest first
  // Folders and components from which no spelling leads on to the end.
  std::set<std::pair<std::string, std::size_t>> deadEnds_;
  // Asked of the source once per folder and name, however often the name
  // steps back over it ("d/../" thousands of times).
  std::unordered_map<std::string, bool> searchable_;
  std::optional<std::string> unlisted_;
  int listingError_ = 0;  // see WalkResult::ListingError
};

}  // namespace

WalkResult WalkName(ListingSource& source, std::string_view name, const WalkOptions& options, std::size_t shown) {
  return Walk(source, name, options).Run(shown);
}

std::string JoinHostPath(const std::string& folder, std::string_view component) {
  if (folder.empty()) return std::string(component);
  std::string path = folder;
  if (path.back() != '/') path += '/';
  path += component;
  return path;
}

}  // namespace baler
