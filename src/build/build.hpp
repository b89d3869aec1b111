// The constants that tell the builds apart, one row each: the one list of
// the builds. CMake makes a program of each row (cmake/Builds.cmake) and the
// scripts read the rows too, so a row keeps its form, one line opening with
// {"pellarn-N",. Each program links the pellarn-N.cpp of its name beside
// this header, which picks its row by that name.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string_view>

struct Build {
  std::string_view program;
  std::uint32_t maxLimit;     // the largest limit the build accepts
  std::uint32_t bitmapWords;  // one bit per odd number up to maxLimit, plus one spare word
  std::uint32_t bitmapBytes;  // the block's size as it is allocated
  std::string_view subtitle;  // the banner's caption, Shift-JIS
};

inline constexpr Build Builds[] = {
    {"pellarn-1", 100'000'000, 1'562'501, 6'250'004,
     "(\x82\x50\x89\xAD\x96\xA2\x96\x9E\x8D\xC5\x93\x4B\x89\xBB)"},  // (１億未満最適化)
    {"pellarn-5", 500'000'000, 7'812'501, 31'250'004,
     "(\x82\x54\x89\xAD\x96\xA2\x96\x9E\x8D\xC5\x93\x4B\x89\xBB)"},  // (５億未満最適化)
    {"pellarn-10", 1'000'000'000, 15'625'001, 62'500'004,
     "(\x82\x50\x82\x4F\x89\xAD\x96\xA2\x96\x9E\x8D\xC5\x93\x4B\x89\xBB)"},  // (１０億未満最適化)
    {"pellarn-15", 1'500'000'000, 23'437'501, 93'750'004,
     "(\x82\x50\x82\x54\x89\xAD\x96\xA2\x96\x9E\x8D\xC5\x93\x4B\x89\xBB)"},  // (１５億未満最適化)
};

// What every row must satisfy for the sieve to stay in bounds.
constexpr bool MaxLimitIsAMultipleOf64(const Build& b) { return b.maxLimit % 64 == 0; }
constexpr bool BitmapWordsFitMaxLimit(const Build& b) {
  return b.bitmapWords == b.maxLimit / 64 + 1;
}
constexpr bool BitmapBytesFitBitmapWords(const Build& b) {
  return b.bitmapBytes == b.maxLimit / 16 + 4 && b.bitmapBytes == 4 * b.bitmapWords;
}
constexpr bool WorkingValuesStayBelow2To31(const Build& b) {
  return b.maxLimit < 0x80000000u - 2 * 65536u;
}
static_assert(std::ranges::all_of(Builds, MaxLimitIsAMultipleOf64),
              "MaxLimit must be a multiple of 64, or the last odd number's word would lie past "
              "the bitmap");
static_assert(std::ranges::all_of(Builds, BitmapWordsFitMaxLimit),
              "BitmapWords must be MaxLimit / 64 + 1: the word of every odd number up to "
              "MaxLimit, and one spare");
static_assert(std::ranges::all_of(Builds, BitmapBytesFitBitmapWords),
              "BitmapBytes must be MaxLimit / 16 + 4 = 4 * BitmapWords: the block is allocated "
              "by bytes and filled by words");
static_assert(std::ranges::all_of(Builds, WorkingValuesStayBelow2To31),
              "the sieve's working values (up to MaxLimit + 2 * CeilSqrt) must stay below 2^31");
constexpr bool ProgramNamesAreDistinct() {
  for (std::size_t k = 0; k < std::size(Builds); ++k)
    for (std::size_t j = 0; j < k; ++j)
      if (Builds[j].program == Builds[k].program) return false;
  return true;
}
static_assert(ProgramNamesAreDistinct(),
              "each row needs a program name of its own: a program picks its row by name");

// Not constexpr: reached only for a name that no row holds, where it stops
// the compilation.
[[noreturn]] void NoBuildOfThisName();

// The row of the program of that name.
consteval Build BuildNamed(std::string_view program) {
  for (const Build& b : Builds)
    if (b.program == program) return b;
  NoBuildOfThisName();
}

// The row of this program, defined by the pellarn-N.cpp it links.
extern const Build ThisBuild;

// Its constants, under the names the rest of the program uses.
inline const std::uint32_t& MaxLimit = ThisBuild.maxLimit;
inline const std::uint32_t& BitmapWords = ThisBuild.bitmapWords;
inline const std::uint32_t& BitmapBytes = ThisBuild.bitmapBytes;
inline const std::string_view& Subtitle = ThisBuild.subtitle;
