/*
 * Checks how argument words become a CommandLine and run settings, and which message the first bad
 * word gives. Each test passes word lists to the fixture's Read, which runs ReadCommandLine on the
 * real disk and turns a thrown MessageText into its text. The tests then look at the line and
 * settings that Read left in the fixture. Control files must therefore exist in the temporary
 * folder, while a data file is only a stored name and is never opened.
 */
#include "driver/command_line.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "dosfs/host_disk.h"
#include "packer/message_text.h"
#include "packer/run_context.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::CurrentDirectory;
using testing::TempDir;

class CommandLineTest : public ::testing::Test {
 protected:
  CommandLineTest() : here_(dir_.Path()) { dir_.Write("list.txt", ""); }

  // Reads `words` in a fresh run; the message of the first bad word, or ""
  // when the line is accepted.
  std::string Read(const std::vector<std::string>& words) {
    // A new disk and run for each call, so search paths and extension pairs do not add up from one
    // case to the next.
    HostDisk disk;
    RunContext run(disk, out_);
    std::string message;
    try {
      // A throw skips this assignment, so line_ then still holds the result of the previous
      // successful Read.
      line_ = ReadCommandLine(run, words);
    } catch (const MessageText& m) {
      message = m.Text();
    }
    // Copied after the catch, so a refused line also leaves the settings gathered before its bad
    // word.
    settings_ = run.Settings;
    return message;
  }

  // Declared before here_, which is built from its path and is destroyed first.
  TempDir dir_;
  CurrentDirectory here_;
  std::ostringstream out_;
  CommandLine line_;
  RunSettings settings_;
};

// Only the letter after the dash or slash counts, in either case: "-quiet" and "-qs" set Quiet
// alone, and "-sq" sets RecordPaths alone.
TEST_F(CommandLineTest, FlagsInAnyOrderAndSpelling) {
  const struct {
    std::vector<std::string> Words;
    bool Quiet, RecordPaths;
  } cases[] = {
      {{"list.txt", "out.bal"}, false, false},          {{"-q", "list.txt", "out.bal"}, true, false},
      {{"list.txt", "out.bal", "-Q"}, true, false},     {{"/q", "list.txt", "out.bal"}, true, false},
      {{"-quiet", "list.txt", "out.bal"}, true, false}, {{"-qs", "list.txt", "out.bal"}, true, false},
      {{"-sq", "list.txt", "out.bal"}, false, true},    {{"list.txt", "/S", "out.bal", "-q"}, true, true},
  };
  for (const auto& c : cases) {
    // Stops at a refused line, as the checks below would otherwise read the line of an earlier
    // case.
    ASSERT_EQ(Read(c.Words), "");
    EXPECT_EQ(line_.Quiet, c.Quiet);
    EXPECT_EQ(line_.RecordPaths, c.RecordPaths);
    EXPECT_EQ(line_.ControlFile, "list.txt");
    EXPECT_EQ(line_.DataFile, "out.bal");
  }
}

TEST_F(CommandLineTest, SearchPaths) {
  // Paths are put in upper case and end in one backslash. A final "/" does not count as that
  // ending, so "game/" becomes "GAME/\", while "\" alone stays as it is. Repeated paths are kept,
  // in order.
  ASSERT_EQ(Read({"-ic:\\data", "-iC:\\DATA\\", "-ic:", "-igame/", "-i\\", "list.txt", "x"}), "");
  EXPECT_EQ(settings_.SearchPaths, (std::vector<std::string>{"C:\\DATA\\", "C:\\DATA\\", "C:\\", "GAME/\\", "\\"}));
}

// One leading dot is dropped from each part, so "..bmp" gives ".BMP" and "." gives an empty
// extension. Runs of "=", CR and LF separate the parts, and a third part is ignored.
TEST_F(CommandLineTest, ExtensionPairs) {
  const struct {
    std::string Word;
    ExtensionPair Pair;
  } cases[] = {
      {"-ebmp=pcx", {"BMP", "PCX"}},
      {"-e.bmp=.pcx", {"BMP", "PCX"}},
      {"-eBMP=PCX", {"BMP", "PCX"}},
      {"-e=bmp=pcx", {"BMP", "PCX"}},
      {"-ebmp=pcx=tga", {"BMP", "PCX"}},
      {"-e..bmp=pcx", {".BMP", "PCX"}},
      {"-ebmp==\r\npcx\rtga", {"BMP", "PCX"}},
      {"-e.=tmp", {"", "TMP"}},
      {"-eshp=.", {"SHP", ""}},
      {"/Eshp=a", {"SHP", "A"}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(Read({c.Word, "list.txt", "out.bal"}), "") << c.Word;
    EXPECT_EQ(settings_.ExtensionMap, std::vector<ExtensionPair>{c.Pair}) << c.Word;
  }
}

// Words are handled strictly in order, and a control file is opened as its word is reached. So
// "missing.txt" before "-x" reports the open failure, and the other way round reports the flag. A
// missing data file shows only once all words are read.
TEST_F(CommandLineTest, TheFirstBadWordIsReported) {
  // One more than the ten that are accepted; the eleventh word throws before the lack of file
  // names is noticed.
  const std::vector<std::string> elevenPaths(11, "-ix");
  const std::vector<std::string> elevenMaps(11, "-ea=b");
  const struct {
    std::vector<std::string> Words;
    std::string Message;
  } cases[] = {
      {{"-x", "list.txt", "out.bal"}, "Unrecognized option flag"},
      {{"-", "list.txt", "out.bal"}, "Unrecognized option flag"},
      {{"/", "list.txt", "out.bal"}, "Unrecognized option flag"},
      {{"list.txt", "out.bal", "third"}, "Unrecognized parameter"},
      {{"missing.txt", "out.bal"}, "Unable to open input file"},
      {{"missing.txt", "-x"}, "Unable to open input file"},
      {{"-x", "missing.txt"}, "Unrecognized option flag"},
      {{"list.txt"}, "No output file specified"},
      {{"-q", "-s"}, "No output file specified"},
      {elevenPaths, "Too many paths specified"},
      {elevenMaps, "Too many extensions specified"},
      {{"-i", "list.txt", "out.bal"}, "No path specified"},
      {{"-i" + std::string(65, 'p'), "list.txt", "out.bal"}, "Path too long"},
      {{"-e", "list.txt", "out.bal"}, "No source extension specified"},
      {{"-e===", "list.txt", "out.bal"}, "No source extension specified"},
      {{"-ebmp", "list.txt", "out.bal"}, "No target extension specified"},
      {{"-ebmp=", "list.txt", "out.bal"}, "No target extension specified"},
      {{"-ebmp==\r\n", "list.txt", "out.bal"}, "No target extension specified"},
      {{"-ebmp=abcd", "list.txt", "out.bal"}, "Target extension too long"},
      {{"-ebmp=.abcd", "list.txt", "out.bal"}, "Target extension too long"},
  };
  for (const auto& c : cases) EXPECT_EQ(Read(c.Words), c.Message) << ::testing::PrintToString(c.Words);
}

TEST_F(CommandLineTest, DoubleDashEndsTheOptions) {
  dir_.Write("-list", "");
  // After "--" a leading "-" or "/" has no meaning, so both words are names. "-list" was written
  // above because the control file is really opened.
  ASSERT_EQ(Read({"-s", "--", "-list", "/out.bal"}), "");
  EXPECT_TRUE(line_.RecordPaths);
  EXPECT_EQ(line_.ControlFile, "-list");
  EXPECT_EQ(line_.DataFile, "/out.bal");
  ASSERT_EQ(Read({"list.txt", "--", "--"}), "");
  EXPECT_EQ(line_.DataFile, "--");
  // Here "-q" is taken as the control file, and no such file exists; in the next case it is a
  // third name.
  EXPECT_EQ(Read({"--", "-q", "out.bal"}), "Unable to open input file");
  EXPECT_EQ(Read({"--", "list.txt", "out.bal", "-q"}), "Unrecognized parameter");
}

// The long words match exactly, case included: "-H" and "--Help" fall through to the option
// letters and are refused. In the fifth case "--version" returns before "-x" is read, but a bad
// word ahead of "--help" still wins.
TEST_F(CommandLineTest, HelpAndVersionEndTheReading) {
  const struct {
    std::vector<std::string> Words;
    Request Asked;
    std::string Message;
  } cases[] = {
      {{"--help"}, Request::Help, ""},
      {{"-h"}, Request::Help, ""},
      {{"-H"}, Request::Run, "Unrecognized option flag"},
      {{"--version"}, Request::Version, ""},
      {{"list.txt", "-q", "--version", "-x", "--help"}, Request::Version, ""},
      {{"list.txt", "out.bal"}, Request::Run, ""},
      {{"-x", "--help"}, Request::Run, "Unrecognized option flag"},
      {{"--", "--help", "out.bal"}, Request::Run, "Unable to open input file"},
      {{"--Help"}, Request::Run, "Unrecognized option flag"},
      {{"--versions"}, Request::Run, "Unrecognized option flag"},
      {{"/help"}, Request::Run, "Unrecognized option flag"},
  };
  for (const auto& c : cases) {
    // Cleared so that a refused case shows the default Request::Run and not the request of the
    // case before it.
    line_ = CommandLine();
    EXPECT_EQ(Read(c.Words), c.Message) << ::testing::PrintToString(c.Words);
    EXPECT_EQ(line_.Asked, c.Asked) << ::testing::PrintToString(c.Words);
    if (c.Asked != Request::Run) {
      // "list.txt" was already read in the "--version" case, yet the result is a new CommandLine
      // without it.
      EXPECT_FALSE(line_.ControlFile || line_.DataFile);
    }
  }
}

TEST_F(CommandLineTest, LimitsAreInclusive) {
  // Together with the words added below this makes eleven paths and eleven pairs, one too many of
  // each.
  std::vector<std::string> words(10, "-ix");
  for (int i = 0; i < 10; ++i) words.push_back("-ea=b");
  words.push_back("-i" + std::string(64, 'p'));  // 65 with its backslash
  words.push_back("-ebmp=.abc");
  words.push_back("list.txt");
  words.push_back("out.bal");
  EXPECT_EQ(Read(words), "Too many paths specified");
  // Ten paths remain, so reading now gets as far as "-ebmp=.abc", the eleventh pair.
  words.erase(words.begin());
  EXPECT_EQ(Read(words), "Too many extensions specified");
  // Nine "-ix" words are left in front, so index 9 is the first "-ea=b"; removing it leaves ten
  // pairs.
  words.erase(words.begin() + 9);
  EXPECT_EQ(Read(words), "");
  EXPECT_EQ(settings_.SearchPaths.back().size(), 65u);
}

}  // namespace
}  // namespace baler
