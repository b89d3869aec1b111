// The one-line command-line splitter. A pure function of its input: the
// code page comes in as the lead-byte test, the storage from the caller.
#include "platform/commandline.hpp"

namespace platform {

namespace {
bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }
}  // namespace

std::size_t SplitCommandLine(std::string_view line, LeadByteTest isLeadByte, char* words) {
  // A zero byte ends the line, as it ends the C string that Windows hands over.
  line = line.substr(0, line.find('\0'));
  std::size_t count = 0;
  std::size_t at = 0;
  const std::size_t end = line.size();
  auto byte = [&](std::size_t i) { return static_cast<unsigned char>(line[i]); };

  for (;;) {
    // Skip separators and any "" pairs standing before an argument.
    for (;;) {
      while (at < end && IsSeparator(byte(at))) ++at;
      if (at + 1 < end && line[at] == '"' && line[at + 1] == '"') {
        at += 2;
      } else {
        break;
      }
    }
    if (at == end) break;

    // Every byte written was taken from the line, and each word's ending
    // zero stands for the separator after it (or the end of the line).
    char* const wordStart = words;
    bool quoted = false;
    while (at < end && (quoted || !IsSeparator(byte(at)))) {
      if (line[at] == '"') {
        quoted = !quoted;
        ++at;
        continue;
      }
      const std::size_t length = isLeadByte(byte(at)) && at + 1 < end ? 2 : 1;
      for (std::size_t k = 0; k < length; ++k) *words++ = line[at++];
    }
    // A lone quote at the very end ("x "") yields nothing: no empty argument.
    if (words == wordStart) break;
    *words++ = '\0';
    ++count;
  }
  return count;
}

}  // namespace platform
