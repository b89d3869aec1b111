// The table of the four builds, row by row; build.hpp asserts the bitmap's
// size against the limit. The unit tests link pellarn-1; the end-to-end
// tests run each program with its own row.
#include <gtest/gtest.h>

#include <iterator>

#include "build/build.hpp"
#include "sieve/oddbitmap.hpp"
#include "unit/support.hpp"

TEST(Builds, EachRowHoldsItsProgramLimitAndCaption) {
  struct Expected {
    const char* program;
    std::uint32_t maxLimit;
    const char* subtitleUtf8;
    std::uint32_t sieveBoundAtMaxLimit;
  };
  const Expected expected[] = {
      {"pellarn-1", 100'000'000, "(１億未満最適化)", 10'000},
      {"pellarn-5", 500'000'000, "(５億未満最適化)", 22'361},
      {"pellarn-10", 1'000'000'000, "(１０億未満最適化)", 31'623},
      {"pellarn-15", 1'500'000'000, "(１５億未満最適化)", 38'730},
  };
  ASSERT_EQ(std::size(Builds), std::size(expected));
  for (std::size_t k = 0; k < std::size(Builds); ++k) {
    const Build& b = Builds[k];
    SCOPED_TRACE(b.program);
    EXPECT_EQ(b.program, expected[k].program);
    EXPECT_EQ(b.maxLimit, expected[k].maxLimit);
    EXPECT_EQ(support::FromCp932(b.subtitle), expected[k].subtitleUtf8);
    EXPECT_EQ(CeilSqrt(b.maxLimit), expected[k].sieveBoundAtMaxLimit);
  }
}

// The unit tests link pellarn-1's row, which its source picks by name.
TEST(Builds, ThisBuildIsTheRowOfItsProgramsName) {
  EXPECT_EQ(ThisBuild.program, "pellarn-1");
  EXPECT_EQ(MaxLimit, Builds[0].maxLimit);
  EXPECT_EQ(BitmapBytes, Builds[0].bitmapBytes);
  EXPECT_EQ(Subtitle, Builds[0].subtitle);
}
