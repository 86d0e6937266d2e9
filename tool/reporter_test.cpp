#include "tool/reporter.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace baler {
namespace {

TEST(ReporterTest, EachKindOfLineHasItsOnePrefixAndOnlyWarningsCount) {
  for (const std::string program : {"baler", "unbale"}) {
    std::ostringstream err;
    Reporter report(program, err);
    EXPECT_EQ(report.Program(), program);
    report.Error("none.bal: cannot open: No such file or directory");
    report.Warning("'A.DAT' and 'B.DAT' share the ID 00000001");
    report.Note("written in place");
    report.Warning("second");
    report.Stream() << "Abnormal program termination\n";
    std::string expected;
    for (const char* line : {": none.bal: cannot open: No such file or directory\n",
                             ": warning: 'A.DAT' and 'B.DAT' share the ID 00000001\n", ": note: written in place\n",
                             ": warning: second\n"}) {
      expected.append(program).append(line);
    }
    EXPECT_EQ(err.str(), expected + "Abnormal program termination\n");
    EXPECT_EQ(report.Warnings(), 2U);
  }
}

TEST(ReporterTest, AFailedErrorStreamNeitherThrowsNorStopsTheCount) {
  std::ostringstream err;
  err.setstate(std::ios::badbit);
  Reporter report("unbale", err);
  report.Warning("lost");
  report.Error("lost too");
  EXPECT_EQ(report.Warnings(), 1U);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace baler
