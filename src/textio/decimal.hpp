// The decimal form of integers: eight digits at a time by multiplication,
// two at a time from a pair table. CountDigits counts the digits and
// WriteDigits writes them forwards, straight into a channel's buffer
// (PutInt64's in-line fast path); FormatInt64 writes backwards from the end
// of a caller's buffer (PutInt64's general way, PutFixed's exponent, the
// failure report's error number).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace textio_detail {
// "00" "01" ... "99": two digits per division by 100.
inline constexpr char DigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

inline constexpr std::uint32_t PowersOf10[10] = {1,      10,      100,      1000,      10000,
                                                 100000, 1000000, 10000000, 100000000, 1000000000};

// The number of decimal digits, without a loop: a number of b bits has
// floor(b * log10(2)) or one more digits (1233 / 4096 is just above log10(2)).
inline std::uint32_t CountDigits(std::uint32_t value) {
  const std::uint32_t nonZero = value | 1;
  const std::uint32_t guess = static_cast<std::uint32_t>(std::bit_width(nonZero)) * 1233 >> 12;
  return guess + (nonZero >= PowersOf10[guess] ? 1 : 0);
}

// The eight decimal digits of value < 10^8, leading zeros included, as eight
// ASCII bytes in memory order: two lanes of four digits, then four of two,
// then eight of one, each split by one multiplication and a shift (exact for
// every such value).
inline std::uint64_t EightDigits(std::uint32_t value) {
  static_assert(std::endian::native == std::endian::little, "the lanes are laid out little-endian");
  const std::uint32_t high = value / 10000;
  std::uint64_t x = high | std::uint64_t{value - high * 10000} << 32;
  const std::uint64_t hundreds = (x * 10486 >> 20) & 0x0000007F0000007F;
  x = hundreds | (x - hundreds * 100) << 16;
  const std::uint64_t tens = (x * 103 >> 10) & 0x000F000F000F000F;
  x = tens | (x - tens * 10) << 8;
  return x | 0x3030303030303030;
}

// Writes the digits of value, digits = CountDigits(value) of them, from out
// on. Up to eight digits are one 8-byte store, so out needs 8 bytes of room
// whatever the count; the bytes after the digits are left undefined.
inline void WriteDigits(std::uint32_t value, std::uint32_t digits, char* out) {
  if (digits <= 8) {
    const std::uint64_t text = EightDigits(value) >> (8 * (8 - digits));
    std::memcpy(out, &text, 8);
    return;
  }
  const std::uint32_t head = value / 100000000;
  if (digits == 10)
    std::memcpy(out, DigitPairs + static_cast<std::size_t>(2 * head), 2);
  else
    *out = static_cast<char>('0' + head);
  const std::uint64_t text = EightDigits(value - head * 100000000);
  std::memcpy(out + digits - 8, &text, 8);
}

// 32-bit arithmetic for what fits in 32 bits: every number of the prime list.
// A number of up to eight digits is stored as eight with its leading zeros,
// which fall in the room the caller leaves before outEnd.
inline char* FormatUint32(std::uint32_t value, char* outEnd) {
  const std::uint32_t digits = CountDigits(value);
  char* const out = outEnd - digits;
  if (digits > 8) {
    WriteDigits(value, digits, out);
  } else {
    const std::uint64_t text = EightDigits(value);
    std::memcpy(outEnd - 8, &text, 8);
  }
  return out;
}
}  // namespace textio_detail

constexpr std::uint32_t MaxInt64Digits = 20;  // "-9223372036854775808"

// Writes the digits of value (and a leading "-") ending just before outEnd
// and returns where they start. The caller leaves MaxInt64Digits bytes of
// room before outEnd, any of which may be overwritten.
inline char* FormatInt64(std::int64_t value, char* outEnd) {
  // The magnitude as unsigned, so that the smallest value needs no special case.
  std::uint64_t magnitude =
      value < 0 ? 0 - static_cast<std::uint64_t>(value) : static_cast<std::uint64_t>(value);
  char* out = outEnd;
  while (magnitude > 0xFFFFFFFF) {
    const auto pair = static_cast<std::uint32_t>(magnitude % 100) * 2;
    magnitude /= 100;
    out -= 2;
    std::memcpy(out, textio_detail::DigitPairs + pair, 2);
  }
  out = textio_detail::FormatUint32(static_cast<std::uint32_t>(magnitude), out);
  if (value < 0) *--out = '-';
  return out;
}
