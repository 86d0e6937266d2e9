#include "unbale/name_candidates.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace baler {
namespace {

// Every candidate as "TEXT@OFFSET", with " path" for a path form.
std::vector<std::string> Scan(const std::vector<std::string>& blocks, bool bare = false) {
  std::vector<std::string> found;
  NameScanner scanner(bare, [&](const NameCandidate& c) {
    found.push_back(std::string(c.Text) + "@" + std::to_string(c.Offset) + (c.IsPath ? " path" : ""));
  });
  for (const std::string& block : blocks) scanner.Feed(block);
  scanner.Finish();
  return found;
}

using Found = std::vector<std::string>;

TEST(NameScannerTest, YieldsNamesAndEveryPathSuffix) {
  const struct {
    std::string Bytes;
    bool Bare;
    Found Expected;
  } cases[] = {
      {std::string("\0TITLE.BMP\0", 11), false, {"TITLE.BMP@1"}},
      // Case is kept as found; hashing folds it.
      {"load title.Bmp now", false, {"title.Bmp@5"}},
      // One to three bytes of extension, at least one byte of name.
      {"A.B A.BC A.BCD A.BCDE .BMP A. ABC", false, {"A.B@0", "A.BC@4", "A.BCD@9"}},
      {"x.tar.gz", false, {"x.tar.gz@0"}},
      // --bare adds names without a dot, never a bad extension.
      {"README A.BCDE A.TXT", true, {"README@0", "A.TXT@14"}},
      // Longest first: the whole run, each suffix after a separator, the name.
      {"\"C:\\GAME\\DATA\\X.BMP\"",
       false,
       {"C:\\GAME\\DATA\\X.BMP@1 path", "\\GAME\\DATA\\X.BMP@3 path", "GAME\\DATA\\X.BMP@4 path", "DATA\\X.BMP@9 path",
        "X.BMP@14"}},
      {"a//b.c", false, {"a//b.c@0 path", "/b.c@2 path", "b.c@3"}},
      {"\\ROOT.DAT", false, {"\\ROOT.DAT@0 path", "ROOT.DAT@1"}},
      // A path whose last component is no file name gives nothing at all.
      {"DATA\\ C:\\GAME\\README", false, {}},
      {"C:\\GAME\\README",
       true,
       {"C:\\GAME\\README@0 path", "\\GAME\\README@2 path", "GAME\\README@3 path", "README@8"}},
      // Every punctuation byte of a name belongs to the run; any other byte
      // ends it.
      {"{a}(b)@'$~!#%&_-.x", false, {"{a}(b)@'$~!#%&_-.x@0"}},
      {"A.B+C.D;E.F\x80G.H=I.J,K.L*M.N?O.P[Q.R",
       false,
       {"A.B@0", "C.D@4", "E.F@8", "G.H@12", "I.J@16", "K.L@20", "M.N@24", "O.P@28", "Q.R@32"}},
      // A run that reaches the end of the source still counts.
      {"end A.TXT", false, {"A.TXT@4"}},
      // A run of kMaxCandidateRun bytes is a candidate; one byte more is
      // passed over whole, and the scan goes on after it.
      {std::string(kMaxCandidateRun - 4, 'N') + ".TXT", false, {std::string(kMaxCandidateRun - 4, 'N') + ".TXT@0"}},
      {std::string(kMaxCandidateRun - 3, 'N') + ".TXT B.DAT", false, {"B.DAT@262"}},
      {std::string(500, '\\') + "A.TXT", false, {}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Scan({c.Bytes}, c.Bare), c.Expected) << c.Bytes;
  }
}

TEST(NameScannerTest, BlocksSplitAnywhereGiveTheSameCandidates) {
  const std::string source = std::string("\x01\xff") + "C:\\GAME\\TITLE.BMP" + '\0' + "help.txt" + "\n" +
                             std::string(300, 'Z') + ".TXT" + "\x7f" + "x/y.c";
  const Found whole = Scan({source});
  ASSERT_EQ(whole, (Found{"C:\\GAME\\TITLE.BMP@2 path", "\\GAME\\TITLE.BMP@4 path", "GAME\\TITLE.BMP@5 path",
                          "TITLE.BMP@10", "help.txt@20", "x/y.c@334 path", "y.c@336"}));
  for (std::size_t cut = 0; cut <= source.size(); ++cut) {
    EXPECT_EQ(Scan({source.substr(0, cut), source.substr(cut)}), whole) << "cut at " << cut;
  }
  std::vector<std::string> bytes;
  for (const char c : source) bytes.emplace_back(1, c);
  EXPECT_EQ(Scan(bytes), whole);
}

TEST(NameScannerTest, ARunOverTheCapIsDroppedAcrossBlocks) {
  // 200 bytes in the first block, 61 more in the next: one over the cap.
  const std::string head(200, 'Q');
  EXPECT_EQ(Scan({head, std::string(57, 'Q') + ".TXT C.DAT"}), Found{"C.DAT@262"});
  EXPECT_EQ(Scan({head, std::string(56, 'Q') + ".TXT"}), Found{head + std::string(56, 'Q') + ".TXT@0"});
}

}  // namespace
}  // namespace baler
