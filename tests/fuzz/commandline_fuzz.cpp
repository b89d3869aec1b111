// The one-line command-line splitter over arbitrary bytes, on a Japanese
// system (Shift-JIS lead bytes) and on a Western one (none): it must not
// crash, must stay inside the room it is given, must never yield an empty
// argument, and what it yields must split the same way again once written
// back as a command line.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/check.hpp"
#include "platform/commandline.hpp"

namespace {

bool IsSeparator(unsigned char c) { return c >= 1 && c <= 32; }
bool IsShiftJisLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool IsNoLeadByte(unsigned char) { return false; }

// The words of a line, from storage of exactly the room the splitter may
// take (the address sanitizer stops a byte written past it).
std::vector<std::string> Split(std::string_view line, platform::LeadByteTest isLeadByte) {
  const std::size_t room = line.size() + 1;
  const std::unique_ptr<char[]> storage(new char[room]);
  const std::size_t count = platform::SplitCommandLine(line, isLeadByte, storage.get());
  std::vector<std::string> words;
  std::size_t at = 0;
  for (std::size_t k = 0; k < count; ++k) {
    FUZZ_CHECK(at < room);
    words.emplace_back(storage.get() + at);
    at += words.back().size() + 1;
    FUZZ_CHECK(at <= room);
  }
  return words;
}

// The bytes of an argument character by character: which bytes are the
// second half of a double-byte character, and whether the last character is
// a lead byte left alone.
struct Characters {
  std::vector<bool> trail;
  bool endsInLoneLead = false;
};

Characters Walk(std::string_view arg, platform::LeadByteTest isLeadByte) {
  Characters walk;
  walk.trail.assign(arg.size(), false);
  for (std::size_t i = 0; i < arg.size(); ++i) {
    if (isLeadByte(static_cast<unsigned char>(arg[i]))) {
      if (i + 1 == arg.size()) {
        walk.endsInLoneLead = true;
      } else {
        walk.trail[++i] = true;
      }
    }
  }
  return walk;
}

// Runs of separators between plain words: the whole rule when the line has
// no quote and no double-byte character.
std::vector<std::string> PlainSplit(std::string_view line) {
  std::vector<std::string> words;
  std::string word;
  for (char c : line) {
    if (IsSeparator(static_cast<unsigned char>(c))) {
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word.push_back(c);
    }
  }
  if (!word.empty()) words.push_back(std::move(word));
  return words;
}

std::vector<std::string> CheckOneCodePage(std::string_view input,
                                          platform::LeadByteTest isLeadByte) {
  const std::string_view line = input.substr(0, input.find('\0'));
  const std::vector<std::string> args = Split(input, isLeadByte);

  bool quotes = line.find('"') != std::string_view::npos;
  bool doubleBytes = false;
  for (char c : line) doubleBytes = doubleBytes || isLeadByte(static_cast<unsigned char>(c));

  std::size_t total = 0;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    FUZZ_CHECK(!arg.empty());
    total += arg.size();
    const Characters walk = Walk(arg, isLeadByte);
    // Only the line's very last byte can be a lead byte without its partner.
    if (walk.endsInLoneLead) FUZZ_CHECK(k + 1 == args.size() && line.ends_with(arg.back()));
    for (std::size_t i = 0; i < arg.size(); ++i) {
      const auto c = static_cast<unsigned char>(arg[i]);
      // A quote never belongs to an argument, except as a second half.
      if (c == '"') FUZZ_CHECK(walk.trail[i]);
      // Without quotes a separator can only be a second half.
      if (!quotes && IsSeparator(c)) FUZZ_CHECK(walk.trail[i]);
    }
  }
  FUZZ_CHECK(total <= line.size());
  if (!quotes && !doubleBytes) FUZZ_CHECK(args == PlainSplit(line));

  // Written back with quotes around every argument that holds a separator,
  // the arguments split the same way. A closing quote after a lone lead byte
  // would be taken as its second half: the end of the line closes that one.
  std::string rebuilt;
  for (std::size_t k = 0; k < args.size(); ++k) {
    const std::string& arg = args[k];
    bool needsQuotes = false;
    for (char c : arg) needsQuotes = needsQuotes || IsSeparator(static_cast<unsigned char>(c));
    const bool last = k + 1 == args.size();
    if (k > 0) rebuilt.push_back(' ');
    if (needsQuotes) rebuilt.push_back('"');
    rebuilt += arg;
    if (needsQuotes && !(last && Walk(arg, isLeadByte).endsInLoneLead)) rebuilt.push_back('"');
  }
  FUZZ_CHECK(Split(rebuilt, isLeadByte) == args);
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> japanese = CheckOneCodePage(input, IsShiftJisLeadByte);
  const std::vector<std::string> western = CheckOneCodePage(input, IsNoLeadByte);

  // The code pages part only at a Shift-JIS lead byte: without one, both
  // systems see the same arguments.
  const std::string_view line = input.substr(0, input.find('\0'));
  bool leadBytes = false;
  for (char c : line) leadBytes = leadBytes || IsShiftJisLeadByte(static_cast<unsigned char>(c));
  if (!leadBytes) FUZZ_CHECK(japanese == western);
  return 0;
}
