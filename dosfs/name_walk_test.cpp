#include "dosfs/name_walk.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/memory_listing.h"

namespace baler {
namespace {

using testing::MemoryListing;

constexpr std::size_t kShown = 3;

// The host path a name walks to, or "<none>".
std::string Walk(MemoryListing& tree, std::string_view name, WalkOptions options = WalkOptions()) {
  const WalkResult walked = WalkName(tree, name, options, kShown);
  return walked.Found ? walked.Found->Path : "<none>";
}

// Folders that differ only in case: each name takes the first full path
// that exists, the exact spelling first, then byte order, depth first; a
// file in the way leads nowhere.
TEST(NameWalkTest, CaseTwinsTakeTheFirstFullPathThatExists) {
  MemoryListing tree;
  for (const char* path : {"Pod/a.pod", "pod/a.pod", "pod/b.pod", "POD/x/c.pod", "Pod/X/c.pod", "Pod/x/d.pod", "pod/X",
                           "pod/x/e.pod", "readme", "ReadMe", "README"}) {
    tree.AddFile(path);
  }
  const struct {
    const char* Name;
    const char* Path;
  } cases[] = {
      {"POD/A.POD", "Pod/a.pod"},      // POD holds no A.POD: Pod before pod
      {"POD/B.POD", "pod/b.pod"},      // only pod holds it
      {"POD/X/C.POD", "POD/x/c.pod"},  // the exact spelling first, all the way
      {"pod/x/c.pod", "POD/x/c.pod"},  // pod first (pod/X is a file), then POD
      {"POD/X/D.POD", "Pod/x/d.pod"},
      {"POD/X/E.POD", "pod/x/e.pod"},  // past pod's file X, to its folder x
      {"POD/X/F.POD", "<none>"},       // in no spelling
      {"pod/X", "pod/X"},              // the file, as spelled
      {"pod/X/", "pod/x"},             // a folder is named: the file X leads nowhere
      {"ReadMe", "ReadMe"},
      {"readme", "readme"},
      {"rEADME", "README"},  // "README" < "ReadMe" < "readme"
  };
  for (const auto& c : cases) EXPECT_EQ(Walk(tree, c.Name), c.Path) << c.Name;

  const WalkResult walked = WalkName(tree, "pod/x/c.pod", WalkOptions(), kShown);
  ASSERT_TRUE(walked.Found);
  EXPECT_EQ(walked.Found->Entry->Real, "c.pod");
  EXPECT_TRUE(walked.Found->Entry->KnownRegular);
  // Passed over at the top: Pod and pod; POD holds x alone.
  EXPECT_EQ(walked.Found->PassedOver, (std::vector<std::string>{"Pod", "pod"}));
  EXPECT_EQ(walked.Found->PassedOverCount, 2u);
}

// Every spelling of a folder walks to one path; ".." takes back a folder
// and is the system's behind a file or above the start; a name that ends
// in a separator never names a file; any depth walks on any stack.
TEST(NameWalkTest, EverySpellingOfAFolderIsOnePath) {
  MemoryListing tree;
  tree.AddFile("d/file.dat");
  tree.AddFile("d/a.dat");
  tree.AddFile("other/x.dat");
  tree.AddFile("/abs/y.dat");
  std::string upAndDown;
  for (int i = 0; i < 1000; ++i) upAndDown += "d/../";
  std::string deep;  // deeper than any stack could hold a call per component
  for (int i = 0; i < 100000; ++i) deep += "d/../";
  std::string here;
  for (int i = 0; i < 1000; ++i) here += ".\\";
  const struct {
    std::string Name;
    std::string Path;
  } cases[] = {
      {upAndDown + "D/FILE.DAT", "d/file.dat"},
      {deep + "D/FILE.DAT", "d/file.dat"},
      {here + "D\\\\.\\FILE.DAT", "d/file.dat"},
      {"D\\..\\OTHER\\X.DAT", "other/x.dat"},
      {"D\\FILE.DAT\\..\\FILE.DAT", "<none>"},  // ".." behind a file is the system's: d/file.dat/..
      {"..\\D\\FILE.DAT", "<none>"},            // above the start: ../d, not in this tree
      {"D/A.DAT/", "<none>"},                   // a folder is named, a file found
      {"D/A.DAT//", "<none>"},
      {"D/", "d"},
      {"d/..", ""},
      {".", ""},
      {"\\ABS\\..\\..\\ABS\\Y.DAT", "/abs/y.dat"},  // the root's ".." is the root
  };
  for (const auto& c : cases) EXPECT_EQ(Walk(tree, c.Name), c.Path) << c.Name.substr(0, 60);
}

// A walk that lists nothing stops at the first folder not listed, and says
// which where it is known to be a folder.
class HalfListed final : public ListingSource {
 public:
  MemoryListing Tree;
  std::string Only;  // the one folder listed
  std::optional<Match> Find(const std::string& folder, std::string_view component) override {
    return Tree.Find(folder, component);
  }
  std::vector<const FolderEntry*> Alike(const std::string& folder, std::string_view component,
                                        std::size_t most) override {
    return Tree.Alike(folder, component, most);
  }
  bool Listed(const std::string& folder) const override { return folder == Only; }
  bool MaySearch(const std::string& folder) override { return Tree.MaySearch(folder); }
  bool MakeFolder(const std::string& parent, std::string_view component, const std::string& path) override {
    return Tree.MakeFolder(parent, component, path);
  }
};

TEST(NameWalkTest, AWalkThatListsNothingStopsAtTheFirstFolderNotListed) {
  HalfListed source;
  source.Only = "none";
  source.Tree.AddFile("d/e/f.dat");
  source.Tree.AddFile("g.dat");
  WalkOptions options;
  options.ListsNothing = true;
  const WalkResult stopped = WalkName(source, "D/E/F.DAT", options, kShown);
  EXPECT_TRUE(stopped.Stopped);
  EXPECT_FALSE(stopped.Found);
  EXPECT_EQ(stopped.Unlisted, std::optional<std::string>(""));
  source.Only = "";
  const WalkResult further = WalkName(source, "D/E/F.DAT", options, kShown);
  EXPECT_TRUE(further.Stopped);
  EXPECT_EQ(further.Unlisted, std::optional<std::string>("d"));
  const WalkResult found = WalkName(source, "G.DAT", options, kShown);
  EXPECT_FALSE(found.Stopped);
  ASSERT_TRUE(found.Found);
  EXPECT_EQ(found.Found->Path, "g.dat");
}

}  // namespace
}  // namespace baler
