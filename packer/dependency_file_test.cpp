/*
 * Checks the escaping of single paths and the layout of the whole rule as exact text, without
 * writing a file.
 */
#include "packer/dependency_file.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace baler {
namespace {

TEST(DependencyFileTest, EscapesAsMakeAndNinjaRead) {
  struct Case {
    const char* path;
    const char* word;
  };
  const Case cases[] = {
      {"plain/name.dat", "plain/name.dat"},
      {"my assets/a.txt", "my\\ assets/a.txt"},
      {"tab\there", "tab\\\there"},
      {"cost$5", "cost$$5"},
      {"#1.txt", "\\#1.txt"},
      // Backslashes before a space are doubled, so that they stay
      // backslashes; elsewhere they stand as they are.
      {"a\\ b", "a\\\\\\ b"},
      {"a\\\\ b", "a\\\\\\\\\\ b"},
      {"a\\b", "a\\b"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(MakeEscaped(c.path), c.word) << c.path;
}

TEST(DependencyFileTest, OnePrerequisiteALineAllAbsolute) {
  const std::string relative = (std::filesystem::current_path() / "sub" / "x.bal").lexically_normal().string();
  // The expected path is escaped too, since the current directory may itself hold spaces or other
  // special characters.
  EXPECT_EQ(DependencyRule("sub\\x.bal", {}), MakeEscaped(relative) + ":\n");
#ifndef _WIN32
  EXPECT_EQ(DependencyRule("/out/game.bal", {"/src/list.txt", "/src/my map.dat"}),
            "/out/game.bal: \\\n  /src/list.txt \\\n  /src/my\\ map.dat\n");
  // "." is dropped and "b/.." cancels out, so one file has one spelling in the rule.
  EXPECT_EQ(DependencyRule("/a/./b/../game.bal", {}), "/a/game.bal:\n");
#endif
}

}  // namespace
}  // namespace baler
