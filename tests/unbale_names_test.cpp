// unbale names against a bale file that baler packed from a tree of files
// and a made-up program that holds their names among random bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "balefile/ascii_case.h"
#include "balefile/compute_id.h"
#include "balefile/id_name.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

// The files of the tree as the control file names them, in its order.
constexpr const char* kListed[] = {
    "map.dat", "data\\title.bmp", "sound\\boom.voc", "help.txt", "data\\logo.bmp", "baaacaaa.dat", "readme",
};

class NamesTest : public ::testing::Test {
 protected:
  NamesTest() {
    std::string list;
    for (const std::string listed : kListed) {
      std::string path = UpperCased(listed);
      std::replace(path.begin(), path.end(), '\\', '/');
      dir_.WritePattern(path, 100 + list.size());
      files_.push_back(path);
      list += listed + "\n";
    }
    dir_.Write("list.txt", list);
    const ProgramResult packed =
        RunProgramIn(dir_.Path(), BALER_PROGRAM, {"-q", "-s", "-ebmp=pcx", "list.txt", "game.bal"});
    EXPECT_EQ(packed.ExitCode, 0) << packed.Err;

    // Random bytes, the names among them as C strings: some in other case,
    // some in longer paths, one across the 64 KiB chunk the sources are
    // read in; the name that collides with BAAACAAA.DAT once, it twice.
    std::string program = PatternBytes("game.exe", 200000);
    auto embed = [&](const std::string& text, std::size_t at) {
      program[at - 1] = '\0';
      program.replace(at, text.size(), text);
      program[at + text.size()] = '\0';
    };
    embed("Map.Dat", 1000);
    embed("C:\\GAME\\DATA\\TITLE.BMP", 65530);
    embed("sound\\boom.voc", 90000);
    embed("HELP.TXT", 120000);
    embed("..\\data\\logo.bmp", 150000);
    embed("CAAAAAAA.DAT", 160000);
    embed("BAAACAAA.DAT", 170000);
    embed("baaacaaa.dat", 180000);
    embed("ReadMe", 190000);
    dir_.Write("game.exe", program);
  }

  ProgramResult Unbale(const std::vector<std::string>& args) const {
    return RunProgramIn(dir_.Path(), UNBALE_PROGRAM, args);
  }

  TempDir dir_;
  std::vector<std::string> files_;  // the files of kListed on the host
};

TEST_F(NamesTest, RecoversEveryNameInIndexOrderAndShowsACollisionWithBothNames) {
  const ProgramResult result = Unbale({"names", "game.bal", "game.exe", "-ebmp=pcx"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  EXPECT_EQ(result.Err, "");
  // In the index's order (signed order of ID); the collision with both
  // names, BAAACAAA.DAT (seen twice) before CAAAAAAA.DAT (seen once).
  const std::string expected =
      "AE7F9889  DATA\\LOGO.BMP  (from game.exe, offset 150003)\n"
      "DBC8CBBD  BAAACAAA.DAT  (from game.exe, offset 170000)\n"
      "          CAAAAAAA.DAT  (from game.exe, offset 160000)\n"
      "F4F0DEBE  HELP.TXT  (from game.exe, offset 120000)\n"
      "FC243E6E  DATA\\TITLE.BMP  (from game.exe, offset 65538)\n"
      "5C10C997  SOUND\\BOOM.VOC  (from game.exe, offset 90000)\n"
      "5CF4C3DE  MAP.DAT  (from game.exe, offset 1000)\n";
  const std::string summary = "6 of 7 entries named, ";
  const std::size_t at = result.Out.find(summary);
  ASSERT_NE(at, std::string::npos) << result.Out;
  EXPECT_EQ(result.Out.substr(0, at), expected);
  // Random bytes make candidates of their own, besides the 17 embedded ones.
  const std::string tried = result.Out.substr(at + summary.size());
  EXPECT_GT(std::stoul(tried), 17u) << tried;
  EXPECT_EQ(tried.substr(tried.find(' ')), " candidates tried\n");

  // Without the -e pair neither BMP is named; with --bare the name without
  // an extension is.
  const ProgramResult plain = Unbale({"names", "game.bal", "game.exe"});
  EXPECT_NE(plain.Out.find("4 of 7 entries named"), std::string::npos) << plain.Out;
  const ProgramResult bare = Unbale({"names", "game.bal", "game.exe", "-ebmp=pcx", "--bare"});
  EXPECT_EQ(
      bare.Out.rfind("8882CFF1  README  (from game.exe, offset 190000)\n" + expected + "7 of 7 entries named, ", 0), 0u)
      << bare.Out;
}

TEST_F(NamesTest, TheControlFileExtractsEveryFileAndPacksTheSameBaleFile) {
  const ProgramResult result = Unbale({"names", "game.bal", "game.exe", "-ebmp=pcx", "--bare", "--control"});
  EXPECT_EQ(result.ExitCode, 0) << result.Err;
  // In control-file order, a name recovered through -e as it was written.
  EXPECT_EQ(result.Out,
            "MAP.DAT\n"
            "DATA\\TITLE.BMP\n"
            "SOUND\\BOOM.VOC\n"
            "HELP.TXT\n"
            "DATA\\LOGO.BMP\n"
            "BAAACAAA.DAT\n"
            "README\n");
  const std::string collision = HexId(KeyOf("BAAACAAA.DAT", {}).ID());
  EXPECT_EQ(result.Err, "unbale: " + collision +
                            " has 2 names: BAAACAAA.DAT CAAAAAAA.DAT; the control file takes BAAACAAA.DAT\n"
                            "unbale: some names hold folders: read the control file with -s\n"
                            "7 of 7 entries named, " +
                            result.Err.substr(result.Err.rfind(", ") + 2));
  dir_.Write("names.txt", result.Out);

  const ProgramResult extracted = Unbale({"extract", "game.bal", "-n", "names.txt", "-s", "-ebmp=pcx", "-d", "out"});
  EXPECT_EQ(extracted.ExitCode, 0) << extracted.Err;
  const NamingRules rules{true, {MakeExtensionPair("bmp", "pcx")}};
  for (std::size_t i = 0; i < std::size(kListed); ++i) {
    const std::string idName(KeyOf(kListed[i], rules).Name.View());
    std::string rebuilt = idName;  // with -s, the ID name's folders under -d
    std::replace(rebuilt.begin(), rebuilt.end(), '\\', '/');
    EXPECT_EQ(dir_.Read("out/" + rebuilt), dir_.Read(files_[i])) << kListed[i];
  }

  // Every entry named: the control file packs the very same bytes.
  const ProgramResult again =
      RunProgramIn(dir_.Path(), BALER_PROGRAM, {"-q", "-s", "-ebmp=pcx", "names.txt", "again.bal"});
  EXPECT_EQ(again.ExitCode, 0) << again.Err;
  EXPECT_EQ(dir_.Read("again.bal"), dir_.Read("game.bal"));
}

}  // namespace
}  // namespace baler::testing
