// unbale against bale files that baler wrote, where the case files cannot
// say it: a generated tree, a disk that fills up, and listings for scripts
// parsed back. The rest of unbale's end-to-end cases are tests/cases/unbale*.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>
#ifndef _WIN32
#include <sys/mount.h>
#include <sys/wait.h>
#endif

#include <csignal>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "balefile/bale_reader.h"
#include "balefile/reader.h"
#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

// Runs in the test's own folder, so the arguments can be relative and messages name files the same
// way on each run, as in "cannot write disk/BIG.DAT".
ProgramResult Unbale(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgramIn(dir.Path(), UNBALE_PROGRAM, args);
}

ProgramResult Baler(const TempDir& dir, const std::vector<std::string>& args) {
  return RunProgramIn(dir.Path(), BALER_PROGRAM, args);
}

TEST(UnbaleTest, RoundTripOfAGeneratedTree) {
  TempDir dir;
  std::string list;
  std::vector<std::string> names;
  for (int i = 0; i < 300; ++i) {
    const std::string path = "tree/d" + std::to_string(i % 7) + "/Sub/file" + std::to_string(i) + ".dat";
    // The sizes are all different, so a file extracted under another's name shows up: i = 0 gives
    // an empty file, i = 1 gives 7919 bytes, i = 2 gives 15838 % 9000 = 6838.
    dir.WritePattern(path, static_cast<std::size_t>((i * 7919) % 9000));
    names.push_back(path);
    // The list spells each path in upper case, with backslashes and CRLF, unlike the file on disk:
    // baler has to find tree/d0/Sub/file0.dat from TREE\D0\SUB\FILE0.DAT.
    list += "TREE\\D" + std::to_string(i % 7) + "\\SUB\\FILE" + std::to_string(i) + ".DAT\r\n";
  }
  // Lower case, slashes and a bare LF this time, yet it has to give the same ID as
  // TREE\D0\SUB\FILE0.DAT.
  list += "tree/d0/sub/file0.dat\n";  // a name twice
  dir.Write("list.txt", list);
  ASSERT_EQ(Baler(dir, {"list.txt", "tree.bal", "-q", "-s"}).ExitCode, 0);
  const ProgramResult verify = Unbale(dir, {"verify", "tree.bal", "-n", "list.txt", "-s"});
  EXPECT_EQ(verify.ExitCode, 0) << verify.Err;
  EXPECT_EQ(verify.Err, "");  // a file named twice shares its ID with no other file
  const ProgramResult extract = Unbale(dir, {"extract", "tree.bal", "-d", "out", "-n", "list.txt", "-s"});
  ASSERT_EQ(extract.ExitCode, 0) << extract.Err;
  EXPECT_EQ(extract.Err, "");
  for (int i = 0; i < 300; ++i) {
    const std::string rebuilt = "out/TREE/D" + std::to_string(i % 7) + "/SUB/FILE" + std::to_string(i) + ".DAT";
    EXPECT_EQ(dir.Read(rebuilt), dir.Read(names[i])) << names[i];
  }
  // The name given twice is last in the control file, so first in data
  // order: it takes the rebuilt path, and the first name's entry (last in
  // data order, same bytes) goes under its ID.
  const std::vector<std::string> top = dir.List("out");
  ASSERT_EQ(top.size(), 2u);
  EXPECT_EQ(top[1], "TREE");
  // An ID name is 8 hex digits and ".BIN", 12 characters; a hex digit sorts before the T of TREE,
  // hence its place at index 0.
  EXPECT_EQ(top[0].size(), 12u);
  EXPECT_EQ(top[0].substr(8), ".BIN");
  EXPECT_EQ(dir.Read("out/" + top[0]), dir.Read(names[0]));
  // The last 13 characters are that 12-character name and its newline: the entry is last in data
  // order, so extract reports it last.
  EXPECT_EQ(extract.Out.substr(extract.Out.size() - 13), top[0] + "\n");
}

// Every file under `root` (relative to `base`, '/'-separated) with its
// bytes, as `find root -type f` and `diff -r` see them.
std::map<std::string, std::string> FilesUnder(const TempDir& dir, const std::string& base, const std::string& root) {
  // Keys are relative to `base`, so trees under different bases compare equal: out/tree/x under
  // base "out" and tree/x under base "." both get the key "tree/x". The map also keeps them
  // sorted, whatever order the directory is walked in.
  std::map<std::string, std::string> files;
  const std::filesystem::path top(dir.PathOf(base));
  for (const auto& entry : std::filesystem::recursive_directory_iterator(top / root)) {
    // Folders are passed over, so an empty folder makes no difference to a comparison.
    if (!entry.is_regular_file()) continue;
    const std::filesystem::path relative = entry.path().lexically_relative(top);
    // Read takes a path relative to the temporary folder, so `base` goes back in front of the key.
    files[relative.generic_string()] = dir.Read((std::filesystem::path(base) / relative).generic_string());
  }
  return files;
}

// find tree -type f > list.txt; baler -q list.txt t.bal; unbale extract t.bal
// -n list.txt --as-listed -d out: out/tree is the tree again, file for
// file, though short names repeat in other folders (one ID for several
// files) and a file is listed twice.
// A bale file's count is read as it stands (16 bits, never negative) and is
// sound from 1 to 16,383: verify, list, the reader (copying and mapped) and
// its C interface say the same of every such file. Tiled files of one byte
// per entry, otherwise consistent.
TEST(UnbaleTest, EveryReaderAgreesWithVerifyOnTheCount) {
  TempDir dir;
  const auto tiled = [](uint32_t count, uint32_t entries) {
    std::string bytes;
    const auto put = [&](uint32_t value, int width) {
      for (int i = 0; i < width; ++i) bytes += static_cast<char>(value >> (8 * i));
    };
    put(count, 2);
    put(entries, 4);
    for (uint32_t k = 0; k < entries; ++k) {
      put(k, 4);
      put(k, 4);
      put(1, 4);
    }
    return bytes + std::string(entries, 'x');
  };
  const struct {
    uint32_t Count;
    uint32_t Entries;
    std::string Refusal;  // empty: sound
  } cases[] = {
      {16383, 16383, ""},
      {16384, 16384, "entry count 16384 is above 16383"},
      {40000, 40000, "entry count 40000 is above 16383"},
      {65535, 1, "entry count 65535 is above 16383"},
      {0, 1, "entry count 0 is below 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("count " + std::to_string(c.Count));
    const std::string name = "c" + std::to_string(c.Count) + ".bal";
    dir.Write(name, tiled(c.Count, c.Entries));
    const ProgramResult verify = Unbale(dir, {"verify", name});
    const ProgramResult list = Unbale(dir, {"list", name});
    const std::string path = dir.PathOf(name);
    std::vector<std::string> readers;  // what each reader says: its refusal, or "" for none
    for (const auto open : {&BaleReader::Open, &BaleReader::Map}) {
      try {
        EXPECT_EQ(open(path).Count(), static_cast<int>(c.Count));
        readers.push_back("");
      } catch (const BaleFileError& error) {
        EXPECT_EQ(error.Kind(), BaleErrorKind::Damaged);
        readers.push_back(error.what());
      }
    }
    for (const auto open : {&baler_open, &baler_open_mapped}) {
      baler_reader* reader = nullptr;
      const baler_status status = open(path.c_str(), &reader);
      EXPECT_EQ(status, c.Refusal.empty() ? BALER_OK : BALER_ERROR_DAMAGED);
      if (status == BALER_OK) {
        EXPECT_EQ(baler_entry_count(reader), c.Count);
      }
      readers.push_back(status == BALER_OK ? "" : baler_last_error());
      baler_close(reader);
    }
    const std::string refusal = c.Refusal.empty() ? "" : path + ": " + c.Refusal;
    EXPECT_EQ(readers, std::vector<std::string>(4, refusal));
    if (c.Refusal.empty()) {
      EXPECT_EQ(verify.ExitCode, 0) << verify.Err;
      EXPECT_EQ(verify.Out, name + ": 16,383 entries, 16383 bytes of data: sound\n");
      EXPECT_EQ(list.ExitCode, 0) << list.Err;
    } else {
      for (const ProgramResult* run : {&verify, &list}) {
        EXPECT_EQ(run->ExitCode, 1);
        EXPECT_EQ(run->Out, "");
        EXPECT_EQ(run->Err, "unbale: " + name + ": " + c.Refusal + "\n");
      }
    }
  }
}

// find tree -type f > list.txt; baler -q list.txt t.bal; unbale extract t.bal
// -n list.txt --as-listed -d out: out/tree is the tree again, file for
// file, though short names repeat in other folders (one ID for several
// files) and a file is listed twice.
TEST(UnbaleTest, AsListedRoundTripOfAGeneratedTree) {
  TempDir dir;
  const std::vector<std::string> folders = {"tree", "tree/Src", "tree/Src/Deep/Er/Still_Deeper/Folder", "tree/docs",
                                            "tree/MixedCase.Folder.Name/inner"};
  const std::vector<std::string> leaves = {
      "Main.CPP", "readme", "A-Very_Long.File.Name.with.Dots.txt", "UPPER.TXT", "lower.txt", "Makefile", "x"};
  std::size_t made = 0;
  for (std::size_t f = 0; f < folders.size(); ++f) {
    for (std::size_t l = 0; l < leaves.size(); ++l) {
      // This drops 12 of the 35 pairs and leaves 23 files. Names still repeat: readme is in both
      // tree/Src and tree/docs.
      if ((f + l) % 3 == 0) continue;  // not every name in every folder
      // Each step in f moves the size by 977 modulo 3000, so files of the same short name differ
      // in size from folder to folder, and a mix-up among files that share an ID is noticed. None
      // of these sizes is 0; the empty file is made on its own below.
      dir.WritePattern(folders[f] + "/" + leaves[l], (f * 977 + l * 131) % 3000);
      ++made;
    }
  }
  dir.Write("tree/docs/Empty.dat", "");
  std::string list;
  for (const auto& [name, bytes] : FilesUnder(dir, ".", "tree")) list += name + "\n";
  list += "tree/docs/Empty.dat\n";  // a name twice
  dir.Write("list.txt", list);
  // Without -s the folders do not count towards the ID, which is what makes several files share
  // one.
  ASSERT_EQ(Baler(dir, {"-q", "list.txt", "t.bal"}).ExitCode, 0);
  const ProgramResult extract = Unbale(dir, {"extract", "t.bal", "-n", "list.txt", "--as-listed", "-d", "out", "-q"});
  ASSERT_EQ(extract.ExitCode, 0) << extract.Err;
  EXPECT_EQ(extract.Err, "");
  const std::map<std::string, std::string> tree = FilesUnder(dir, ".", "tree");
  // The 23 generated files and Empty.dat. Checking the count first keeps the next comparison from
  // passing on two empty maps.
  EXPECT_EQ(tree.size(), made + 1);
  EXPECT_EQ(FilesUnder(dir, "out", "tree"), tree);
  // Nothing beside the tree: the file listed twice must not leave a second copy under its ID, as
  // it does without --as-listed.
  EXPECT_EQ(dir.List("out"), std::vector<std::string>{"tree"});
}

#ifndef _WIN32
// Unmounts the file system mounted at `path` when it goes.
class Mount {
 public:
  // Mounts a tmpfs on a folder it creates. A failure of either step, such as a missing privilege
  // to mount, is not an error here: it leaves Mounted() false for the caller to ask.
  Mount(const std::string& path, const char* options) : path_(path) {
    mounted_ = mkdir(path.c_str(), 0755) == 0 && mount("tmpfs", path.c_str(), "tmpfs", 0, options) == 0;
  }
  ~Mount() {
    if (mounted_) umount(path_.c_str());
  }
  // A copy would unmount the same path a second time.
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool Mounted() const { return mounted_; }

 private:
  std::string path_;
  bool mounted_ = false;
};

TEST(UnbaleTest, AFullDiskLeavesNoPartOfAFileUnderAnyName) {
  TempDir dir;
  dir.WritePattern("BIG.DAT", 200000);
  dir.WritePattern("SMALL.DAT", 1000);
  dir.Write("list.txt", "BIG.DAT SMALL.DAT");  // SMALL.DAT first in data order
  ASSERT_EQ(Baler(dir, {"-q", "list.txt", "out.bal"}).ExitCode, 0);
  const Mount disk(dir.PathOf("disk"), "size=64k");
  if (!disk.Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";

  const ProgramResult full = Unbale(dir, {"extract", "out.bal", "-d", "disk", "-n", "list.txt"});
  EXPECT_EQ(full.ExitCode, 1);
  EXPECT_EQ(full.Err, "unbale: cannot write disk/BIG.DAT: No space left on device\n");
  EXPECT_EQ(full.Out, "1000     [B38D9239] SMALL.DAT\n");
  EXPECT_EQ(dir.List("disk"), std::vector<std::string>{"SMALL.DAT"});
  EXPECT_EQ(dir.Read("disk/SMALL.DAT"), dir.Read("SMALL.DAT"));

  // What was written whole stays whole; the next run finds only it.
  const ProgramResult again = Unbale(dir, {"extract", "out.bal", "-d", "disk", "-n", "list.txt", "-k"});
  EXPECT_EQ(again.ExitCode, 1);
  EXPECT_EQ(again.Err,
            "unbale: note: 'disk/SMALL.DAT' exists: kept (-k)\n"
            "unbale: cannot write disk/BIG.DAT: No space left on device\n");
  EXPECT_EQ(again.Out, "");
  EXPECT_EQ(dir.List("disk"), std::vector<std::string>{"SMALL.DAT"});
  // Replacing a file on a full disk keeps the old one.
  const ProgramResult forced = Unbale(dir, {"extract", "out.bal", "-d", "disk", "-n", "list.txt", "-f"});
  EXPECT_EQ(forced.ExitCode, 1);
  EXPECT_EQ(dir.List("disk"), std::vector<std::string>{"SMALL.DAT"});
  EXPECT_EQ(dir.Read("disk/SMALL.DAT"), dir.Read("SMALL.DAT"));
}

// A signal that ends extract part-way removes the temporary file it was
// writing, and leaves no name behind.
TEST(UnbaleTest, ASignalPartWayLeavesNothing) {
  TempDir dir;
  dir.Write("BIG.DAT", "");
  ASSERT_EQ(truncate(dir.PathOf("BIG.DAT").c_str(), 256LL << 20), 0);
  dir.Write("list.txt", "BIG.DAT");
  ASSERT_EQ(Baler(dir, {"-q", "list.txt", "out.bal"}).ExitCode, 0);
  ASSERT_EQ(mkdir(dir.PathOf("out").c_str(), 0755), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (chdir(dir.Path().c_str()) != 0) _exit(127);
    execl(UNBALE_PROGRAM, "unbale", "extract", "out.bal", "-d", "out", "-n", "list.txt", static_cast<char*>(nullptr));
    _exit(127);
  }
  // Once the temporary file is there, the copy is under way.
  bool seen = false;
  for (int i = 0; i < 20000 && !seen; ++i) {
    seen = !dir.List("out").empty();
    if (!seen) usleep(100);
  }
  kill(pid, SIGTERM);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(seen);
  if (WIFEXITED(status)) GTEST_SKIP() << "the extract ended before the signal came";
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM);
  EXPECT_EQ(dir.List("out"), std::vector<std::string>{});
}

// With too few descriptors to look at or make the folders on a target's
// way, extract says so (not that a folder on the way is not one) and
// writes nothing, whether the look before the first byte or the making of
// the folder runs out.
TEST(UnbaleTest, TooFewDescriptorsAreTheReasonGiven) {
  if (access("/usr/bin/prlimit", X_OK) != 0) GTEST_SKIP() << "prlimit is not installed";
#if defined(__SANITIZE_ADDRESS__)
  // UBSan's check of a vtable (built in with ASan here) takes a descriptor
  // and reports a false fault when none is free: checked in the other
  // builds.
  GTEST_SKIP() << "the sanitizer itself needs the descriptors this test takes away";
#endif
  TempDir dir;
  dir.WritePattern("t/u/a.dat", 10);
  dir.Write("list.txt", "t/u/a.dat");
  ASSERT_EQ(Baler(dir, {"-q", "list.txt", "out.bal"}).ExitCode, 0);
  ASSERT_EQ(mkdir(dir.PathOf("out").c_str(), 0755), 0);
  ASSERT_EQ(mkdir(dir.PathOf("out/t").c_str(), 0755), 0);
  // From a limit too small to open the bale file up to one that lets the run
  // through (what the test's own runner leaves open counts too): every run
  // short of descriptors says so and writes nothing.
  const std::string failure = "unbale: cannot create out/t/u/a.dat: Too many open files\n";
  int atTheTarget = 0;  // runs that ran out at the target, not before it
  bool through = false;
  for (int limit = 3; limit < 32 && !through; ++limit) {
    SCOPED_TRACE(limit);
    const ProgramResult result = RunProgramIn(dir.Path(), "/usr/bin/prlimit",
                                              {"--nofile=" + std::to_string(limit), UNBALE_PROGRAM, "extract",
                                               "out.bal", "-n", "list.txt", "--as-listed", "-d", "out", "-q"});
    through = result.ExitCode == 0;
    if (through) break;
    if (result.ExitCode == 127) continue;  // too few for the loader to start the program
    EXPECT_EQ(result.ExitCode, 1);
    EXPECT_EQ(result.Out, "");
    const std::string reason = ": Too many open files\n";
    ASSERT_GE(result.Err.size(), reason.size()) << result.Err;
    EXPECT_EQ(result.Err.substr(result.Err.size() - reason.size()), reason) << result.Err;
    atTheTarget += result.Err == failure ? 1 : 0;
    EXPECT_EQ(dir.List("out"), std::vector<std::string>{"t"});
    EXPECT_EQ(dir.List("out/t"), std::vector<std::string>{});
  }
  EXPECT_TRUE(through);
  EXPECT_GE(atTheTarget, 1);
  EXPECT_EQ(dir.Read("out/t/u/a.dat"), dir.Read("t/u/a.dat"));
}

#else  // _WIN32

TEST(UnbaleTest, FullDiskAndSignalArePosixOnly) {
  GTEST_SKIP() << "posix-only: a full disk (tmpfs mount) and a signal part-way through extract (fork)";
}

#endif  // _WIN32

// A JSON value, as far as the listing uses JSON.
struct Json {
  std::variant<std::nullptr_t, bool, int64_t, std::string, std::vector<Json>, std::map<std::string, Json>> Value;
  // Looking up a missing key, or a key in something that is no object, throws, so a listing of the
  // wrong shape fails the test instead of reading as some default. The accessors below throw in
  // the same way on a value of another type.
  const Json& operator[](const std::string& key) const { return std::get<std::map<std::string, Json>>(Value).at(key); }
  const std::vector<Json>& Items() const { return std::get<std::vector<Json>>(Value); }
  const std::string& Text() const { return std::get<std::string>(Value); }
  int64_t Number() const { return std::get<int64_t>(Value); }
  bool IsNull() const { return std::holds_alternative<std::nullptr_t>(Value); }
  // Lets a test notice keys it did not expect, which looking them up by name would not show.
  std::size_t Keys() const { return std::get<std::map<std::string, Json>>(Value).size(); }
};

// A strict reader of JSON text (RFC 8259; integers only): throws
// std::runtime_error on anything else, trailing bytes included.
class JsonReader {
 public:
  // Reads one value, then allows only blanks up to the end of the text. The result owns its
  // strings, so it may outlive `text`.
  static Json Parse(const std::string& text) {
    JsonReader reader(text);
    Json value = reader.Value();
    reader.Blanks();
    if (reader.at_ != text.size()) throw std::runtime_error("bytes after the value");
    return value;
  }

 private:
  explicit JsonReader(const std::string& text) : text_(text) {}

  // The four blanks JSON allows, and no others; isspace would also take a vertical tab and a form
  // feed.
  void Blanks() {
    while (at_ < text_.size() &&
           (text_[at_] == ' ' || text_[at_] == '\t' || text_[at_] == '\n' || text_[at_] == '\r')) {
      ++at_;
    }
  }
  // Skips blanks and leaves at_ on the character it returns, so a caller can step over it with
  // ++at_. It throws at the end of the text, so callers need no check of their own.
  char Peek() {
    Blanks();
    if (at_ >= text_.size()) throw std::runtime_error("unexpected end");
    return text_[at_];
  }
  void Expect(char c) {
    if (Peek() != c) throw std::runtime_error(std::string("expected ") + c + " at " + std::to_string(at_));
    ++at_;
  }
  // Skips no blanks first, which String relies on for the second half of a surrogate pair. What
  // follows the word is left to the caller: in "nullx" the x is refused as trailing bytes.
  void Word(const std::string& word) {
    if (text_.compare(at_, word.size(), word) != 0) throw std::runtime_error("bad word at " + std::to_string(at_));
    at_ += word.size();
  }

  // Recursive descent: the first character that is not blank picks the kind of value, and objects
  // and arrays call back here for their members. On return at_ is just past the value.
  Json Value() {
    const char c = Peek();
    if (c == '{') {
      ++at_;
      std::map<std::string, Json> object;
      // The empty object is settled here, so the loop can demand a key after each comma; that is
      // how {"a":1,} is refused.
      if (Peek() == '}') {
        ++at_;
        return {object};
      }
      // The loop goes on as long as a comma follows. The ++at_ in its condition steps over that
      // comma, and its result is never 0, so it does not affect the outcome.
      do {
        if (Peek() != '"') throw std::runtime_error("expected a key");
        std::string key = String();
        Expect(':');
        // emplace does not overwrite, so a key given twice is reported instead of hiding one of
        // the values.
        if (!object.emplace(key, Value()).second) throw std::runtime_error("key twice: " + key);
      } while (Peek() == ',' && ++at_ != 0);
      Expect('}');
      return {object};
    }
    if (c == '[') {
      ++at_;
      std::vector<Json> array;
      if (Peek() == ']') {
        ++at_;
        return {array};
      }
      // As in objects, a comma must be followed by a value: in [1,] the ] reaches the number
      // branch and is refused there for having no digits.
      do array.push_back(Value());
      while (Peek() == ',' && ++at_ != 0);
      Expect(']');
      return {array};
    }
    if (c == '"') return {String()};
    // The comma operator runs Word first, which throws on a mismatch, and then yields the value.
    if (c == 'n') return Word("null"), Json{nullptr};
    if (c == 't') return Word("true"), Json{true};
    if (c == 'f') return Word("false"), Json{false};
    // Anything else has to be an integer. A fraction is not read: 1.5 gives 1 and leaves ".5",
    // which the caller refuses.
    std::size_t end = at_;
    if (end < text_.size() && text_[end] == '-') ++end;
    const std::size_t digits = end;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
    // Refuses a missing digit, as in "-" or "x", and a leading zero: "01" has two digits and
    // starts with 0, while a lone "0" passes.
    if (end == digits || (text_[digits] == '0' && end - digits > 1)) throw std::runtime_error("bad number");
    const int64_t number = std::stoll(text_.substr(at_, end - at_));
    at_ = end;
    return {number};
  }

  unsigned Hex4() {
    if (at_ + 4 > text_.size()) throw std::runtime_error("short \\u escape");
    const unsigned code = static_cast<unsigned>(std::stoul(text_.substr(at_, 4), nullptr, 16));
    at_ += 4;
    return code;
  }

  // Puts 6 bits in each continuation byte and the rest in the lead byte. U+00E9: E9 >> 6 is 3,
  // giving C3, and E9 & 3F is 29, giving A9. U+1F600 takes the last branch and gives F0 9F 98 80.
  // String keeps lone surrogates from getting here.
  static void AppendUtf8(std::string& out, unsigned code) {
    if (code < 0x80) {
      out += static_cast<char>(code);
    } else if (code < 0x800) {
      out += static_cast<char>(0xC0 | code >> 6);
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
      out += static_cast<char>(0xE0 | code >> 12);
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | code >> 18);
      out += static_cast<char>(0x80 | (code >> 12 & 0x3F));
      out += static_cast<char>(0x80 | (code >> 6 & 0x3F));
      out += static_cast<char>(0x80 | (code & 0x3F));
    }
  }

  // Blanks are skipped only before the opening quote. Inside, characters are taken straight from
  // text_ and not through Peek, which would swallow the spaces of the string.
  std::string String() {
    Expect('"');
    std::string out;
    while (true) {
      if (at_ >= text_.size()) throw std::runtime_error("unclosed string");
      // Unsigned, so that bytes from 0x80 up are not negative and taken for control characters
      // below. They are copied as they are, with no check that they form UTF-8.
      const auto c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return out;
      if (c < 0x20) throw std::runtime_error("raw control character in a string");
      if (c != '\\') {
        out += static_cast<char>(c);
        continue;
      }
      if (at_ >= text_.size()) throw std::runtime_error("unclosed escape");
      const char e = text_[at_++];
      // The two strings go together by position and must stay the same length and order: n is at
      // index 5 of the first, a newline at index 5 of the second.
      static const std::string kSimple = "\"\\/bfnrt";
      static const std::string kMeaning = "\"\\/\b\f\n\r\t";
      if (const std::size_t k = kSimple.find(e); k != std::string::npos) {
        out += kMeaning[k];
      } else if (e == 'u') {
        unsigned code = Hex4();
        if (code >= 0xD800 && code < 0xDC00) {
          Word("\\u");
          const unsigned low = Hex4();
          if (low < 0xDC00 || low >= 0xE000) throw std::runtime_error("lone surrogate");
          code = 0x10000 + ((code - 0xD800) << 10) + (low - 0xDC00);
        } else if (code >= 0xDC00 && code < 0xE000) {
          throw std::runtime_error("lone surrogate");
        }
        AppendUtf8(out, code);
      } else {
        throw std::runtime_error("bad escape");
      }
    }
  }

  // A reference, not a copy: the text must outlive the reader, which holds because a reader lives
  // only inside Parse.
  const std::string& text_;
  std::size_t at_ = 0;
};

#ifndef _WIN32
// Every row of tab-separated text, split at its tabs.
std::vector<std::vector<std::string>> TsvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // Starting with one empty field and adding one at each tab keeps empty fields, also at the end
    // of a row: "a\tb\t\t" gives four. Rows for unnamed entries depend on this.
    std::vector<std::string> fields{""};
    for (const char c : line) {
      if (c == '\t') {
        fields.emplace_back();
      } else {
        fields.back() += c;
      }
    }
    rows.push_back(fields);
  }
  return rows;
}

// Listed names with a quote, a backslash (a folder's), a control byte,
// UTF-8 and a byte that is not UTF-8.
class ScriptListing : public ::testing::Test {
 protected:
  ScriptListing() {
    // Takes a copy of each name, since the loop turns its backslash into the host's slash; the
    // list files written below keep the name as given.
    for (std::string name : kNames) {
      for (char& c : name) c = c == '\\' ? '/' : c;
      dir_.WritePattern(name, name.size() * 3);
    }
    dir_.Write("list.txt", kNames[0] + " " + kNames[1] + "\n" + kNames[2] + "\n" + kNames[3] + " " + kNames[4] + "\n");
    EXPECT_EQ(Baler(dir_, {"-q", "list.txt", "out.bal"}).ExitCode, 0);
    // One name less: the listing names by ID and leaves one entry unnamed.
    dir_.Write("some.txt", kNames[0] + " " + kNames[1] + " " + kNames[2] + " " + kNames[3]);
  }
  // No name holds a blank or a tab, because the list files separate names with blanks and the TSV
  // rows are split at tabs. Offsets and sizes in the tests follow from the order and length of
  // these names.
  const std::vector<std::string> kNames = {"q\"uote.txt", "sub\\back.txt", std::string("ctl\x01.txt"),
                                           "caf\xC3\xA9.txt", "raw\xFF.txt"};
  TempDir dir_;
};

TEST_F(ScriptListing, JsonHoldsEveryEntryAndParsesBack) {
  const ProgramResult plain = Unbale(dir_, {"list", "out.bal", "--format=json"});
  ASSERT_EQ(plain.ExitCode, 0) << plain.Err;
  const ProgramResult text = Unbale(dir_, {"list", "out.bal"});
  const Json index = JsonReader::Parse(plain.Out);
  ASSERT_EQ(index.Items().size(), 5u);
  std::string rows;  // the text listing rebuilt from the JSON
  for (const Json& entry : index.Items()) {
    EXPECT_EQ(entry.Keys(), 3u);
    // Without names the listing follows the index, not the data, so the data-order number has to
    // be counted from the offsets. No file is empty, which keeps the offsets distinct.
    long place = 0;  // in data order: the entries before it (no two share an offset here)
    for (const Json& other : index.Items()) place += other["offset"].Number() < entry["offset"].Number() ? 1 : 0;
    char row[64];
    std::snprintf(row, sizeof row, "[%s]  %-10ld  %-10ld  %ld\n", entry["id"].Text().c_str(),
                  static_cast<long>(entry["offset"].Number()), static_cast<long>(entry["size"].Number()), place);
    rows += row;
  }
  EXPECT_EQ(text.Out, "CRC         offset      size        entry\n----------  ----------  ----------  -----\n" + rows);

  const ProgramResult named = Unbale(dir_, {"list", "out.bal", "-n", "list.txt", "--format=json"});
  ASSERT_EQ(named.ExitCode, 0) << named.Err;
  EXPECT_EQ(named.Err, "");
  const Json entries = JsonReader::Parse(named.Out);
  ASSERT_EQ(entries.Items().size(), 5u);
  // Entries lie end to end from 0, each three times its name's length. From the last name to the
  // first the sizes are 24, 27, 24, 36 and 30, so the offsets are 0, 24, 51, 75 and 111.
  int64_t offset = 0;
  for (std::size_t k = 0; k < 5; ++k) {
    const Json& entry = entries.Items()[k];
    const std::string& given = kNames[4 - k];  // data order is the list reversed
    EXPECT_EQ(entry.Keys(), 5u);
    EXPECT_EQ(entry["offset"].Number(), offset);
    EXPECT_EQ(entry["size"].Number(), static_cast<int64_t>(given.size() * 3));
    EXPECT_EQ(entry["id"].Text().size(), 8u);
    offset += entry["size"].Number();
    if (k == 0) {
      // JSON text has to be valid UTF-8, so this name cannot be recovered byte for byte from the
      // JSON; the TSV listing keeps it.
      EXPECT_EQ(entry["name"].Text(), "raw\xEF\xBF\xBD.txt");  // the lone byte as U+FFFD
      EXPECT_EQ(entry["idname"].Text(), "RAW\xEF\xBF\xBD.TXT");
    } else {
      EXPECT_EQ(entry["name"].Text(), given);
    }
    // find works from the name alone, so it confirms that the listing put each name beside the
    // right ID and offset.
    const ProgramResult found = Unbale(dir_, {"find", "out.bal", given});
    EXPECT_NE(found.Out.find("[" + entry["id"].Text() + "]  " + std::to_string(entry["offset"].Number())),
              std::string::npos)
        << given;
  }

  const ProgramResult some = Unbale(dir_, {"list", "out.bal", "-n", "some.txt", "--format=json"});
  ASSERT_EQ(some.ExitCode, 0);
  const Json partly = JsonReader::Parse(some.Out);
  // Entry 0 is the last name of the list, the one some.txt leaves out. Both name keys are still
  // there, but null.
  EXPECT_TRUE(partly.Items()[0]["name"].IsNull());
  EXPECT_TRUE(partly.Items()[0]["idname"].IsNull());
  EXPECT_EQ(partly.Items()[1]["name"].Text(), kNames[3]);
}

TEST_F(ScriptListing, TsvHoldsEveryEntryAndParsesBack) {
  const ProgramResult named = Unbale(dir_, {"list", "out.bal", "-n", "list.txt", "--format=tsv"});
  ASSERT_EQ(named.ExitCode, 0) << named.Err;
  const ProgramResult json = Unbale(dir_, {"list", "out.bal", "-n", "list.txt", "--format=json"});
  const std::vector<std::vector<std::string>> rows = TsvRows(named.Out);
  // One header row and five entries.
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"id", "offset", "size", "idname", "name"}));
  const Json entries = JsonReader::Parse(json.Out);
  for (std::size_t k = 0; k < 5; ++k) {
    const std::vector<std::string>& row = rows[k + 1];
    const Json& entry = entries.Items()[k];
    ASSERT_EQ(row.size(), 5u);
    EXPECT_EQ(row[0], entry["id"].Text());
    EXPECT_EQ(row[1], std::to_string(entry["offset"].Number()));
    EXPECT_EQ(row[2], std::to_string(entry["size"].Number()));
    EXPECT_EQ(row[4], kNames[4 - k]);  // the bytes as they are
  }
  const ProgramResult some = Unbale(dir_, {"list", "out.bal", "-n", "some.txt", "--format=tsv"});
  const std::vector<std::vector<std::string>> partly = TsvRows(some.Out);
  ASSERT_EQ(partly.size(), 6u);
  // An unnamed entry keeps its five columns, the last two empty, where JSON has null.
  EXPECT_EQ(partly[1], (std::vector<std::string>{rows[1][0], rows[1][1], rows[1][2], "", ""}));
}

#else  // _WIN32

TEST(ScriptListing, PosixOnly) {
  GTEST_SKIP() << "posix-only: the names hold '\"', a control byte and a byte that is not UTF-8, which Windows names "
                  "cannot";
}

#endif  // _WIN32

TEST(JsonReaderTest, RefusesWhatIsNotJson) {
  // In turn: an unclosed array, a comma with nothing after it in an array and in an object, a raw
  // control byte, a high surrogate without its low half, a leading zero, bytes after the value,
  // and a missing colon.
  for (const char* bad : {"[", "[1,]", "{\"a\":1,}", "\"a\x01\"", "\"\\ud800\"", "[01]", "[1] x", "{\"a\" 1}"}) {
    EXPECT_THROW(JsonReader::Parse(bad), std::runtime_error) << bad;
  }
  // One accepted text covers blanks around the value, a two-byte character, a surrogate pair that
  // becomes four bytes, and a simple escape.
  EXPECT_EQ(JsonReader::Parse(" [\"\\u00e9\\ud83d\\ude00\\n\", null] ").Items()[0].Text(),
            "\xC3\xA9\xF0\x9F\x98\x80\n");
}

}  // namespace
}  // namespace baler::testing
