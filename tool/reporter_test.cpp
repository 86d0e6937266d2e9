/*
 * Checks the text that Reporter puts on its error stream by giving it a string stream and
 * comparing whole outputs. The cases cover the prefix of each kind of line, the count of warnings,
 * the holding back of lines while a Batch lives, and a stream that has already failed. Expected
 * text is built beside the calls, so a lost, repeated or moved line shows up as a difference.
 */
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
    // Stream() bypasses the prefix and the count, so this line is expected bare and the count
    // stays at 2.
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

TEST(ReporterTest, ABatchHoldsItsLinesInOrderUntilItEndsOrTheyFillItsBuffer) {
  std::ostringstream err;
  Reporter report("baler", err);
  report.Note("before");
  std::string expected = "baler: note: before\n";
  {
    const Reporter::Batch batch(report);
    report.Warning("one");
    {
      const Reporter::Batch inner(report);
      // The inner batch's end only lowers the nesting count from 2 to 1, so nothing is written
      // until the outer one ends.
      report.Error("two");
    }
    report.Note("three");
    EXPECT_EQ(err.str(), expected);  // held, also past the inner batch's end
    expected += "baler: warning: one\nbaler: two\nbaler: note: three\n";
  }
  EXPECT_EQ(err.str(), expected);
  EXPECT_EQ(report.Warnings(), 1U);

  // Many lines: written a buffer's worth at a time, none lost or moved.
  std::ostringstream many;
  Reporter bursts("baler", many);
  std::string all;
  {
    const Reporter::Batch batch(bursts);
    for (int i = 0; i < 5000; ++i) {
      const std::string text = "'A" + std::to_string(i) + ".DAT' and 'B.DAT' share the ID name 'A.DAT'";
      bursts.Warning(text);
      all += "baler: warning: " + text + "\n";
      if (i == 10) {
        // Eleven lines come to 694 bytes, far below the 64 KiB at which held lines are written.
        EXPECT_EQ(many.str(), "");
      }
    }
    EXPECT_FALSE(many.str().empty());
    // The last lines must still be held here. A line is 62 bytes plus the digits of i, so the
    // first write comes after 1010 lines and the next four after 993 lines each, which leaves 18
    // lines in the buffer. Another text or line count could shift that remainder.
    EXPECT_LT(many.str().size(), all.size());
    EXPECT_EQ(all.compare(0, many.str().size(), many.str()), 0);
  }
  EXPECT_EQ(many.str(), all);
  EXPECT_EQ(bursts.Warnings(), 5000U);
}

TEST(ReporterTest, AFailedErrorStreamNeitherThrowsNorStopsTheCount) {
  std::ostringstream err;
  // With badbit set, each insertion does nothing and does not throw, since the stream's exception
  // mask is empty by default.
  err.setstate(std::ios::badbit);
  Reporter report("unbale", err);
  report.Warning("lost");
  report.Error("lost too");
  EXPECT_EQ(report.Warnings(), 1U);
  EXPECT_EQ(err.str(), "");
}

}  // namespace
}  // namespace baler
