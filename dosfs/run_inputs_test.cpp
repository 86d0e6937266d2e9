#include "dosfs/run_inputs.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace baler {
namespace {

FileIdentity Known(uint64_t device, uint64_t inode) { return {device, inode, true}; }

TEST(RunInputsTest, HoldsWhatWasRecordedThroughEveryGrowth) {
  // Inodes that collide in the low bits, on two devices, recorded in
  // several rounds with and without room made first: each is held, no
  // neighbour is, and recording one twice changes nothing.
  for (const std::size_t reserved : {std::size_t{0}, std::size_t{5}, std::size_t{20000}}) {
    SCOPED_TRACE(reserved);
    RunInputs inputs;
    inputs.Reserve(reserved);
    for (uint64_t i = 0; i < 10000; ++i) {
      inputs.Add(Known(7, i * 4096 + 1));
      inputs.Add(Known(8, i * 4096 + 1));
      inputs.Add(Known(7, i * 4096 + 1));
    }
    for (uint64_t i = 0; i < 10000; ++i) {
      ASSERT_TRUE(inputs.Contains(Known(7, i * 4096 + 1))) << i;
      ASSERT_TRUE(inputs.Contains(Known(8, i * 4096 + 1))) << i;
      ASSERT_FALSE(inputs.Contains(Known(9, i * 4096 + 1))) << i;
      ASSERT_FALSE(inputs.Contains(Known(7, i * 4096 + 2))) << i;
    }
  }
}

TEST(RunInputsTest, AnIdentityNotKnownIsNeverHeldAndZeroIsAnIdentity) {
  RunInputs inputs;
  EXPECT_FALSE(inputs.Contains(Known(0, 0)));
  inputs.Add({3, 4, false});
  EXPECT_FALSE(inputs.Contains({3, 4, false}));
  EXPECT_FALSE(inputs.Contains(Known(3, 4)));
  inputs.Add(Known(0, 0));
  EXPECT_TRUE(inputs.Contains(Known(0, 0)));
  EXPECT_FALSE(inputs.Contains({0, 0, false}));
  EXPECT_FALSE(inputs.Contains(Known(0, 1)));
  inputs.Add(Known(0, 1));
  EXPECT_TRUE(inputs.Contains(Known(0, 1)));
  EXPECT_TRUE(inputs.Contains(Known(0, 0)));
}

}  // namespace
}  // namespace baler
