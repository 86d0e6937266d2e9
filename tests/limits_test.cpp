// The built baler under the limits a user or a parent process may set
// (processes, descriptors, address space) and over names that are deep or
// many: whatever the helpers meet, every run ends as the one-at-a-time run
// (no reader, nothing opened ahead) ends without any limit, to the byte:
// the bale file, standard output, standard error and the exit code.
#include <gtest/gtest.h>

#ifdef _WIN32

TEST(LimitsTest, PosixOnly) { GTEST_SKIP() << "posix-only: the limits are set with prlimit and setpriv"; }

#else

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "dosfs/host_disk.h"
#include "dosfs/sanitized.h"
#include "driver/driver.h"
#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

constexpr const char* kPrlimit = "/usr/bin/prlimit";
constexpr const char* kSetpriv = "/usr/bin/setpriv";

// The trees the runs pack, each with its control file "list.txt".
enum class Tree {
  Folders,    // 1,000 files in 20 folders
  ManySmall,  // 16,000 files in 1,000 folders
  DeepName,   // 50 files, the first named through 580 "sub/../" steps
  Spellings,  // one file named 16,383 times, each time spelled otherwise
  Large,      // 6 files of 9 MiB and more: copied at offsets where the room is set aside
  // 2,000 of 6,000 files in one folder, named in another case: on ext4 the
  // folder is listed in parts by the workers
  BigFolder,
};

void Make(const TempDir& dir, Tree tree) {
  std::string list;
  switch (tree) {
    case Tree::Folders:
    case Tree::ManySmall: {
      const int folders = tree == Tree::Folders ? 20 : 1000;
      const int files = tree == Tree::Folders ? 50 : 16;
      for (int d = 0; d < folders; ++d) {
        for (int f = 0; f < files; ++f) {
          const std::string name = "d" + std::to_string(d) + "/f" + std::to_string(f) + ".dat";
          dir.WritePattern(name, static_cast<std::size_t>(d) * 7 + static_cast<std::size_t>(f) * 13 + 1);
          list += name + "\n";
        }
      }
      break;
    }
    case Tree::DeepName: {
      dir.Write("sub/in.dat", "in sub");
      for (int f = 1; f <= 50; ++f)
        dir.WritePattern("f" + std::to_string(f) + ".dat", static_cast<std::size_t>(f) * 31);
      // 1,160 components in 4,066 bytes: as deep as a name may be (at most
      // 4,096 bytes) with a folder of three letters.
      for (int step = 0; step < 580; ++step) list += "sub/../";
      list += "f1.dat\n";
      for (int f = 2; f <= 50; ++f) list += "F" + std::to_string(f) + ".DAT\n";
      break;
    }
    case Tree::Large:
      for (int f = 0; f < 6; ++f) {
        const std::string name = "big" + std::to_string(f) + ".dat";
        dir.WritePattern(name, (std::size_t{9} << 20) + static_cast<std::size_t>(f) * 4097);
        list += name + "\n";
      }
      break;
    case Tree::BigFolder:
      for (int f = 0; f < 6000; ++f) {
        char name[32];
        std::snprintf(name, sizeof name, "big/Entry%05d.dat", f);
        dir.WritePattern(name, static_cast<std::size_t>(f % 50 + 1));
        if (f % 3 == 0) list += std::string("BIG\\ENTRY") + std::string(name + 9, 5) + ".DAT\n";
      }
      break;
    case Tree::Spellings: {
      dir.WritePattern("d/spelled.dat", 4000);
      // 1,024 spellings of the case of its ten letters, in 16 ways to its
      // folder.
      const char* const ways[] = {"d/",      "D/",         "./d/", ".\\D\\", "d/./",     "D\\.\\", "d//",      "D\\\\",
                                  "d/../d/", "D\\..\\D\\", "./D/", ".\\d\\", "d/.\\.//", "././d/", "D/../d\\", "d\\"};
      const std::string letters = "spelleddat";
      int named = 0;
      for (const char* way : ways) {
        for (int bits = 0; bits < 1024 && named < 16383; ++bits, ++named) {
          std::string name = "spelled.dat";
          for (std::size_t i = 0, letter = 0; i < name.size(); ++i) {
            if (name[i] == '.') continue;
            if ((bits >> letter++) & 1) name[i] = static_cast<char>(name[i] - 'a' + 'A');
          }
          list += std::string(way) + name + "\n";
        }
      }
      break;
    }
  }
  dir.Write("list.txt", list);
}

struct Outcome {
  int ExitCode = -1;
  std::string Out;
  std::string Err;
  std::string Bale;  // "<none>" where no bale file was written
};

// The one-at-a-time run of baler with `args`, in this process, in `dir`.
Outcome Reference(const TempDir& dir, const std::vector<std::string>& args) {
  Outcome outcome;
  {
    const CurrentDirectory here(dir.Path());
    HostDisk disk;
    std::ostringstream out;
    std::ostringstream err;
    std::vector<std::string> words = {"baler"};
    words.insert(words.end(), args.begin(), args.end());
    outcome.ExitCode = RunProgram(words, disk, out, err, 0);
    outcome.Out = out.str();
    outcome.Err = err.str();
  }
  outcome.Bale = dir.Exists("out.bal") ? dir.Read("out.bal") : "<none>";
  unlink(dir.PathOf("out.bal").c_str());
  return outcome;
}

// `command` (a program and its words) run in `dir` with `inherited` more
// descriptors open than the standard three, its outputs into files of
// `scratch`.
Outcome Started(const TempDir& dir, const TempDir& scratch, const std::vector<std::string>& command, int inherited) {
  std::vector<char*> argv;
  argv.reserve(command.size() + 1);
  for (const std::string& word : command) argv.push_back(const_cast<char*>(word.c_str()));
  argv.push_back(nullptr);
  const std::string outPath = scratch.PathOf("out");
  const std::string errPath = scratch.PathOf("err");
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int in = open("/dev/null", O_RDONLY);
    if (out < 0 || err < 0 || in < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(126);
    for (int fd = 3; fd < 1024; ++fd) close(fd);
    for (int fd = 3; fd < 3 + inherited; ++fd) {
      if (open("/dev/null", O_RDONLY) != fd) _exit(126);  // inherited: no O_CLOEXEC
    }
    if (chdir(dir.Path().c_str()) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  Outcome outcome;
  outcome.ExitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  outcome.Out = scratch.Read("out");
  outcome.Err = scratch.Read("err");
  outcome.Bale = dir.Exists("out.bal") ? dir.Read("out.bal") : "<none>";
  return outcome;
}

struct LimitCase {
  const char* What;
  Tree Packed;
  std::vector<std::string> Limits;  // prlimit's words; none: no prlimit
  int Inherited;                    // descriptors open beyond the standard three
  bool AsNobody;                    // as a user other than root (setpriv)
  bool Quiet;                       // -q: the listing of 16,000 rows left out
};

void PrintTo(const LimitCase& c, std::ostream* os) { *os << c.What; }

class LimitsTest : public ::testing::TestWithParam<LimitCase> {};

TEST_P(LimitsTest, EveryRunEndsAsTheOneAtATimeRun) {
  const LimitCase& c = GetParam();
  if (!c.Limits.empty() && access(kPrlimit, X_OK) != 0) GTEST_SKIP() << kPrlimit << " is not there to set limits";
  if (c.AsNobody && (geteuid() != 0 || access(kSetpriv, X_OK) != 0)) {
    GTEST_SKIP() << "needs root and " << kSetpriv << ", to run as another user (a limit on processes binds no root)";
  }
  for (const std::string& limit : c.Limits) {
    if (kSanitized && limit.rfind("--as=", 0) == 0) {
      GTEST_SKIP() << "a sanitizer's shadow memory takes more address space than the limit";
    }
    if (kSanitized && limit.rfind("--nproc=", 0) == 0) {
      GTEST_SKIP() << "a sanitizer starts threads of its own (LeakSanitizer's at exit), which the limit refuses";
    }
    // UndefinedBehaviorSanitizer's check of a dynamic type opens a pipe to
    // test that memory can be read: with no descriptor left, it reports an
    // invalid vptr ("memory cannot be printed") and ends the run.
    if (kSanitized && limit.rfind("--nofile=", 0) == 0 && std::stoi(limit.substr(9)) - 3 - c.Inherited < 4) {
      GTEST_SKIP()
          << "a sanitizer's check of a dynamic type needs descriptors of its own, which the limit leaves none for";
    }
  }
  TempDir dir;
  TempDir scratch;
  Make(dir, c.Packed);
  // Another user passes through the folders, reads the sources and writes
  // the bale file.
  chmod(dir.Path().c_str(), 0777);
  std::vector<std::string> args;
  if (c.Quiet) args.push_back("-q");
  args.insert(args.end(), {"list.txt", "out.bal"});
  const Outcome reference = Reference(dir, args);

  std::vector<std::string> command;
  if (c.AsNobody) command = {kSetpriv, "--reuid=65534", "--regid=65534", "--clear-groups"};
  if (!c.Limits.empty()) {
    command.push_back(kPrlimit);
    command.insert(command.end(), c.Limits.begin(), c.Limits.end());
  }
  command.push_back(BALER_PROGRAM);
  command.insert(command.end(), args.begin(), args.end());
  const Outcome limited = Started(dir, scratch, command, c.Inherited);

  EXPECT_EQ(limited.ExitCode, reference.ExitCode);
  EXPECT_EQ(limited.Out, reference.Out);
  EXPECT_EQ(limited.Err, reference.Err);
  EXPECT_TRUE(limited.Bale == reference.Bale)
      << "the bale files differ: " << limited.Bale.size() << " bytes against " << reference.Bale.size();
  EXPECT_NE(reference.Bale, "<none>");  // the reference packs every tree
}

INSTANTIATE_TEST_SUITE_P(Limits, LimitsTest,
                         ::testing::Values(
                             // No thread beyond the first few can start: the walk of the deep
                             // name and the opens ahead are the caller's.
                             LimitCase{"nproc_3", Tree::DeepName, {"--nproc=3"}, 0, true, false},
                             LimitCase{"nproc_6", Tree::DeepName, {"--nproc=6"}, 0, true, false},
                             LimitCase{"nproc_12", Tree::DeepName, {"--nproc=12"}, 0, true, false},
                             LimitCase{"nproc_3_many_folders", Tree::Folders, {"--nproc=3"}, 0, true, false},
                             // The workers of the copy at offsets that cannot start leave their
                             // runs of sources to those running.
                             LimitCase{"nproc_3_large_sources", Tree::Large, {"--nproc=3"}, 0, true, false},
                             LimitCase{"nproc_5_large_sources", Tree::Large, {"--nproc=5"}, 0, true, false},
                             // The parts of a large folder whose helpers cannot start are the
                             // caller's, one after the other.
                             LimitCase{"nproc_3_big_folder", Tree::BigFolder, {"--nproc=3"}, 0, true, true},
                             // Descriptors the process inherited are no descriptors the sources
                             // kept open may take.
                             LimitCase{"inherited_20_of_40", Tree::Folders, {"--nofile=40"}, 20, false, false},
                             LimitCase{"inherited_30_of_40", Tree::Folders, {"--nofile=40"}, 30, false, false},
                             LimitCase{"inherited_40_of_80", Tree::Folders, {"--nofile=80"}, 40, false, false},
                             LimitCase{"inherited_70_of_200", Tree::Folders, {"--nofile=200"}, 70, false, false},
                             LimitCase{"inherited_100_of_120", Tree::Folders, {"--nofile=120"}, 100, false, false},
                             LimitCase{"inherited_120_of_200", Tree::Folders, {"--nofile=200"}, 120, false, false},
                             // Parts of a large folder that find no descriptor (at 34 of 40, a
                             // part's open meets EMFILE): the folder is listed whole, or by its
                             // first lookup, never taken as one that cannot be listed.
                             LimitCase{"inherited_32_of_40_big", Tree::BigFolder, {"--nofile=40"}, 32, false, true},
                             LimitCase{"inherited_34_of_40_big", Tree::BigFolder, {"--nofile=40"}, 34, false, true},
                             // The helpers' stacks fit a small address space.
                             LimitCase{"address_space_64_mib", Tree::ManySmall, {"--as=67108864"}, 0, false, true},
                             LimitCase{"address_space_80_mib", Tree::ManySmall, {"--as=83886080"}, 0, false, true},
                             LimitCase{"address_space_100_mib", Tree::ManySmall, {"--as=104857600"}, 0, false, true},
                             // Names deep or many, with no limit.
                             LimitCase{"a_name_of_580_steps_back", Tree::DeepName, {}, 0, false, false},
                             LimitCase{"one_file_named_16383_times", Tree::Spellings, {}, 0, false, true}),
                         [](const ::testing::TestParamInfo<LimitCase>& info) { return std::string(info.param.What); });

}  // namespace
}  // namespace baler::testing

#endif  // _WIN32
