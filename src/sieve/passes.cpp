// The four steps of the sieve. Their shape is what the run's checkpoints
// measure, so each is the plain loop: no segmenting, no pre-sieving, no
// skipped candidates, primes written as they are found. The strike loops
// are unrolled four times (GCC unroll): the same strikes in the same order,
// with a quarter of the loop's own compares and jumps.
#include "sieve/oddbitmap.hpp"

#include <algorithm>

#include "build/build.hpp"

namespace {

// From PrefetchFrom on, each strike of a prime lands on a cache line of its
// own (a step of 2i moves i / 8 bytes), and the hardware does not follow
// such a stride across page boundaries. Asking for the line PrefetchStrikes
// strikes ahead keeps that many fetches in flight; the strikes are the same.
constexpr std::uint32_t PrefetchFrom = 512;
constexpr std::uint32_t PrefetchStrikes = 64;

// The prefetch's target c + PrefetchStrikes * 2i, with c <= MaxLimit and an
// odd i <= sieveBound <= 65536, stays below MaxLimit + 2^23; in 32 bits
// at every build.
constexpr std::uint32_t PrefetchReach = 1u << 23;
static_assert(PrefetchStrikes * 2 * 65535 < PrefetchReach,
              "PrefetchStrikes strikes of the largest step must stay within PrefetchReach");
constexpr bool PrefetchTargetsFit32Bits(const Build& b) {
  return b.maxLimit <= 0xFFFFFFFFu - PrefetchReach;
}
static_assert(std::ranges::all_of(Builds, PrefetchTargetsFit32Bits),
              "MaxLimit + 2^23, the prefetch's farthest target, must fit in 32 bits");

// The bit of the odd number c: bit (c shr 1) AND 31 of words[c shr 6].
inline bool IsCandidate(const std::uint32_t* words, std::uint32_t c) {
  return (words[c >> 6] & Dmx[(c >> 1) & 31]) != 0;
}
inline void Strike(std::uint32_t* words, std::uint32_t c) { words[c >> 6] &= Dm[(c >> 1) & 31]; }

void WritePrime(TextChannel& primeFile, std::uint32_t prime) {
  PutInt64(primeFile, prime);
  PutLineEnd(primeFile);
  CheckIo();
}

}  // namespace

// The run gives the whole block of the build, whatever the limit.
void FillOddBitmap(std::uint32_t* words, std::uint32_t bitmapWords) {
  for (std::uint32_t k = 0; k <= bitmapWords - 1; ++k) words[k] = 0xFFFFFFFF;
}

// 9, 15, 21, ...: the odd multiples of 3 from 3 * 3 on, with no test.
void StrikeMultiplesOf3(std::uint32_t* words, std::uint32_t limitCount) {
#pragma GCC unroll 4
  for (std::uint32_t c = 9; c <= limitCount; c += 6) Strike(words, c);
}

// Every odd candidate from 5 to sieveBound is tested, multiples of 3
// included. A prime i strikes 3i, 5i, 7i, ... (step 2i: only odd multiples
// have bits), from 3i rather than i * i, so smaller multiples are struck
// again. sieveBound = CeilSqrt(limitCount) suffices: an odd composite
// c <= limitCount has an odd prime factor p with p * p <= c.
std::uint32_t CrossOut(std::uint32_t* words, std::uint32_t sieveBound, std::uint32_t limitCount,
                       TextChannel& primeFile) {
  std::uint32_t i = 5;
  for (; i <= sieveBound; i += 2) {
    if (!IsCandidate(words, i)) continue;
    WritePrime(primeFile, i);
    const std::uint32_t s = 2 * i;
    if (i < PrefetchFrom) {
#pragma GCC unroll 4
      for (std::uint32_t c = s + i; c <= limitCount; c += s) Strike(words, c);
    } else {
      // No overflow: c + ahead stays below MaxLimit + 2^23.
      const std::uint32_t ahead = PrefetchStrikes * s;
#pragma GCC unroll 4
      for (std::uint32_t c = s + i; c <= limitCount; c += s) {
        __builtin_prefetch(words + (std::min(c + ahead, limitCount) >> 6), 1);
        Strike(words, c);
      }
    }
  }
  return i;
}

// Above sieveBound nothing is struck: every bit still set is a prime.
void ScanTail(const std::uint32_t* words, std::uint32_t firstCandidate, std::uint32_t limitCount,
              TextChannel& primeFile) {
  for (std::uint32_t i = firstCandidate; i <= limitCount; i += 2) {
    if (IsCandidate(words, i)) WritePrime(primeFile, i);
  }
}
