#include "balefile/id_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "balefile/compute_id.h"

namespace baler {
namespace {

struct IdNameCase {
  std::string Filename;
  // Already in the stored form, since the test fills the rules without MakeExtensionPair.
  std::vector<ExtensionPair> Map;
  bool RecordPaths;
  std::string IdName;
  // Unsigned, so that a hash with its top bit set can be written in hex; the signed ID is cast to
  // match.
  uint32_t Id;
};

TEST(KeyOfTest, NamesAndIds) {
  const std::vector<ExtensionPair> kShpToTmp = {{"SHP", "TMP"}};
  // "FOO." has an extension of just a dot, whose empty text matches a pair with an empty From,
  // while README has no extension and tries no pair. The 70 D's make a directory of 72 characters:
  // the cut to 65 drops its last separator and MergePath puts one back. With 90 E's the cut to 80
  // characters removes ".TXT" before the split.
  const IdNameCase cases[] = {
      {"C:\\GAME\\UNITS.SHP", {}, false, "UNITS.SHP", 0xE1CB964B},
      // A name in any case gives the ID of the name upper-cased.
      {"c:\\game\\units.shp", {}, false, "UNITS.SHP", 0xE1CB964B},
      {"c:\\game\\Units.shp", {{"SHP", "TMP"}}, true, "C:\\GAME\\UNITS.TMP", 0x43BBA487},
      {"C:\\GAME\\UNITS.SHP", {}, true, "C:\\GAME\\UNITS.SHP", 0x39B9A487},
      {"C:\\GAME\\UNITS.SHP", kShpToTmp, false, "UNITS.TMP", 0xEBCD964B},
      {"C:\\GAME\\UNITS.SHP", kShpToTmp, true, "C:\\GAME\\UNITS.TMP", 0x43BBA487},
      {"C:\\DATA\\UNITS.SHP", {}, false, "UNITS.SHP", 0xE1CB964B},
      {"C:\\DATA\\UNITS.SHP", {}, true, "C:\\DATA\\UNITS.SHP", 0x0999DC87},
      {"README", kShpToTmp, false, "README", 0x8882CFF1},
      {"README", kShpToTmp, true, "README", 0x8882CFF1},
      {"A.B.C", {}, false, "A.B.C", 0x5C845CC5},
      {"A.B.C", {{"C", "D"}}, true, "A.B.D", 0x5C845CC6},
      {"LONGNAME1.X.Y", {}, false, "LONGNAME.Y", 0xA7D418FB},
      {"VERYLONGNAME.SHPX", {}, false, "VERYLONG.SHP", 0x442E071F},
      {"VERYLONGNAME.SHPX", kShpToTmp, false, "VERYLONG.TMP", 0x4433081F},
      {"DIR.X\\FILE", {}, false, "FILE", 0x454C4946},
      {"GAME/UNITS.SHP", {}, false, "UNITS.SHP", 0xE1CB964B},
      {"GAME/UNITS.SHP", {}, true, "GAME/UNITS.SHP", 0xF60055E7},
      {"C:UNITS.SHP", {}, true, "C:UNITS.SHP", 0x964BD9F2},
      {"C:UNITS.SHP", {}, false, "UNITS.SHP", 0xE1CB964B},
      {"..\\DATA\\UNITS.SHP", {}, true, "..\\DATA\\UNITS.SHP", 0x09991B37},
      {"A:B:C.D", {}, false, "B:C.D", 0x5C8674C8},
      {"FOO.", {}, false, "FOO.", 0x2E4F4F46},
      {"UNITS.SHP", {{"SHP", "TMP"}, {"SHP", "XYZ"}}, false, "UNITS.TMP", 0xEBCD964B},
      {"UNITS.SHP", {{"TXT", "A"}, {"SHP", "XYZ"}}, false, "UNITS.XYZ", 0x03D59654},
      {"UNITS.SHP", {{"SHP", ""}}, false, "UNITS.", 0xA892CAFD},
      {"FOO.", {{"", "TMP"}}, false, "FOO.TMP", static_cast<uint32_t>(ComputeId("FOO.TMP"))},
      {"GAME\\", {}, false, "", 0},
      {"   UNITS.SHP", {}, false, "UNITS.SHP", 0xE1CB964B},
      {"A B.C", {}, false, "A B.C", static_cast<uint32_t>(ComputeId("A B.C"))},
      {"\\" + std::string(90, 'E') + ".TXT", {}, false, "EEEEEEEE", static_cast<uint32_t>(ComputeId("EEEEEEEE"))},
      {"\\" + std::string(90, 'E') + ".TXT", {}, true, "\\EEEEEEEE", static_cast<uint32_t>(ComputeId("\\EEEEEEEE"))},
      {"\\" + std::string(70, 'D') + "\\X.Y",
       {},
       true,
       "\\" + std::string(64, 'D') + "\\X.Y",
       static_cast<uint32_t>(ComputeId("\\" + std::string(64, 'D') + "\\X.Y"))},
  };
  for (const IdNameCase& c : cases) {
    NamingRules settings;
    settings.ExtensionMap = c.Map;
    settings.RecordPaths = c.RecordPaths;
    const NameKey key = KeyOf(c.Filename, settings);
    EXPECT_EQ(key.Name.View(), c.IdName) << "filename '" << c.Filename << "'";
    EXPECT_EQ(static_cast<uint32_t>(key.ID()), c.Id) << "filename '" << c.Filename << "'";
  }
}

struct SplitCase {
  std::string Path;
  std::string Drive, Directory, Name, Extension;
};

TEST(SplitPathTest, Components) {
  // One or two final dots standing alone after a separator, a drive or the start are a directory
  // reference, so ".." has no name. In "A..." an A precedes the dots: the last dot becomes the
  // extension and "A.." the name. A leading dot is no exception, which leaves ".PROFILE" without a
  // name.
  const SplitCase cases[] = {
      {"C:\\GAME\\UNITS.SHP", "C:", "\\GAME\\", "UNITS", ".SHP"},
      {"UNITS", "", "", "UNITS", ""},
      {"..", "", "..", "", ""},
      {"C:..", "C:", "..", "", ""},
      {"DATA\\.", "", "DATA\\.", "", ""},
      {"DATA\\..", "", "DATA\\..", "", ""},
      {"A...", "", "", "A..", "."},
      {".PROFILE", "", "", "", ".PRO"},
      {"C:", "C:", "", "", ""},
      {"X:Y", "X:", "", "Y", ""},
      {"DIR.X\\", "", "DIR.X\\", "", ""},
      {"LONGNAME1.X.Y", "", "", "LONGNAME", ".Y"},
      {"", "", "", "", ""},
  };
  for (const SplitCase& c : cases) {
    const PathParts parts = SplitPath(c.Path);
    EXPECT_EQ(parts.Drive, c.Drive) << c.Path;
    EXPECT_EQ(parts.Directory, c.Directory) << c.Path;
    EXPECT_EQ(parts.Name, c.Name) << c.Path;
    EXPECT_EQ(parts.Extension, c.Extension) << c.Path;
  }
}

TEST(MergePathTest, AddsOnlyMissingSeparators) {
  EXPECT_EQ(MergePath("C:", "\\GAME\\", "UNITS", ".SHP").View(), "C:\\GAME\\UNITS.SHP");
  EXPECT_EQ(MergePath("", "GAME", "UNITS", "SHP").View(), "GAME\\UNITS.SHP");
  // The directory's own forward slash counts as its separator and is kept as it is.
  EXPECT_EQ(MergePath("", "GAME/", "UNITS", "").View(), "GAME/UNITS");
  EXPECT_EQ(MergePath("", "", "", "").View(), "");
}

TEST(KeyOfTest, NeverLongerThanEightyCharacters) {
  NamingRules settings;
  settings.RecordPaths = true;
  settings.ExtensionMap = {{"", "ABC"}};
  // The cut to 80 characters falls among the D's, so the last component is a run of D's without an
  // extension, and the pair is not applied.
  const std::string longest = "C:\\" + std::string(200, 'D') + "\\" + std::string(20, 'N') + ".";
  EXPECT_LE(KeyOf(longest, settings).Name.View().size(), kMaxIdName);
  // These 78 characters escape the cut: drive 2, directory 63 + 1, name 8, extension 4. The pair's
  // empty From does not match "EEE".
  const std::string cut = "C:" + std::string(63, 'D') + "\\NNNNNNNN.EEE";
  EXPECT_EQ(KeyOf(cut, settings).Name.View().size(), 2u + 64 + 8 + 4);
}

TEST(CutLosesNameTest, OnlyWhenTheCutTakesPartOfTheNameOrExtension) {
  const auto dir = [](std::size_t length) { return std::string(length, 'D') + "\\"; };
  // A loss is counted only if the split name or extension differs, so a cut beyond the name's
  // eighth character is harmless. The path with 81 spaces is long enough to pass the early length
  // check, yet both splits skip the spaces and agree.
  const struct {
    std::string Path;
    bool Loses;
  } cases[] = {
      {dir(70) + "ABCDEFGHIJ", false},             // 81 characters: the name is cut to 8 anyway
      {dir(74) + "A.TXT", false},                  // 80: no cut
      {dir(75) + "A.TXT", true},                   // 81: the extension loses its last letter
      {dir(76) + "AB.TXT", true},                  // the extension keeps only its dot
      {dir(70) + "ABCDEFGH.TXT", true},            // the extension is cut away
      {dir(75) + "ABCDEFGHIJKL", true},            // the name keeps "ABCD"
      {dir(60) + "ABCDEFGHIJKLMNOPQRSTU", false},  // the name is cut to 8 characters anyway
      {dir(90) + "A.TXT", true},                   // the name is lost inside the directory
      {std::string(81, ' ') + "A.TXT", false},     // leading spaces do not count
      {std::string(79, 'N') + ".T", true},         // no directory: the extension's letter is cut
  };
  for (const auto& c : cases) EXPECT_EQ(CutLosesName(c.Path), c.Loses) << c.Path.size() << ": " << c.Path;
}

// A search path in front of a listed name: without -s it never changes the
// ID, however long it is, and every name that fits in 80 characters with its
// search path keeps the bytes it had when the cut applied to both together.
TEST(KeyOfTest, SearchPathNeverChangesTheIdWithoutPaths) {
  const NamingRules plain;
  NamingRules withPaths;
  withPaths.RecordPaths = true;
  const std::string searchPath = "/HOME/" + std::string(58, 'P') + "\\";  // 65, the most a search path holds
  const struct {
    std::string Listed;
    std::string IdName;
  } cases[] = {
      {"LEVEL01.DAT", "LEVEL01.DAT"},
      {"MAPS/LEVEL01.DAT", "LEVEL01.DAT"},
      {"ART\\A.B.PCX", "A.B.PCX"},
      {"VERYLONGNAME.SHPX", "VERYLONG.SHP"},
      {std::string(100, 'D') + "\\A.TXT", std::string(8, 'D')},  // a listed name over 80 is cut as listed
  };
  for (const auto& c : cases) {
    const std::string found = searchPath + c.Listed;
    EXPECT_EQ(KeyOf(found, searchPath.size(), plain).Name.View(), c.IdName) << found;
    EXPECT_EQ(KeyOf(found, searchPath.size(), plain).ID(), KeyOf(c.Listed, plain).ID()) << found;
    // With -s the search path is part of the ID name: cut together, as before.
    EXPECT_EQ(KeyOf(found, searchPath.size(), withPaths).Name.View(), KeyOf(found, withPaths).Name.View()) << found;
  }
  // Where the search path and the name fit in 80 characters, the bytes stay
  // what the cut of both together gave: every length, with the shapes of
  // name that matter (an extension, a folder, a drive colon, a dot folder).
  for (const std::string listed : {"N", "NAME.EXT", "A.B.C", "D\\FILE", "C:X.Y", "..\\Q.R", " LEAD.TXT", "X."}) {
    for (std::size_t length = 1; length + listed.size() <= 80 && length <= 65; ++length) {
      const std::string path = std::string(length - 1, 'S') + "\\";
      for (const NamingRules* rules : std::vector<const NamingRules*>{&plain, &withPaths}) {
        EXPECT_EQ(KeyOf(path + listed, path.size(), *rules).Name.View(), KeyOf(path + listed, *rules).Name.View())
            << path + listed;
      }
      EXPECT_FALSE(CutLosesName(path + listed, path.size(), false));
    }
  }
}

TEST(CutLosesNameTest, AfterASearchPathOnlyTheListedNameIsCut) {
  const std::string searchPath = std::string(64, 'P') + "\\";
  EXPECT_TRUE(CutLosesName(searchPath + "MAPS\\LEVEL01.DAT"));  // cut together: ".DAT" is lost
  EXPECT_FALSE(CutLosesName(searchPath + "MAPS\\LEVEL01.DAT", searchPath.size(), false));
  EXPECT_TRUE(CutLosesName(searchPath + "MAPS\\LEVEL01.DAT", searchPath.size(), true));  // -s: the path counts
  EXPECT_FALSE(CutLosesName(searchPath + std::string(74, 'D') + "\\A.TXT", searchPath.size(), false));
  EXPECT_TRUE(CutLosesName(searchPath + std::string(75, 'D') + "\\A.TXT", searchPath.size(), false));
}

}  // namespace
}  // namespace baler
