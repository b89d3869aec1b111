// The one-line command-line splitter: separators, quotes, double-byte
// characters of the code page the line is in, the end of the line, and the
// room the words take. Every case runs for a Japanese system (code page
// 932, Shift-JIS) and a Western one (code page 1252, one byte a character).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/commandline.hpp"

using Words = std::vector<std::string>;

namespace {

bool IsShiftJisLeadByte(unsigned char c) {
  return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC);
}
bool IsNoLeadByte(unsigned char) { return false; }

struct CodePage {
  const char* name;
  platform::LeadByteTest isLeadByte;
};
constexpr CodePage ShiftJis{"932", IsShiftJisLeadByte};
constexpr CodePage Western{"1252", IsNoLeadByte};
constexpr CodePage CodePages[] = {ShiftJis, Western};

// The words of a line, read back from storage of exactly line.size() + 1
// bytes followed by a guard that the splitter must leave alone.
Words Split(const std::string& line, const CodePage& codePage) {
  constexpr char Guard = '\x7F';
  constexpr std::size_t GuardBytes = 16;
  std::vector<char> storage(line.size() + 1 + GuardBytes, Guard);
  const std::size_t count = platform::SplitCommandLine(line, codePage.isLeadByte, storage.data());
  for (std::size_t k = line.size() + 1; k < storage.size(); ++k)
    EXPECT_EQ(storage[k], Guard) << "written past the room of the line " << k;
  Words words;
  const char* word = storage.data();
  for (std::size_t k = 0; k < count; ++k) {
    words.emplace_back(word);
    word += words.back().size() + 1;
  }
  return words;
}

}  // namespace

TEST(SplitCommandLine, QuotesEmptyPairsAndTheEndOfTheLine) {
  struct Case {
    std::string line;
    Words words;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"prog", {"prog"}},
      {"prog a b", {"prog", "a", "b"}},  // the words and their zeros fill the room exactly
      {"  prog   a  ", {"prog", "a"}},
      {"prog \"a b\" c", {"prog", "a b", "c"}},
      {"\"C:\\Program Files\\pellarn-1.exe\" x", {"C:\\Program Files\\pellarn-1.exe", "x"}},
      {"prog \"a\tb\"", {"prog", "a\tb"}},
      {"prog \"unterminated stretch", {"prog", "unterminated stretch"}},
      {"prog a\"b c\"d e", {"prog", "ab cd", "e"}},  // quotes mid-word
      {"prog a\"\"b", {"prog", "ab"}},
      {"prog a\"\" b", {"prog", "a", "b"}},
      {"prog \"\"", {"prog"}},  // an empty pair alone makes no argument
      {"prog \"\" a", {"prog", "a"}},
      {"prog \"\" \"\" a", {"prog", "a"}},
      {"prog \"\"a", {"prog", "a"}},  // passed over at the start of an argument
      {"prog \"\"\"a b\"", {"prog", "a b"}},
      {"prog \" \" x", {"prog", " ", "x"}},
      {"prog a \"", {"prog", "a"}},
      {"prog \"a\"\"b\"", {"prog", "ab"}},
      {"prog out.txt 1000 extra", {"prog", "out.txt", "1000", "extra"}},
      {"prog -d", {"prog", "-d"}},
      {"prog \"-d \"", {"prog", "-d "}},
      {"prog a\\\"b", {"prog", "a\\b"}},  // no backslash escapes: the quote still opens a stretch
      // A zero byte ends the line, as it ends the C string.
      {std::string("prog a\0b c", 10), {"prog", "a"}},
      {std::string("prog \"a\0b\"", 10), {"prog", "a"}},
      {std::string("\0prog", 5), {}},
  };
  for (const CodePage& codePage : CodePages) {
    SCOPED_TRACE(codePage.name);
    for (const Case& c : cases)
      EXPECT_EQ(Split(c.line, codePage), c.words) << ::testing::PrintToString(c.line);
  }
}

TEST(SplitCommandLine, EveryCodeFrom1To32Separates) {
  for (const CodePage& codePage : CodePages) {
    SCOPED_TRACE(codePage.name);
    for (int code = 1; code <= 32; ++code) {
      const std::string sep(1, static_cast<char>(code));
      const std::string line = sep + "prog" + sep + "a" + sep + sep + "b" + sep;
      EXPECT_EQ(Split(line, codePage), (Words{"prog", "a", "b"})) << "code " << code;
    }
    for (int code : {33, 127, 0x80, 0xA0, 0xFF}) {
      const std::string line = "prog a" + std::string(1, static_cast<char>(code)) + "b";
      EXPECT_EQ(Split(line, codePage).size(), 2u) << "code " << code;
    }
  }
}

// A lead byte takes the next byte with it, whatever that is: a blank or a
// quote after it does not separate or open a stretch. On code page 1252
// every byte is a character of its own.
TEST(SplitCommandLine, DoubleByteCharactersOfTheCodePageAreSteppedOverWhole) {
  for (const CodePage& codePage : CodePages) {
    for (int lead = 0x80; lead <= 0xFF; ++lead) {
      const bool isLead = codePage.isLeadByte(static_cast<unsigned char>(lead));
      const std::string b(1, static_cast<char>(lead));
      SCOPED_TRACE(std::string(codePage.name) + " byte " + std::to_string(lead));
      EXPECT_EQ(Split("p " + b + " x", codePage),
                (isLead ? Words{"p", b + " x"} : Words{"p", b, "x"}));
      EXPECT_EQ(Split("p " + b + "\"x y", codePage),
                (isLead ? Words{"p", b + "\"x", "y"} : Words{"p", b + "x y"}));
      // A lead byte as the very last byte stays in the argument, and nothing
      // is read past the line.
      EXPECT_EQ(Split("p a" + b, codePage), (Words{"p", "a" + b}));
      EXPECT_EQ(Split("p \"" + b, codePage), (Words{"p", b}));
    }
  }
}

TEST(SplitCommandLine, ShiftJisNamesOnAJapaneseSystemAccentedNamesOnAWesternOne) {
  struct Case {
    const CodePage& codePage;
    std::string line;
    Words words;
  };
  const Case cases[] = {
      // 表 is 0x95 0x5C and ソ is 0x83 0x5C: the trail byte is the backslash.
      {ShiftJis, "p \x95\x5C\x83\x5C.txt 10", {"p", "\x95\x5C\x83\x5C.txt", "10"}},
      {ShiftJis, "p \"\x8F\x6F\x97\xCD \x8C\xC0\"", {"p", "\x8F\x6F\x97\xCD \x8C\xC0"}},
      // é is the one byte 0xE9 on code page 1252, a Shift-JIS lead byte on 932.
      {Western, "p caf\xE9 100", {"p", "caf\xE9", "100"}},
      {Western, "p \"caf\xE9\" 100", {"p", "caf\xE9", "100"}},
      {Western, "p \"\xE0 la carte\" \xFC\xFC", {"p", "\xE0 la carte", "\xFC\xFC"}},
      {ShiftJis, "p caf\xE9 100", {"p", "caf\xE9 100"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Split(c.line, c.codePage), c.words)
        << c.codePage.name << " " << ::testing::PrintToString(c.line);
  }
}
