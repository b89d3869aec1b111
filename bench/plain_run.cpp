// The program's run written as the plain loops, the yardstick the benchmark
// measures the program against: the same steps in the same order on a block
// of the build's size from the same heap call (huge pages and all), the same
// strikes and tests, the same file in 128-byte writes. Only the writing is
// the simplest there is: one buffer, a digit loop, one write per full buffer.
// What the program spends beyond this is its own code's doing.
//
//   pellarn_bench_plain_run FILE LIMIT BITMAPBYTES
//   -> "plain_ms EndOfMalloc=0.012 EndOfInit=5.913 ... EndOfProg=0.101"
//
// Each figure is the milliseconds of the step that ends where the program
// takes the checkpoint of that name.
#include <fcntl.h>
#include <unistd.h>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/platform.hpp"

namespace {

std::uint32_t Dm[32];
std::uint32_t Dmx[32];

int File = -1;
char Buffer[128];
std::uint32_t Buffered = 0;

void Flush() {
  if (write(File, Buffer, Buffered) != static_cast<ssize_t>(Buffered)) std::exit(1);
  Buffered = 0;
}

void PutByte(char byte) {
  Buffer[Buffered++] = byte;
  if (Buffered == sizeof Buffer) Flush();
}

void PutLine(std::uint32_t number) {
  char digits[10];
  int count = 0;
  do {
    digits[count++] = static_cast<char>('0' + number % 10);
    number /= 10;
  } while (number != 0);
  while (count > 0) PutByte(digits[--count]);
  PutByte('\r');
  PutByte('\n');
}

std::uint32_t CeilSqrt(std::uint32_t n) {
  std::uint32_t m = 1, d = 1, r = n;
  while (d < r) {
    r -= d;
    d += 2;
    ++m;
  }
  return m;
}

double Since(std::chrono::steady_clock::time_point& mark) {
  const auto now = std::chrono::steady_clock::now();
  const double ms = std::chrono::duration<double, std::milli>(now - mark).count();
  mark = now;
  return ms;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) {
    std::fputs("usage: pellarn_bench_plain_run FILE LIMIT BITMAPBYTES\n", stderr);
    return 2;
  }
  const char* const name = argv[1];
  const auto limit = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  const std::size_t bytes = std::strtoull(argv[3], nullptr, 10);
  const auto wordCount = static_cast<std::uint32_t>(bytes / 4);
  if (limit / 64 >= wordCount) return 2;  // the limit's bit would lie past the block
  for (std::uint32_t i = 0; i < 32; ++i) {
    Dmx[i] = std::uint32_t{1} << i;
    Dm[i] = ~Dmx[i];
  }
  double ms[6];
  auto mark = std::chrono::steady_clock::now();

  auto* const words = static_cast<std::uint32_t*>(platform::Allocate(bytes));
  if (words == nullptr) return 1;
  ms[0] = Since(mark);

  File = open(name, O_WRONLY | O_CREAT | O_TRUNC, 0666);
  if (File == -1) return 1;
  PutLine(2);
  PutLine(3);
  for (std::uint32_t k = 0; k < wordCount; ++k) words[k] = 0xFFFFFFFF;
  ms[1] = Since(mark);

  for (std::uint32_t c = 9; c <= limit; c += 6) words[c >> 6] &= Dm[(c >> 1) & 31];
  ms[2] = Since(mark);

  const std::uint32_t bound = CeilSqrt(limit);
  std::uint32_t i = 5;
  for (; i <= bound; i += 2) {
    if ((words[i >> 6] & Dmx[(i >> 1) & 31]) == 0) continue;
    PutLine(i);
    const std::uint32_t s = 2 * i;
    for (std::uint32_t c = s + i; c <= limit; c += s) words[c >> 6] &= Dm[(c >> 1) & 31];
  }
  ms[3] = Since(mark);

  for (; i <= limit; i += 2) {
    if ((words[i >> 6] & Dmx[(i >> 1) & 31]) != 0) PutLine(i);
  }
  if (Buffered > 0) Flush();
  if (close(File) != 0) return 1;
  ms[4] = Since(mark);

  platform::Release(words);
  ms[5] = Since(mark);

  std::printf(
      "plain_ms EndOfMalloc=%.3f EndOfInit=%.3f EndOf3=%.3f EndOfSearch=%.3f "
      "EndOfSave=%.3f EndOfProg=%.3f\n",
      ms[0], ms[1], ms[2], ms[3], ms[4], ms[5]);
  return 0;
}
