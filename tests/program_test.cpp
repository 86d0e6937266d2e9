// End-to-end checks that need more than a case file can say.
#include <gtest/gtest.h>

#include "tests/support/run_program.h"
#include "tests/support/temp_dir.h"

namespace baler::testing {
namespace {

TEST(ProgramTest, Placeholder) {}

}  // namespace
}  // namespace baler::testing
