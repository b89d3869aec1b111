// The run report: the checkpoint lines, and in debug mode the line count of
// the written file, counted by reading it back.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.hpp"
#include "timing/checkpoints.hpp"
#include "unit/support.hpp"

namespace {

const std::vector<std::uint32_t> NoPattern = {};

std::string Label(std::string name) {
  // Pads the name with spaces to 13 characters, so "EndOfMalloc" becomes "EndOfMalloc  = ". A
  // longer name would be cut.
  name.resize(13, ' ');
  return name + "= ";
}

// The end of a complete debug run: after the elapsed line and its empty line.
std::string ReportTail(std::uint32_t lines, MsOfDay everyCheckpoint) {
  // With one scripted clock reading every checkpoint holds the same value, so each line after the
  // first shows a difference of 0 ms.
  const std::string at = std::to_string(everyCheckpoint);
  std::string tail = "Line Count   = " + std::to_string(lines) + " lines\r\n\r\n";
  tail += "StartOfProg  = " + at + " ms\r\n";
  for (const char* name :
       {"EndOfMalloc", "EndOfInit", "EndOf3", "EndOfSearch", "EndOfSave", "EndOfProg"})
    tail += Label(name) + at + " ms   (0 ms)\r\n";
  return tail;
}

}  // namespace

TEST(CountLines, CountsLinesAsReadingBackByAtEndAndGetLineFindsThem) {
  struct Case {
    std::string content;
    std::uint32_t lines;
  };
  // A 0x1A byte ends the reading, so nothing after it counts. The literals are split after \x1A
  // because a hex escape would otherwise swallow the following digit.
  const Case cases[] = {
      {"", 0},
      {"2\r\n3\r\n", 2},
      {"2\r\n3", 2},  // a last line without a line end counts
      {"a\nb\nc\n", 3},
      {"a\nb\nc", 3},
      {"a\rb\rc\r", 1},  // CR alone ends no line
      {"2\r\n\x1A"
       "3\r\n",
       1},
      {"2\r\n3\x1A"
       "5\r\n",
       2},
      {"\x1A", 0},
      {"\n", 1},
      {"\r\n\r\n\r\n", 3},
      {std::string(1000, 'x'), 1},
      {std::string(300, '\n'), 300},
  };
  for (const Case& c : cases) {
    // Each content is read under three readSizes patterns, so a count that depended on where reads
    // split the file would differ between them.
    for (const auto& pattern :
         {NoPattern, std::vector<std::uint32_t>{1}, std::vector<std::uint32_t>{3}}) {
      support::ResetProgram();
      SCOPED_TRACE(::testing::PrintToString(c.content));
      fake::Files()["count.txt"].bytes = c.content;
      fake::Files()["count.txt"].readSizes = pattern;
      std::uint32_t counted = 0;
      EXPECT_EQ(support::RunToExit([&] { counted = CountLines("count.txt"); }), std::nullopt);
      EXPECT_EQ(counted, c.lines);
    }
  }
}

TEST(PrintReport, SevenLinesWithTheDifferenceToTheSlotBefore) {
  // The fifth value is smaller than the fourth, as across midnight. Its difference prints as 480 −
  // 86,399,990 = −86,399,510, without wrapping.
  const MsOfDay values[] = {86'399'000, 86'399'001, 86'399'500, 86'399'990, 480, 480, 1'000};
  for (int k = 0; k < CheckpointCount; ++k) Checkpoints[k] = values[k];
  EXPECT_EQ(support::RunToExit([] { PrintReport(false, "unused"); }), std::nullopt);
  CloseChannel(ConsoleOut);
  EXPECT_EQ(support::Out(),
            "\r\n"
            "StartOfProg  = 86399000 ms\r\n"
            "EndOfMalloc  = 86399001 ms   (1 ms)\r\n"
            "EndOfInit    = 86399500 ms   (499 ms)\r\n"
            "EndOf3       = 86399990 ms   (490 ms)\r\n"
            "EndOfSearch  = 480 ms   (-86399510 ms)\r\n"
            "EndOfSave    = 480 ms   (0 ms)\r\n"
            "EndOfProg    = 1000 ms   (520 ms)\r\n");
  EXPECT_TRUE(fake::Files().empty()) << "no file is read outside debug mode";
}

TEST(PrintReport, OnAConsoleEachHalfOfALaterLineIsShownAtOnce) {
  // With standard output marked as a character device, each later line reaches it as two writes:
  // first the name and value, then the difference.
  fake::StandardOutput().kind = platform::FileKind::CharDevice;
  for (int k = 0; k < CheckpointCount; ++k) Checkpoints[k] = 1000 * k;
  PrintReport(false, "");
  std::vector<std::string> expected = {"\r\n", "StartOfProg  = 0 ms\r\n"};
  const char* names[] = {"EndOfMalloc", "EndOfInit", "EndOf3",
                         "EndOfSearch", "EndOfSave", "EndOfProg"};
  for (int k = 1; k < CheckpointCount; ++k) {
    expected.push_back(Label(names[k - 1]) + std::to_string(1000 * k) + " ms");
    expected.push_back("   (1000 ms)\r\n");
  }
  EXPECT_EQ(support::Writes(fake::StandardOutput()), expected);
}

TEST(PrintReport, DebugRunCountsTheWrittenFileBeforeTheReport) {
  // The single reading 1:02:03.004 gives 3,723,004 ms for every checkpoint, so the elapsed time
  // prints as 0.000.
  fake::ScriptClock({{2026, 3, 14, 1, 2, 3, 4}});
  // -d with limit 1000 is a debug run, and the report after the elapsed line must state 168 lines
  // for the file it wrote.
  fake::SetArguments({"-d", "1000"});
  EXPECT_EQ(support::RunProgram(), 0);
  const std::string out = support::Out();
  const std::string elapsed = support::ToCp932("実行時間は     0.000 秒でした。\r\n\r\n");
  const std::size_t at = out.find(elapsed);
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.substr(at + elapsed.size()), ReportTail(168, 3'723'004));
}

TEST(PrintReport, FileThatCannotBeReadBackEndsTheRunAfterTheEndLines) {
  struct Case {
    std::int32_t openCode;  // 0: the open succeeds and a read fails
    const char* message;
  };
  // Open codes 2 and 5 have their own messages. A failing read instead reports its code 23 in the
  // generic I/O message.
  const Case cases[] = {{2, "ファイルが見つかりません."},
                        {5, "ファイルへのアクセスが拒否されました."},
                        {0, "I/O エラー (23)."}};
  for (const Case& c : cases) {
    support::ResetProgram();
    SCOPED_TRACE(c.message);
    fake::ScriptClock({{2026, 3, 14, 1, 2, 3, 4}});
    // Upper-case -D must also select debug mode, since the written file is read back.
    fake::SetArguments({"-D", "1000"});
    if (c.openCode != 0) {
      fake::FailOpenForRead("$sosuu$.txt", c.openCode);
    } else {
      fake::Files()["$sosuu$.txt"].failReadAt = 500;
      fake::Files()["$sosuu$.txt"].readError = 23;
    }
    EXPECT_EQ(support::RunProgram(), 1);
    const std::string out = support::Out();
    const std::string endLines =
        support::ToCp932("  終了 3723004\r\n実行時間は     0.000 秒でした。\r\n\r\n");
    const std::size_t at = out.find(endLines);
    ASSERT_NE(at, std::string::npos);
    // The end and elapsed lines are printed before the read-back fails, and they must stay ahead
    // of the EInOutError report.
    EXPECT_TRUE(support::IsBeforeThenReport(out, out.substr(0, at + endLines.size()), "EInOutError",
                                            c.message));
    // Only the read-back fails, so the 811 bytes written for limit 1000 stay in the file.
    EXPECT_EQ(fake::Files()["$sosuu$.txt"].bytes.size(), 811u);
  }
}
