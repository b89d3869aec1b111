// The debug-mode listing, compared with one generated here from its
// description: five sections, every digit, separator and line end a
// statement of its own.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/run.hpp"
#include "selftest/selftest.hpp"
#include "sieve/oddbitmap.hpp"
#include "unit/support.hpp"

namespace {

// 32 digits; position p shows digit(p).
template <typename Digit>
void AddGroup(std::vector<std::string>& statements, Digit&& digit) {
  // Each call adds 32 one-character statements, "1" where digit(p) holds; position 0 is added
  // first, so it is the leftmost digit of the group.
  for (int p = 0; p < 32; ++p) statements.push_back(digit(p) ? "1" : "0");
}

// The two-space separator and the CR LF line end are statements of their own, so on a console each
// one is a separate write.
void AddSeparator(std::vector<std::string>& s) { s.push_back("  "); }
void AddLineEnd(std::vector<std::string>& s) { s.push_back("\r\n"); }
void AddHeading(std::vector<std::string>& s, const std::string& text) {
  // A heading and its CR LF form one statement, not two.
  s.push_back(text + "\r\n");
}

// The statements of the listing, in order.
std::vector<std::string> ExpectedStatements() {
  std::vector<std::string> s;
  // Sections 1 and 2 are the same: a 0 at position i in ones, a 1 at
  // position i in zeros.
  const std::string headings12[] = {"Dm[i],Dmx[i] " + std::string(22, '-'),
                                    "-Clr/Set test " + std::string(25, '-')};
  for (const std::string& heading : headings12) {
    AddHeading(s, heading);
    for (int i = 0; i < 32; ++i) {
      // Row i of sections 1 and 2: for i = 2 the first group reads 11011…1 and the second 00100…0,
      // each 32 digits wide.
      AddGroup(s, [&](int p) { return p != i; });
      AddSeparator(s);
      AddGroup(s, [&](int p) { return p == i; });
      AddLineEnd(s);
    }
  }
  // Section 3: i + 1 zeros, then ones.
  AddHeading(s, "-Clr test" + std::string(30, '-'));
  for (int i = 0; i < 32; ++i) {
    // For i = 0 only position 0 is a 0; for i = 31 the whole group is zeros.
    AddGroup(s, [&](int p) { return p > i; });
    AddLineEnd(s);
  }
  // Section 4: 31 - i zeros, then ones.
  AddHeading(s, "-Set test" + std::string(30, '-'));
  for (int i = 0; i < 32; ++i) {
    // For i = 0 only position 31 is a 1; by i = 31 every digit is a 1.
    AddGroup(s, [&](int p) { return p >= 31 - i; });
    AddLineEnd(s);
  }
  // The closing rule of 40 dashes is followed by one more CR LF statement, an empty line.
  AddHeading(s, std::string(40, '-'));
  AddLineEnd(s);
  return s;
}

std::string ExpectedListing() {
  std::string listing;
  for (const std::string& statement : ExpectedStatements()) listing += statement;
  return listing;
}

// RunSelfTest on a bitmap of three words whose outer words must stay as they are.
void RunOnThreeWords() {
  // The masks must be filled because ResetProgram zeroes Dmx, and the block must come from
  // platform::Allocate because ResetProgram gives OddBitmap back through platform::Release.
  FillDmx();
  OddBitmap = static_cast<std::uint32_t*>(platform::Allocate(3 * sizeof(std::uint32_t)));
  OddBitmap[0] = 0x12345678;
  OddBitmap[1] = 0x9ABCDEF0;
  OddBitmap[2] = 0x0F1E2D3C;
  // RunSelfTest has to return instead of ending the process, so RunToExit yields nullopt.
  EXPECT_EQ(support::RunToExit([] { RunSelfTest(); }), std::nullopt);
}

}  // namespace

TEST(SelfTest, ListingIsByteForByteTheExpectedOneAndTouchesOnlyWord1) {
  const std::string listing = ExpectedListing();
  // 134 line ends come from five headings, 4 × 32 rows and the final empty line; 6732 bytes are 37
  // + 32 × 68, then 41 + 32 × 68, then 41 + 32 × 34 twice, then 42 + 2.
  ASSERT_EQ(std::count(listing.begin(), listing.end(), '\n'), 134);
  ASSERT_EQ(listing.size(), 6732u);
  RunOnThreeWords();
  // Closing the console writes out the bytes it still holds, so Out() then has the whole listing.
  CloseChannel(ConsoleOut);
  EXPECT_EQ(support::Out(), listing);
  // Words 0 and 2 keep their distinct patterns, so the self test wrote only word 1.
  EXPECT_EQ(OddBitmap[0], 0x12345678u);
  EXPECT_EQ(OddBitmap[1], 0xFFFFFFFFu) << "the set test leaves all ones";
  EXPECT_EQ(OddBitmap[2], 0x0F1E2D3Cu);
}

TEST(SelfTest, OnAConsoleEveryStatementIsOnePlatformWrite) {
  fake::StandardOutput().kind = platform::FileKind::CharDevice;
  RunOnThreeWords();
  // 6342 statements: 1 + 32 × 66 in each of sections 1 and 2, 1 + 32 × 33 in each of sections 3
  // and 4, and 2 at the end.
  ASSERT_EQ(ExpectedStatements().size(), 6342u);
  // On a character device each statement is written at once, so the write boundaries match the
  // statement list without a close.
  EXPECT_EQ(support::Writes(fake::StandardOutput()), ExpectedStatements());
}

TEST(SelfTest, ToAPipeTheListingGoesOutIn128ByteBlocks) {
  // Standard output here is not a character device, so the channel gathers bytes into 128-byte
  // blocks.
  RunOnThreeWords();
  CloseChannel(ConsoleOut);
  const std::vector<std::uint32_t>& sizes = fake::StandardOutput().writeSizes;
  // 6732 bytes make 52 full blocks and a last one of 6732 − 6656 = 76 bytes, written at the close.
  ASSERT_EQ(sizes.size(), 53u);
  for (std::size_t k = 0; k < 52; ++k) EXPECT_EQ(sizes[k], 128u);
  EXPECT_EQ(sizes[52], 6732u - 52 * 128);
}

TEST(SelfTest, DebugRunPrintsTheListingBeforeTheBannerForBothFlags) {
  for (const char* flag : {"-d", "-D"}) {
    // The listener resets only around a whole test, so each flag's run is reset here.
    support::ResetProgram();
    fake::SetArguments({flag, "10"});
    EXPECT_EQ(support::RunProgram(), 0);
    // The listing fills the first 6732 bytes, and the banner with the limit 10 follows it
    // directly.
    EXPECT_EQ(support::Out().substr(0, 6732), ExpectedListing());
    EXPECT_TRUE(support::Out().substr(6732).starts_with(
        support::ToCp932("ザンテロ・バージョン５(１億未満最適化)(10)\r\n")));
  }
}

TEST(SelfTest, FailedConsoleWriteEndsTheRunInTheMiddleOfTheListing) {
  struct Case {
    platform::FileKind kind;
    std::size_t failingWrite;
    std::size_t bytesBefore;
  };
  const std::vector<std::string> statements = ExpectedStatements();
  std::size_t first500 = 0;
  for (std::size_t k = 0; k < 500; ++k) first500 += statements[k].size();
  // failWriteAt counts writes from 0: on a console write 500 is statement 500, so 500 statements
  // come before the report; with 0 none do; on a pipe write 10 is the eleventh block, so ten
  // 128-byte blocks come before it.
  const Case cases[] = {{platform::FileKind::CharDevice, 500, first500},
                        {platform::FileKind::CharDevice, 0, 0},
                        {platform::FileKind::Pipe, 10, 10 * 128}};
  for (const Case& c : cases) {
    support::ResetProgram();
    SCOPED_TRACE(c.failingWrite);
    fake::StandardOutput().kind = c.kind;
    fake::StandardOutput().failWriteAt = c.failingWrite;
    // 232 has no message of its own, so the report shows the general form with the code.
    fake::StandardOutput().writeError = 232;
    fake::SetArguments({"-d", "10"});
    EXPECT_EQ(support::RunProgram(), 1);
    EXPECT_TRUE(support::IsBeforeThenReport(support::Out(),
                                            ExpectedListing().substr(0, c.bytesBefore),
                                            "EInOutError", "I/O エラー (232)."));
    EXPECT_TRUE(fake::Files().empty()) << "the run ends before the file is created";
  }
}
