// Runs every case of tests/cases/*.test against the built program, each in a
// fresh folder of its own.
#include <gtest/gtest.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/stat.h>
#endif

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <sstream>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "tests/bale_check.h"
#include "tests/case_file.h"
#include "tests/support/expected_output.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

// Output blocks: escapes expanded; a line "@usage" stands for the whole
// usage text, its leading empty line included.
std::string OutputBlock(const std::string& block) {
  std::istringstream in(block);
  std::string out;
  for (std::string line; std::getline(in, line);) {
    // getline drops the line feed, so it is put back here; the usage text is added just as it
    // stands.
    out += line == "@usage" ? std::string(kExpectedUsage) : Unescape(line) + "\n";
  }
  return out;
}

std::vector<Case> AllCases() {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(BALER_CASES_DIR)) {
    if (entry.path().extension() == ".test") files.push_back(entry.path().string());
  }
  // A directory iterator promises no order, so sorting keeps the order of the cases the same from
  // run to run.
  std::sort(files.begin(), files.end());
  std::vector<Case> cases;
  for (const std::string& file : files) {
    std::vector<Case> more = ParseCaseFile(file);
    cases.insert(cases.end(), more.begin(), more.end());
  }
  return cases;
}

// Text blocks: escapes expanded; a line ending in {NOLF} gets no line feed.
std::string TextBlock(std::string block) {
  // Removes the marker together with its line feed, 7 characters, so "a{NOLF}", "b" becomes "ab"
  // and a line feed. This comes before Unescape, so a line feed written as {LF} is not taken for
  // the end of a line.
  for (std::size_t at; (at = block.find("{NOLF}\n")) != std::string::npos;) block.erase(at, 7);
  return Unescape(block);
}

// Takes hex bytes separated by blanks or line ends: "0D 0A" gives two bytes. A word that does not
// start as a hex number makes stoi throw.
std::string HexBytes(const std::string& block) {
  std::istringstream in(block);
  std::string bytes;
  std::string pair;
  while (in >> pair) bytes += static_cast<char>(std::stoi(pair, nullptr, 16));
  return bytes;
}

// Each row is an ID in hex, then offset and size in decimal. Reading stops at the first row that
// does not parse.
std::vector<IndexRow> IndexRows(const std::string& block) {
  std::istringstream in(block);
  std::vector<IndexRow> rows;
  std::string id;
  int64_t offset;
  int64_t size;
  while (in >> id >> offset >> size) rows.push_back({static_cast<uint32_t>(std::stoul(id, nullptr, 16)), offset, size});
  return rows;
}

// Every name under `folder`, one a line, sorted, relative to it; a folder's
// name ends in "/", a link's is not followed.
#ifdef _WIN32
// Adds every name under the folder `extended` (a \\?\ path) to `names`,
// after `prefix`: through FindFirstFileW, which steps into folders whose
// names end in a dot or a space (std::filesystem does not).
void AddTree(const std::wstring& extended, const std::string& prefix, std::vector<std::string>& names) {
  WIN32_FIND_DATAW found{};
  const HANDLE find = FindFirstFileW((extended + L"\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) throw std::runtime_error("cannot list " + std::filesystem::path(extended).string());
  do {
    const std::wstring name = found.cFileName;
    // Stepping into these two would make the recursion endless.
    if (name == L"." || name == L"..") continue;
    const std::u8string utf8 = std::filesystem::path(name).u8string();
    const std::string relative = prefix + std::string(utf8.begin(), utf8.end());
    // A folder that is a reparse point, such as a link, is listed without the slash and not
    // entered, which matches the POSIX branch of TreeOf.
    if ((found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
        (found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0) {
      names.push_back(relative + "/");
      AddTree(extended + L"\\" + name, relative + "/", names);
    } else {
      names.push_back(relative);
    }
  } while (FindNextFileW(find, &found));
  FindClose(find);
}
#endif

std::string TreeOf(const std::string& folder) {
  std::vector<std::string> names;
#ifdef _WIN32
  // "." and ".." taken out, which a \\?\ path would keep.
  std::wstring full = std::filesystem::path(std::u8string(folder.begin(), folder.end())).lexically_normal().wstring();
  std::replace(full.begin(), full.end(), L'/', L'\\');
  while (!full.empty() && full.back() == L'\\') full.pop_back();
  AddTree(L"\\\\?\\" + full, "", names);
#else
  for (auto it = std::filesystem::recursive_directory_iterator(folder); it != decltype(it)(); ++it) {
    std::string name = std::filesystem::relative(it->path(), folder).generic_string();
    // is_directory follows links, so a link to a folder needs the second test to stay without a
    // slash. The iterator does not enter such links by default.
    if (it->is_directory() && !it->is_symlink()) name += "/";
    names.push_back(name);
  }
#endif
  // The slash takes part in the order: "a.txt" comes before "a/", since "." sorts below "/". A
  // files block must list its names that way.
  std::sort(names.begin(), names.end());
  std::string tree;
  for (const std::string& name : names) tree += name + "\n";
  return tree;
}

// The platform marker under which a case runs here; a case marked for the
// other one is skipped with its reason.
#ifdef _WIN32
constexpr const char* kThisPlatform = "windows-only";
#else
constexpr const char* kThisPlatform = "posix-only";
#endif

std::string JoinedWords(const std::vector<std::string>& words) {
  std::string joined;
  for (const std::string& word : words) joined += " " + word;
  return joined;
}

// Carries the state one case's steps share. Setup steps change dir_ or input_, a run step fills
// last_, and the checks after it read last_ until the next run replaces it. Each case gets a new
// fixture, so nothing passes from one to another.
class CaseTest : public ::testing::TestWithParam<Case> {
 protected:
  void Step(const CaseStep& step);

  // `text` with every {HERE} replaced by the case's folder (an absolute
  // path) and every {VERSION} by the project's version.
  std::string Placed(std::string text) const;

  // The run before has had its error stream checked: by a stderr block, or
  // else it must have written nothing there.
  void EndRun();

  TempDir dir_;
  ProgramResult last_;
  bool ran_ = false;
  bool lastIsBaler_ = false;
  // Starts true because there is no run yet for EndRun to check.
  bool errChecked_ = true;
  // Contents by file name, as they were at the keep step; compared again once the last step is
  // done.
  std::map<std::string, std::string> kept_;
  std::string input_;  // the next run's standard input, a file of the folder
};

std::string CaseTest::Placed(std::string text) const {
  const std::pair<std::string, std::string> placeholders[] = {{"{HERE}", dir_.Path()}, {"{VERSION}", BALER_VERSION}};
  for (const auto& [placeholder, value] : placeholders) {
    // The search resumes after the inserted value, so a value that holds its own placeholder
    // cannot loop forever.
    for (std::size_t at = 0; (at = text.find(placeholder, at)) != std::string::npos; at += value.size()) {
      text.replace(at, placeholder.size(), value);
    }
  }
  return text;
}

// Called before each new run and at the end of the case, so stray error output is reported even
// when the case has no stderr block.
void CaseTest::EndRun() {
  if (!errChecked_) {
    EXPECT_EQ(last_.Err, "") << "the run wrote to its error stream";
  }
  errChecked_ = true;
}

// Carries out one directive. A fatal assertion or a skip returns from this method only, so the
// test body has to look for both after each call.
void CaseTest::Step(const CaseStep& step) {
  const std::vector<std::string>& w = step.Words;
  // Too few words in a step end the case with an exception that names the directive, not with a
  // read past the end of the vector.
  auto word = [&](std::size_t i) -> const std::string& {
    if (i >= w.size()) throw std::runtime_error("missing word for " + step.Directive);
    return w[i];
  };
  if (step.Directive == "file") {
    dir_.WritePattern(word(0), std::stoul(word(1)));
  } else if (step.Directive == "text") {
    dir_.Write(word(0), TextBlock(Placed(step.Block)));
  } else if (step.Directive == "dir") {
    std::filesystem::create_directories(dir_.PathOf(word(0)));
  } else if (step.Directive == "posix-only" || step.Directive == "windows-only") {
    // The words after the marker are the reason shown. Steps before the marker have already run,
    // so it belongs ahead of anything the other platform cannot do.
    if (step.Directive != kThisPlatform) GTEST_SKIP() << step.Directive << ":" << JoinedWords(w);
  } else if (step.Directive == "sparse") {
    dir_.Write(word(0), "");
    // Growing an empty file makes it read as zeros without writing them, so very large sizes stay
    // cheap where the file system supports holes.
    std::filesystem::resize_file(dir_.PathOf(word(0)), std::stoull(word(1)));
  } else if (step.Directive == "fifo") {
#ifdef _WIN32
    FAIL() << "a case that makes a FIFO is posix-only";
#else
    ASSERT_EQ(mkfifo(dir_.PathOf(word(0)).c_str(), 0600), 0);
#endif
  } else if (step.Directive == "symlink") {
    // The target is stored as written, so a relative one is resolved from the link's own folder,
    // and it need not exist.
    std::filesystem::create_symlink(word(0), dir_.PathOf(word(1)));
  } else if (step.Directive == "hardlink") {
    // Making a hard link does not create the folders above it.
    std::filesystem::create_directories(std::filesystem::path(dir_.PathOf(word(1))).parent_path());
    std::filesystem::create_hard_link(dir_.PathOf(word(0)), dir_.PathOf(word(1)));
  } else if (step.Directive == "truncate") {
    std::filesystem::resize_file(dir_.PathOf(word(0)), std::stoull(word(1)));
  } else if (step.Directive == "device") {
#ifdef _WIN32
    FAIL() << "a case that makes a device is posix-only";
#else
    // Makes a second node with the device number of /dev/null, so it behaves like the null device.
    // This usually needs root.
    struct stat null {};
    ASSERT_EQ(stat("/dev/null", &null), 0);
    ASSERT_EQ(mknod(dir_.PathOf(word(0)).c_str(), S_IFCHR | 0666, null.st_rdev), 0) << word(0);
#endif
  } else if (step.Directive == "stdin") {
    input_ = dir_.PathOf(word(0));
  } else if (step.Directive == "keep") {
    kept_[word(0)] = dir_.Read(word(0));
  } else if (step.Directive == "run" || step.Directive == "run-unbale") {
    // Has to come before last_ is replaced, or the earlier run's unchecked error output would be
    // lost.
    EndRun();
    lastIsBaler_ = step.Directive == "run";
    std::vector<std::string> words(w.size());
    // Replaced word by word after the line was split, so a folder path with blanks stays one
    // argument.
    std::transform(w.begin(), w.end(), words.begin(), [&](const std::string& given) { return Placed(given); });
    last_ = RunProgramIn(dir_.Path(), lastIsBaler_ ? BALER_PROGRAM : UNBALE_PROGRAM, words, input_);
    // A stdin step serves one run only.
    input_.clear();
    ran_ = true;
    errChecked_ = false;
  } else if (step.Directive == "exit") {
    ASSERT_TRUE(ran_);
    EXPECT_EQ(last_.ExitCode, std::stoi(word(0)));
  } else if (step.Directive == "stdout") {
    ASSERT_TRUE(ran_);
    // After baler the banner is expected without being in the block; stdout-all compares against
    // the block alone. Placeholders are filled in after the escapes, so braces in the folder's
    // path are not read as escapes.
    EXPECT_EQ(last_.Out, (lastIsBaler_ ? kExpectedBanner : "") + Placed(OutputBlock(step.Block)));
  } else if (step.Directive == "stdout-all") {
    ASSERT_TRUE(ran_);
    EXPECT_EQ(last_.Out, Placed(OutputBlock(step.Block)));
  } else if (step.Directive == "stdout-same") {
    ASSERT_TRUE(ran_);
    EXPECT_EQ(last_.Out, dir_.Read(word(0))) << "standard output and " << word(0);
  } else if (step.Directive == "stderr") {
    ASSERT_TRUE(ran_);
    EXPECT_EQ(last_.Err, Placed(OutputBlock(step.Block)));
    // Set even when the comparison failed, so EndRun does not report the same output twice.
    errChecked_ = true;
  } else if (step.Directive == "remove") {
    EXPECT_TRUE(std::filesystem::remove(dir_.PathOf(word(0)))) << word(0);
  } else if (step.Directive == "absent") {
    EXPECT_FALSE(dir_.Exists(word(0))) << word(0);
  } else if (step.Directive == "files") {
    EXPECT_EQ(TreeOf(dir_.PathOf(word(0))), step.Block) << word(0);
  } else if (step.Directive == "same") {
    EXPECT_EQ(dir_.Read(word(0)), dir_.Read(word(1))) << word(0) << " and " << word(1);
  } else if (step.Directive == "size") {
    EXPECT_EQ(dir_.Read(word(0)).size(), std::stoul(word(1))) << word(0);
  } else if (step.Directive == "bytes") {
    const std::string expected = HexBytes(step.Block);
    // Compares only as many bytes as the block gives: offset 6 with 12 bytes covers the first
    // index row. A file that ends early yields a shorter string and fails; an offset past its end
    // throws.
    EXPECT_EQ(dir_.Read(word(0)).substr(std::stoul(word(1)), expected.size()), expected);
  } else if (step.Directive == "index") {
    ParsedBale bale;
    // Fatal, because after an error the index may hold only the rows read before it.
    ASSERT_EQ(ParseBale(dir_.Read(word(0)), bale), "");
    EXPECT_EQ(bale.Index, IndexRows(step.Block));
  } else if (step.Directive == "data") {
    std::vector<std::string> sources;
    // Sources are named in data order, and one named twice counts twice.
    for (std::size_t i = 1; i < w.size(); ++i) sources.push_back(dir_.Read(w[i]));
    EXPECT_EQ(CheckBale(dir_.Read(word(0)), sources), "");
  } else {
    FAIL() << "unknown directive " << step.Directive;
  }
}

TEST_P(CaseTest, Run) {
  const Case& c = GetParam();
  for (const CaseStep& step : c.Steps) {
    SCOPED_TRACE(c.File + ":" + std::to_string(step.Line) + ": " + step.Directive);
    Step(step);
    // Failed EXPECT checks let the case go on, so one run can show several. Returning here also
    // passes over the closing checks, which a skipped case could not meet.
    if (HasFatalFailure() || IsSkipped()) return;
  }
  ASSERT_TRUE(ran_) << "the case runs nothing";
  EndRun();
  for (const auto& [name, contents] : kept_) EXPECT_EQ(dir_.Read(name), contents) << name << " was changed";
}

// GoogleTest takes only letters, digits and underscores here: "pack/two files" becomes
// "pack_two_files". Names must stay unique, so two cases may not differ in punctuation alone.
std::string CaseName(const ::testing::TestParamInfo<Case>& info) {
  std::string name = info.param.Name;
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

// The case files are parsed before the first test runs, so a malformed line affects more than its
// own case.
INSTANTIATE_TEST_SUITE_P(Cases, CaseTest, ::testing::ValuesIn(AllCases()), CaseName);

}  // namespace
}  // namespace baler::testing
