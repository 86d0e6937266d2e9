#include "dosfs/temporary_name.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dosfs/process.h"
#include "dosfs/removal_handlers.h"
#include "tests/support/temp_dir.h"

namespace baler {
namespace {

using testing::TempDir;

// ".<last>.<pid>-<n>.tmp" with the n that `name` took.
std::string Expected(const std::string& last, const TemporaryName& name) {
  const std::string before = "." + last + "." + std::to_string(ProcessId()) + "-";
  const std::string& got = name.Name();
  if (got.compare(0, before.size(), before) != 0 || got.size() < before.size() + 5) return "<not " + before + "n.tmp>";
  return before + got.substr(before.size(), got.size() - before.size() - 4) + ".tmp";
}

// The same on both hosts: the name beside the target, the folder as given
// before it, a long last component replaced, and n counting up.
TEST(TemporaryNameTest, NamesBesideTheTargetShortenedAlikeOnEveryHost) {
  const std::string longest(200, 'L');
  const struct {
    std::string Folder;
    std::string Last;
    std::string Kept;  // what stands for Last in the name
  } rows[] = {
      {"", "OUT.BAL", "OUT.BAL"},
      {"game/data/", "out.bal", "out.bal"},
      {"C:\\GAME\\", "OUT.BAL", "OUT.BAL"},
      {"", "caf\xC3\xA9.bal", "caf\xC3\xA9.bal"},
      {"d/", longest, longest},
      {"d/", longest + "X", "baler"},
      {"d/", std::string(1000, 'x'), "baler"},
  };
  for (const auto& row : rows) {
    const TemporaryName name(row.Folder, row.Last);
    EXPECT_EQ(name.Name(), Expected(row.Kept, name)) << row.Last.size() << " bytes: " << row.Last.substr(0, 20);
    EXPECT_EQ(name.Path(), row.Folder + name.Name());
    EXPECT_TRUE(name.Registered());
  }
  const TemporaryName first("", "a");
  const TemporaryName second("", "a");
  EXPECT_NE(first.Name(), second.Name());
}

// The name is registered from its making: a signal's cleanup then removes a
// file made under it, and after Forget (or for a name moved away from) it
// removes nothing.
TEST(TemporaryNameTest, RegisteredFromItsMakingUntilForgotten) {
  const TempDir dir;
  {
    const TemporaryName name(dir.Path() + "/", "OUT.BAL");
    dir.Write(name.Name(), "part");
    RemovePendingFiles();
    EXPECT_FALSE(dir.Exists(name.Name()));
  }
  TemporaryName name(dir.Path() + "/", "OUT.BAL");
  {
    const TemporaryName moved(std::move(name));
    EXPECT_TRUE(moved.Registered());
    EXPECT_FALSE(name.Registered());  // NOLINT(bugprone-use-after-move): the moved-from state is the point
    dir.Write(moved.Name(), "part");
    RemovePendingFiles();
    EXPECT_FALSE(dir.Exists(moved.Name()));
  }
  TemporaryName kept(dir.Path() + "/", "OUT.BAL");
  kept.Forget();
  EXPECT_FALSE(kept.Registered());
  dir.Write(kept.Name(), "part");
  RemovePendingFiles();
  EXPECT_TRUE(dir.Exists(kept.Name()));
}

// Threads making names at once get names of their own, each registered
// (the registry's slots are never shared or lost).
TEST(TemporaryNameTest, ThreadsGetDistinctRegisteredNames) {
  constexpr int kThreads = 8;  // at most one name held per thread: the registry's slots
  constexpr int kEach = 200;
  std::vector<std::vector<std::string>> names(kThreads);
  std::vector<int> unregistered(kThreads, 0);
  std::vector<std::thread> threads;
  threads.reserve(kThreads);
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        const TemporaryName name("", "OUT.BAL");
        names[t].push_back(name.Name());
        if (!name.Registered()) ++unregistered[t];
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  std::set<std::string> all;
  for (int t = 0; t < kThreads; ++t) {
    all.insert(names[t].begin(), names[t].end());
    EXPECT_EQ(unregistered[t], 0) << "thread " << t;
  }
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
}

}  // namespace
}  // namespace baler
