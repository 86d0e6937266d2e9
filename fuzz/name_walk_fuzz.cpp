// The DOS name walk against a brute-force walk of the same tree in memory:
// every full path is tried in the order the manual gives (the exact
// spelling first, then byte order, depth first), with no dead ends kept and
// no spelling fetched lazily. Both must find the same path, entry and
// passed-over names. The input is paths of the tree, then the name,
// separated by 0xFF bytes; every other byte is one of "aAbB.x/\".
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "balefile/ascii_case.h"
#include "dosfs/name_walk.h"
#include "tests/support/memory_listing.h"

namespace {

using baler::FolderEntry;
using baler::testing::MemoryListing;

// Each input becomes an in-memory tree and a name, and both walkers then run over that one tree,
// so even entry pointers can be compared. BruteWalk splits the name in its constructor, and Run
// searches by recursion, noting a Choice at each folder with several matches as a successful
// search unwinds. The entry point replays those choices from the shallowest down to build the
// passed-over names it expects, then compares them with WalkName's result, once with ListsNothing
// off and once with it on.
constexpr std::size_t kShown = 3;
constexpr std::size_t kMostSteps = 1'000'000;  // the brute force gives up beyond

// Aborts instead of using assert, so the check also holds in builds with NDEBUG, and libFuzzer
// records the input as a crash.
void Check(bool condition) {
  if (!condition) std::abort();
}

// Component is a view into the name given to BruteWalk, and the entry pointers are those the tree
// handed out, so name and tree must outlive it.
struct Choice {
  std::string Folder;
  std::string_view Component;
  const FolderEntry* Taken;
  std::vector<const FolderEntry*> Alike;
};

class BruteWalk {
 public:
  BruteWalk(const MemoryListing& tree, std::string_view name) : tree_(tree) {
    std::size_t at = 0;
    if (!name.empty() && baler::IsDosSeparator(name[0])) {
      start_ = "/";
      root_ = 1;
      at = 1;
    }
    folderOnly_ = !name.empty() && baler::IsDosSeparator(name.back());
    while (at < name.size()) {
      std::size_t end = at;
      while (end < name.size() && !baler::IsDosSeparator(name[end])) ++end;
      const std::string_view component = name.substr(at, end - at);
      at = end + 1;
      // Empty and "." components vanish here: "a//./B" leaves "a" and "B".
      if (!component.empty() && component != ".") components_.push_back(component);
    }
  }

  // False where it gave up.
  bool Run() {
    found_ = Go(0, start_, {}, false, nullptr);
    return steps_ <= kMostSteps;
  }
  bool Found() const { return found_; }
  const std::string& Path() const { return path_; }
  const FolderEntry* Entry() const { return entry_; }
  const std::vector<Choice>& Choices() const { return choices_; }

 private:
  // `back` holds the folders that ".." can return to. It is passed by value, so a failed branch
  // cannot disturb its siblings.
  bool Go(std::size_t k, const std::string& path, std::vector<std::string> back, bool lastRegular,
          const FolderEntry* entry) {
    // Once over the limit, every later call fails too and the recursion unwinds; Run tells this
    // apart from a name that is not there.
    if (++steps_ > kMostSteps) return false;
    if (k == components_.size()) {
      if (folderOnly_ && lastRegular) return false;
      path_ = path;
      entry_ = entry;
      return true;
    }
    const std::string_view component = components_[k];
    if (component == "..") {
      std::string up = path;
      if (!back.empty()) {
        up = back.back();
        back.pop_back();
      } else if (root_ == 0 || path.size() > root_) {
        up = baler::JoinHostPath(path, "..");
      }
      return Go(k + 1, up, std::move(back), false, nullptr);
    }
    std::vector<const FolderEntry*> alike;
    const FolderEntry* exact = nullptr;
    for (const FolderEntry* candidate : tree_.Entries(path)) {
      if (!baler::EqualIgnoringCase(candidate->Real, component)) continue;
      alike.push_back(candidate);
      if (candidate->Real == component) exact = candidate;
    }
    std::vector<const FolderEntry*> order;
    if (exact != nullptr) order.push_back(exact);
    for (const FolderEntry* candidate : alike) {
      if (candidate != exact) order.push_back(candidate);
    }
    const bool several = alike.size() > 1;
    const bool more = k + 1 < components_.size() || folderOnly_;
    for (const FolderEntry* candidate : order) {
      // A lone regular match is still tried, since a following ".." can succeed; with several
      // matches it is passed over.
      if (several && more && candidate->KnownRegular) continue;
      std::vector<std::string> further = back;
      if (candidate->KnownDirectory) {
        further.push_back(path);
      } else {
        // Past an entry not known to be a directory, a later ".." must be joined literally, not
        // cancelled against the path.
        further.clear();
      }
      if (Go(k + 1, baler::JoinHostPath(path, candidate->Real), std::move(further), candidate->KnownRegular,
             candidate)) {
        if (several) choices_.push_back({path, component, candidate, alike});
        return true;
      }
    }
    return false;
  }

  const MemoryListing& tree_;
  std::vector<std::string_view> components_;
  std::string start_;
  std::size_t root_ = 0;
  bool folderOnly_ = false;
  std::size_t steps_ = 0;
  bool found_ = false;
  std::string path_;
  const FolderEntry* entry_ = nullptr;
  std::vector<Choice> choices_;  // the deepest first
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static constexpr char kAlphabet[] = "aAbB.x/\\";
  std::vector<std::string> parts(1);
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == 0xFF) {
      parts.emplace_back();
    } else {
      // The mask keeps the index within the eight characters: 0x09 gives 'A', 0x86 gives '/'.
      parts.back() += kAlphabet[data[i] & 7];
    }
  }
  const std::string name = parts.back();
  parts.pop_back();
  MemoryListing tree;
  for (const std::string& path : parts) {
    if (!path.empty() && baler::IsDosSeparator(path.back())) {
      tree.AddFolder(path);
    } else {
      tree.AddFile(path);
    }
  }

  BruteWalk brute(tree, name);
  // After giving up, Found() is false without meaning absent, so nothing can be compared.
  if (!brute.Run()) return 0;
  for (const bool listsNothing : {false, true}) {
    baler::WalkOptions options;
    options.ListsNothing = listsNothing;
    const baler::WalkResult walked = baler::WalkName(tree, name, options, kShown);
    Check(!walked.Stopped && !walked.Unlisted);
    Check(walked.Found.has_value() == brute.Found());
    if (!walked.Found) continue;
    Check(walked.Found->Path == brute.Path());
    Check(walked.Found->Entry == brute.Entry());
    std::vector<std::string> passedOver;
    std::size_t count = 0;
    for (auto choice = brute.Choices().rbegin(); choice != brute.Choices().rend(); ++choice) {
      count += choice->Alike.size() - 1;
      // At most one entry is the taken one, so the first kShown + 1 suffice: with index 1 taken,
      // 0, 2 and 3 are shown. The count still covers them all.
      for (std::size_t i = 0; i < choice->Alike.size() && i <= kShown; ++i) {
        if (choice->Alike[i] != choice->Taken && passedOver.size() < kShown) {
          passedOver.push_back(baler::JoinHostPath(choice->Folder, choice->Alike[i]->Real));
        }
      }
    }
    Check(walked.Found->PassedOver == passedOver);
    Check(walked.Found->PassedOverCount == count);
  }
  return 0;
}
