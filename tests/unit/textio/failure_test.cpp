// The failure report: its two lines and the message table as composed from
// their inputs alone, then whole runs on the fake platform: what stands
// before a report, the exit code, exhausted memory, and the end of the
// process.
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "app/run.hpp"
#include "textio/failure.hpp"
#include "textio/textchannel.hpp"
#include "unit/support.hpp"

using support::ToCp932;

namespace {

// The console lines of a run up to the creation of its prime file.
std::string BannerAndStart(std::uint32_t limit) {
  // Every run built on this scripts the same clock, so the start line always shows 3723004.
  fake::ScriptClock({{2026, 3, 14, 1, 2, 3, 4}});
  // The limit appears in ASCII digits between the parentheses, and the banner ends with CR LF.
  return ToCp932("ザンテロ・バージョン５(１億未満最適化)(") + std::to_string(limit) + ")\r\n" +
         ToCp932("  開始 ") + "3723004\r\n";
}

}  // namespace

TEST(ComposeReport, TwoLinesOfClassModuleOffsetAndMessage) {
  struct Case {
    const char* className;
    const char* message;
    const char* exe;
    std::uint32_t offset;
    const char* offsetDigits;
    const char* shownMessage;
  };
  // The message gets a final "." only when it is not empty and does not already end in one; the
  // offset is eight uppercase hex digits with leading zeros, so 0x10 gives 00000010.
  const Case cases[] = {
      {"EInOutError", "ファイルが見つかりません", "pellarn-1.exe", 0x0001A2B3, "0001A2B3",
       "ファイルが見つかりません."},
      {"EConvertError", "abc.", "p.exe", 0x89ABCDEF, "89ABCDEF", "abc."},
      {"EOutOfMemory", "", "", 0, "00000000", ""},
      {"E", "a.b", "x y.exe", 0xFFFFFFFF, "FFFFFFFF", "a.b."},
      {"E", ".", "p.exe", 0x10, "00000010", "."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offsetDigits);
    // The message is passed as Shift-JIS bytes, and the exe name and class name as they stand.
    const ReportText report = ComposeReport(c.className, ToCp932(c.message), c.exe, c.offset);
    const std::string expected = std::string(c.className) + ToCp932("がモジュール ") + c.exe +
                                 ToCp932(" の ") + c.offsetDigits + ToCp932(" で発生しました。") +
                                 "\n" + ToCp932(c.shownMessage) + "\r\n";
    EXPECT_EQ(report.Text(), expected);
  }
}

// The storage is the report's own: a message longer than it is cut off at
// its end instead of running past it.
TEST(ComposeReport, ALongerReportIsCutAtTheEndOfItsStorage) {
  // The 3000-byte message is longer than the report's storage, so the length stops at sizeof
  // report.bytes.
  const std::string message(3000, 'x');
  const ReportText report = ComposeReport("EClassName", message, "p.exe", 0);
  ASSERT_EQ(report.length, sizeof report.bytes);
  const std::string head = "EClassName" + ToCp932("がモジュール ") + "p.exe" + ToCp932(" の ") +
                           "00000000" + ToCp932(" で発生しました。") + "\n";
  // Only the part of the message that fits after the fixed head is kept, and no final "." appears.
  EXPECT_EQ(report.Text(), head + message.substr(0, sizeof report.bytes - head.size()));
}

TEST(IoFailureMessage, TheTablesMessageOrTheGeneralFormWithTheCode) {
  struct Case {
    std::int32_t code;
    const char* message;
    bool general;
  };
  // Seven codes have table messages; the other codes here, including 0, INT_MAX and INT_MIN, get
  // the general form with the code in decimal.
  const Case cases[] = {
      {2, "ファイルが見つかりません", false},
      {3, "不正なファイル名です", false},
      {4, "オープンしたファイルが多すぎます", false},
      {5, "ファイルへのアクセスが拒否されました", false},
      {100, "ファイルの末尾以降を読み込みました", false},
      {101, "ディスクがいっぱいです", false},
      {106, "入力値が数値ではありません", false},
      {0, "I/O エラー (0)", true},
      {6, "I/O エラー (6)", true},
      {232, "I/O エラー (232)", true},
      {INT_MAX, "I/O エラー (2147483647)", true},
      {INT_MIN, "I/O エラー (-2147483648)", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    ReportText general;
    // The expected UTF-8 text is converted to Shift-JIS before it is compared.
    EXPECT_EQ(IoFailureMessage(c.code, general), ToCp932(c.message));
    // The table's messages are its own; only the general form is written.
    EXPECT_EQ(general.length, c.general ? ToCp932(c.message).size() : 0u);
  }
}

TEST(FailureReport, MessageIsChosenByTheCodeAlone) {
  struct Case {
    std::int32_t code;
    const char* message;
  };
  const Case cases[] = {
      {2, "ファイルが見つかりません."},
      {3, "不正なファイル名です."},
      {4, "オープンしたファイルが多すぎます."},
      {5, "ファイルへのアクセスが拒否されました."},
      {100, "ファイルの末尾以降を読み込みました."},
      {101, "ディスクがいっぱいです."},
      {106, "入力値が数値ではありません."},
      {105, "I/O エラー (105)."},
      {103, "I/O エラー (103)."},
      {112, "I/O エラー (112)."},
      {206, "I/O エラー (206)."},
      {232, "I/O エラー (232)."},
      {1, "I/O エラー (1)."},
      {99999, "I/O エラー (99999)."},
      {-7, "I/O エラー (-7)."},
  };
  for (const Case& c : cases) {
    // Each case is a whole run, so the program is reset here; the listener resets only between
    // tests.
    support::ResetProgram();
    SCOPED_TRACE(c.code);
    const std::string before = BannerAndStart(10);
    fake::SetArguments({"p.txt", "10"});
    // Creating the file fails with the case's code, so the report comes after the banner and the
    // start line.
    fake::FailOpen("p.txt", c.code);
    EXPECT_EQ(support::RunProgram(), 1);
    EXPECT_TRUE(support::IsBeforeThenReport(support::Out(), before, "EInOutError", c.message));
    // A failed open leaves no file under that name.
    EXPECT_EQ(fake::Files().count("p.txt"), 0u);
  }
}

// Every other test uses the codes by name; the messages are keyed by these
// values, which are the Windows system error numbers.
TEST(FailureReport, NamedCodesHaveTheWindowsValues) {
  struct Case {
    std::int32_t named;
    std::int32_t value;
    const char* name;
  };
  const Case cases[] = {
      {platform::ErrorFileNotFound, 2, "ERROR_FILE_NOT_FOUND"},
      {platform::ErrorPathNotFound, 3, "ERROR_PATH_NOT_FOUND"},
      {platform::ErrorTooManyOpenFiles, 4, "ERROR_TOO_MANY_OPEN_FILES"},
      {platform::ErrorAccessDenied, 5, "ERROR_ACCESS_DENIED"},
      {platform::ErrorInvalidHandle, 6, "ERROR_INVALID_HANDLE"},
      {platform::ErrorSharingViolation, 32, "ERROR_SHARING_VIOLATION"},
      {platform::ErrorBrokenPipe, 109, "ERROR_BROKEN_PIPE"},
      {platform::ErrorDiskFull, 112, "ERROR_DISK_FULL"},
      {platform::ErrorInvalidName, 123, "ERROR_INVALID_NAME"},
      {platform::ErrorNameTooLong, 206, "ERROR_FILENAME_EXCED_RANGE"},
      {platform::ErrorNoData, 232, "ERROR_NO_DATA"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.named, c.value) << c.name;
}

TEST(FailureReport, BufferedConsoleBytesGoOutFirstThenTheReportInOneWrite) {
  const std::string before = BannerAndStart(10);
  fake::SetArguments({"missing/p.txt", "10"});
  fake::FailOpen("missing/p.txt", 3);
  EXPECT_EQ(support::RunProgram(), 1);
  const std::vector<std::string> writes = support::Writes(fake::StandardOutput());
  // The held banner and start line are written out first, and both lines of the report go in one
  // second write.
  ASSERT_EQ(writes.size(), 2u);
  EXPECT_EQ(writes[0], before);
  EXPECT_TRUE(support::IsBeforeThenReport(writes[1], "", "EInOutError", "不正なファイル名です."));
  // Two lines: the first ends with LF alone, the second with CR LF.
  EXPECT_EQ(writes[1].find("\r\n"), writes[1].size() - 2);
  // The character before the first LF must not be a CR.
  EXPECT_NE(writes[1][writes[1].find('\n') - 1], '\r');
}

TEST(FailureReport, OffsetIsTheSameForOneCheckIoAndDiffersBetweenTwo) {
  // Each call of this lambda fails at the same check, the one after creating the prime file.
  auto offsetOfFailedCreation = [] {
    support::ResetProgram();
    const std::string before = BannerAndStart(10);
    fake::SetArguments({"p.txt", "10"});
    fake::FailOpen("p.txt", 5);
    std::string offset;
    EXPECT_EQ(support::RunProgram(), 1);
    EXPECT_TRUE(support::IsBeforeThenReport(support::Out(), before, "EInOutError",
                                            "ファイルへのアクセスが拒否されました.", &offset));
    return offset;
  };
  auto offsetOfFailedBanner = [] {
    support::ResetProgram();
    fake::SetArguments({"p.txt", "10"});
    // On a character device the first console statement is written at once and fails, so the
    // report comes before any banner and from a different check.
    fake::StandardOutput().kind = platform::FileKind::CharDevice;
    fake::StandardOutput().failWriteAt = 0;
    fake::StandardOutput().writeError = 5;
    std::string offset;
    EXPECT_EQ(support::RunProgram(), 1);
    EXPECT_TRUE(support::IsBeforeThenReport(support::Out(), "", "EInOutError",
                                            "ファイルへのアクセスが拒否されました.", &offset));
    return offset;
  };
  const std::string creation = offsetOfFailedCreation();
  EXPECT_EQ(offsetOfFailedCreation(), creation);
  // The offset is the same for two runs that fail at one check and differs for a failure at
  // another.
  EXPECT_NE(offsetOfFailedBanner(), creation);
}

TEST(FailureReport, FinalPeriodIsAddedOnlyToAMessageWithoutOne) {
  struct Case {
    const char* message;
    const char* shown;
  };
  // "abc." and "" stay as given; "a.b" ends in "b", so it gets the period.
  const Case cases[] = {{"abc", "abc."}, {"abc.", "abc."}, {"", ""}, {"a.b", "a.b."}};
  for (const Case& c : cases) {
    support::ResetProgram();
    // With a null place the report still ends the process with code 1.
    EXPECT_EQ(support::RunToExit([&] { FailureReport("EClassName", c.message, nullptr); }), 1);
    EXPECT_TRUE(support::IsBeforeThenReport(support::Out(), "", "EClassName", c.shown));
  }
}

TEST(FailureReport, ShowsTheExeNameThePlatformGives) {
  fake::SetExeFileName("other name.exe");
  // A null place against the fake's image base 0 gives the offset 00000000.
  static_assert(fake::FakeImageBase == 0);
  // Code 2 gives its table message with a "." added.
  EXPECT_EQ(support::RunToExit([] { ReportIoFailure(2, nullptr); }), 1);
  const std::string expected = "EInOutError" + ToCp932("がモジュール ") + "other name.exe" +
                               ToCp932(" の ") + "00000000" + ToCp932(" で発生しました。") + "\n" +
                               ToCp932("ファイルが見つかりません.") + "\r\n";
  EXPECT_EQ(support::Out(), expected);
}

TEST(FailureReport, CheckIoEndsTheRunOnlyWhenACodeIsPending) {
  PendingIoError = 0;
  // With no code pending CheckIo returns and the process goes on, so RunToExit yields nullopt.
  EXPECT_EQ(support::RunToExit([] { CheckIo(); }), std::nullopt);
  PendingIoError = 232;
  EXPECT_EQ(support::RunToExit([] { CheckIo(); }), 1);
  // The pending code is cleared as the report is made.
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_TRUE(support::IsBeforeThenReport(support::Out(), "", "EInOutError", "I/O エラー (232)."));
}

TEST(FailureReport, ExhaustedStringStorageEndsWithEOutOfMemory) {
  fake::StandardInput().bytes = std::string(500, 'n') + "\r\n";
  PutText(ConsoleOut, "prompt");
  EndStatement(ConsoleOut);
  // From here on the fake refuses allocations, so GetLine cannot get storage for the 500-byte line
  // and ends the run with EOutOfMemory.
  fake::FailAllocationsFrom(64);
  EXPECT_EQ(support::RunToExit([] { GetLine(ConsoleIn); }), 1);
  // The prompt that ConsoleOut was holding is written out before the report.
  EXPECT_TRUE(
      support::IsBeforeThenReport(support::Out(), "prompt", "EOutOfMemory", "メモリが足りません."));
}

TEST(FailureReport, ClosedStandardOutputEndsTheRunWithExitCode1) {
  fake::SetArguments({"p.txt", "10"});
  // With standard output closed, the run ends with code 1 before the prime file is created.
  fake::CloseStandardOutput();
  EXPECT_EQ(support::RunProgram(), 1);
  EXPECT_EQ(fake::Files().count("p.txt"), 0u);
}

TEST(FailureReport, StandardOutputRefusedAsAnotherRunsFileReportsWhyOnStandardError) {
  fake::SetArguments({"p.txt", "10"});
  // Nothing reaches the refused standard output; the report goes to standard error, in the general
  // form for 32.
  fake::RefuseStandardOutput(32);
  EXPECT_EQ(support::RunProgram(), 1);
  EXPECT_TRUE(support::Out().empty());
  EXPECT_TRUE(support::IsBeforeThenReport(fake::StandardError().bytes, "", "EInOutError",
                                          "I/O エラー (32)."));
  EXPECT_EQ(fake::Files().count("p.txt"), 0u);
}

TEST(EndProcess, ClosesTheConsoleWritingOutWhatItHolds) {
  for (int code : {0, 1}) {
    support::ResetProgram();
    // EndStatement alone does not write the held bytes here, as the empty Out shows; EndProcess
    // writes them out for both codes 0 and 1.
    PutText(ConsoleOut, "held in the buffer");
    EndStatement(ConsoleOut);
    EXPECT_TRUE(support::Out().empty());
    EXPECT_EQ(support::RunToExit([&] { EndProcess(code); }), code);
    EXPECT_EQ(support::Out(), "held in the buffer");
  }
}

// A run that never read ConsoleIn ends without the 103 of closing a closed
// channel; one that read it leaves it closed.
TEST(EndProcess, ClosesConsoleInWithoutAFailureWhetherOrNotAReadOpenedIt) {
  for (bool read : {false, true}) {
    support::ResetProgram();
    fake::StandardInput().bytes = "answer\r\n";
    if (read) {
      // Reading a line opens ConsoleIn; without a read the channel is still closed when EndProcess
      // runs.
      EXPECT_EQ(std::string(GetLine(ConsoleIn)), "answer");
    }
    // The code is cleared so that any code seen afterwards comes from EndProcess.
    PendingIoError = 0;
    EXPECT_EQ(support::RunToExit([] { EndProcess(0); }), 0);
    EXPECT_EQ(PendingIoError, 0) << "read: " << read;
    EXPECT_EQ(ConsoleIn.mode, ChannelMode::Closed) << "read: " << read;
  }
}

// Mended: a normal end whose last console bytes cannot be written would
// otherwise claim success while its output is lost.
TEST(EndProcess, NormalEndWhoseFinalConsoleWriteFailsEndsWithExitCode1) {
  PutText(ConsoleOut, "the report");
  PutLineEnd(ConsoleOut);
  // The first write to fail is the one in which EndProcess writes out "the report".
  fake::StandardOutput().failWriteAt = 0;
  fake::StandardOutput().writeError = 232;
  // Although code 0 is asked for, the lost bytes turn the exit code into 1.
  EXPECT_EQ(support::RunToExit([] { EndProcess(0); }), 1);
  EXPECT_TRUE(support::Out().empty()) << "a failure at the very end is not reported";
}

TEST(EndProcess, WholeRunWhoseLastConsoleBlockIsLostEndsWithExitCode1) {
  fake::ScriptClock({{2026, 3, 14, 1, 2, 3, 4}});
  fake::SetArguments({"p.txt", "1000"});
  ASSERT_EQ(support::RunProgram(), 0);
  const std::string complete = support::Out();
  // blocks counts the full 128-byte console writes of a complete run; the remainder is nonzero, so
  // write number blocks is the last, shorter one.
  const std::size_t blocks = complete.size() / 128;
  ASSERT_NE(complete.size() % 128, 0u);

  support::ResetProgram();
  fake::ScriptClock({{2026, 3, 14, 1, 2, 3, 4}});
  fake::SetArguments({"p.txt", "1000"});
  // Failing that last write keeps only the full blocks on standard output and makes the exit code
  // 1.
  fake::StandardOutput().failWriteAt = blocks;
  fake::StandardOutput().writeError = 232;
  EXPECT_EQ(support::RunProgram(), 1);
  EXPECT_EQ(support::Out(), complete.substr(0, blocks * 128));
  // The prime file still has all 811 bytes of the primes up to 1000, so it was finished before the
  // last console block was written.
  EXPECT_EQ(fake::Files()["p.txt"].bytes.size(), 811u);
}
