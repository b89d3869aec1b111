// Setup: arguments or prompts, the refusal above MaxLimit, and the choice of
// debug mode.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/run.hpp"
#include "build/build.hpp"
#include "sieve/oddbitmap.hpp"
#include "unit/support.hpp"

using support::ToCp932;

namespace {

// The console texts of Setup, as the program writes them.
std::string TitleLine() { return ToCp932("ザンテロ・バージョン５\r\n"); }
// The usage line is plain ASCII, so it needs no conversion.
std::string UsageLine() { return "usage: <Exec-filename> [OutPutFileName] LimitCount\r\n"; }
std::string FilePrompt() { return ToCp932("出力ファイル名を入れてください："); }
std::string LimitPrompt() { return ToCp932("限界値を入れてください："); }
std::string Refusal() { return ToCp932("素数上限値が大きすぎるので中止します !\r\n"); }

// Setup on its own; the self-test in debug mode needs word 1 of the bitmap.
std::optional<int> RunSetup() {
  OddBitmap = static_cast<std::uint32_t*>(platform::Allocate(2 * sizeof(std::uint32_t)));
  // nullopt means Setup returned; a number is the code it exited with.
  return support::RunToExit([] { ::Setup(); });
}

// What reached the console, with ConsoleOut's buffer written out.
std::string ConsoleText() {
  // Closed only if Setup left it writing; otherwise the fake's output is taken as it stands.
  if (ConsoleOut.mode == ChannelMode::Writing) CloseChannel(ConsoleOut);
  return support::Out();
}

}  // namespace

TEST(Setup, WithoutArgumentsWritesTitleUsageAndPromptsAndReadsTwoLines) {
  fake::StandardInput().bytes = "out.txt\n250\r\nthird line\r\n";
  // With one byte per read, readAt shows exactly how far Setup read. Here that is 13 bytes, a
  // LF-ended and a CR LF-ended line, with the third line left unread.
  fake::StandardInput().readSizes = {1};
  EXPECT_EQ(RunSetup(), std::nullopt);
  EXPECT_EQ(std::string(ArgSlots[0]), "out.txt");
  EXPECT_EQ(std::string(ArgSlots[1]), "250");
  EXPECT_EQ(LimitCount, 250u);
  EXPECT_FALSE(DebugMode);
  EXPECT_EQ(fake::StandardInput().readAt, std::string("out.txt\n250\r\n").size());
  EXPECT_EQ(ConsoleText(), TitleLine() + UsageLine() + FilePrompt() + LimitPrompt());
}

TEST(Setup, OnAConsoleEachPromptIsShownBeforeTheAnswerIsRead) {
  fake::StandardOutput().kind = platform::FileKind::CharDevice;
  fake::StandardInput().bytes = "out.txt\r\n10\r\n";
  EXPECT_EQ(RunSetup(), std::nullopt);
  const std::vector<std::string> expected = {TitleLine(), UsageLine(), FilePrompt(), LimitPrompt()};
  // On a console each text is a write of its own, in this order.
  EXPECT_EQ(support::Writes(fake::StandardOutput()), expected);
}

TEST(Setup, AnswersAreTakenWholeAndTheEndOfInputGivesEmptyAnswers) {
  struct Case {
    std::string input;
    std::string name, limitText;
    std::uint32_t limitCount;
    bool debug;
  };
  // Answers keep their blanks, so "100 " is not valid and gives 1000. A 0x1A ends the input,
  // leaving the second answer empty. A lone CR is dropped, so "a\rb" becomes "ab". "$40" gives 64.
  // Only "-d" or "-D" exactly turns debug mode on and uses the fixed name.
  const Case cases[] = {
      {"", "", "", 1000, false},
      {"name.txt\r\n", "name.txt", "", 1000, false},
      {" spaced name \n100 \n", " spaced name ", "100 ", 1000, false},
      {"p.txt\x1A"
       "100\r\n",
       "p.txt", "", 1000, false},
      {"a\rb\r\n12\r", "ab", "12", 12, false},
      {"\r\n$40\r\n", "", "$40", 64, false},
      {"-d\n10\n", "$sosuu$.txt", "10", 10, true},
      {"-D\r\n", "$sosuu$.txt", "", 1000, true},
      {"-d \r\n", "-d ", "", 1000, false},
  };
  for (const Case& c : cases) {
    support::ResetProgram();
    SCOPED_TRACE(::testing::PrintToString(c.input));
    fake::StandardInput().bytes = c.input;
    EXPECT_EQ(RunSetup(), std::nullopt);
    EXPECT_EQ(std::string(ArgSlots[0]), c.name);
    EXPECT_EQ(std::string(ArgSlots[1]), c.limitText);
    EXPECT_EQ(LimitCount, c.limitCount);
    EXPECT_EQ(DebugMode, c.debug);
    // None of these inputs, even ones that run out, leaves an I/O error pending.
    EXPECT_EQ(PendingIoError, 0);
  }
}

TEST(Setup, ArgumentsTakeThePlaceOfThePromptsAndOnlyTheFirstTwoCount) {
  struct Case {
    std::vector<std::string> arguments;
    std::string name;
    std::uint32_t limitCount;
    bool debug;
  };
  // Only an exact "-d" or "-D" as the first argument selects debug mode. A flag in second place is
  // taken as a limit text that is not valid, so "p.txt -d" gives 1000.
  const Case cases[] = {
      {{"p.txt"}, "p.txt", 1000, false},
      {{"p.txt", "250"}, "p.txt", 250, false},
      {{"p.txt", "250", "77", "x"}, "p.txt", 250, false},
      {{"p.txt", "-d"}, "p.txt", 1000, false},
      {{"-d", "50"}, "$sosuu$.txt", 50, true},
      {{"-D"}, "$sosuu$.txt", 1000, true},
      {{"-d "}, "-d ", 1000, false},
      {{" -d"}, " -d", 1000, false},
      {{"-debug"}, "-debug", 1000, false},
      {{"/d"}, "/d", 1000, false},
      {{"d"}, "d", 1000, false},
      {{"-dd"}, "-dd", 1000, false},
      {{"-"}, "-", 1000, false},
      {{"$sosuu$.txt"}, "$sosuu$.txt", 1000, false},
      {{"", "10"}, "", 10, false},  // an empty argument counts and names standard output
  };
  for (const Case& c : cases) {
    support::ResetProgram();
    SCOPED_TRACE(::testing::PrintToString(c.arguments));
    fake::SetArguments(c.arguments);
    fake::StandardInput().bytes = "never read\r\n";
    EXPECT_EQ(RunSetup(), std::nullopt);
    EXPECT_EQ(std::string(ArgSlots[0]), c.name);
    EXPECT_EQ(LimitCount, c.limitCount);
    EXPECT_EQ(DebugMode, c.debug);
    // A readAt of 0 shows that standard input was never touched when arguments were given.
    EXPECT_EQ(fake::StandardInput().readAt, 0u);
    // Debug cases are left out of the silence check.
    if (!c.debug) {
      EXPECT_EQ(ConsoleText(), "") << "no title, usage or prompt with arguments";
    }
  }
}

TEST(Setup, FillsDmxFirstWhateverFollows) {
  fake::SetArguments({"p.txt", "-1"});
  // "-1" becomes 4294967295 and is refused with exit code 1, yet Dmx is already filled by then.
  EXPECT_EQ(RunSetup(), 1);
  // Each of the 32 words holds only bit i.
  for (int i = 0; i < 32; ++i) EXPECT_EQ(Dmx[i], std::uint32_t{1} << i);
}

TEST(Setup, AcceptsMaxLimitItself) {
  fake::SetArguments({"p.txt", std::to_string(MaxLimit)});
  EXPECT_EQ(RunSetup(), std::nullopt);
  // The refusal is only for limits strictly above MaxLimit.
  EXPECT_EQ(LimitCount, MaxLimit);
}

TEST(Setup, RefusesALimitAboveMaxLimitWithItsLineAndExitCode1BeforeAnyFile) {
  fake::Files()["p.txt"].bytes = "an older file\r\n";
  fake::SetArguments({"p.txt", std::to_string(MaxLimit + 1u)});
  EXPECT_EQ(support::RunProgram(), 1);
  EXPECT_EQ(support::Out(), Refusal());
  // The older file keeps its bytes and is not open, so the refusal came before any file was
  // opened.
  EXPECT_EQ(fake::Files().size(), 1u);
  EXPECT_EQ(fake::Files()["p.txt"].bytes, "an older file\r\n");
  EXPECT_FALSE(fake::Files()["p.txt"].open);
}

TEST(Setup, RefusalAfterThePromptsFollowsThem) {
  fake::StandardInput().bytes = "p.txt\r\n-1\r\n";
  EXPECT_EQ(support::RunProgram(), 1);
  EXPECT_EQ(support::Out(), TitleLine() + UsageLine() + FilePrompt() + LimitPrompt() + Refusal());
  // No file exists afterwards, because the refusal came before the answered name was used.
  EXPECT_TRUE(fake::Files().empty());
}

TEST(Setup, DebugModeWithATooLargeLimitPrintsOnlyTheRefusal) {
  for (const char* flag : {"-d", "-D"}) {
    support::ResetProgram();
    // 9999999999 becomes 1410065407, which is above MaxLimit.
    fake::SetArguments({flag, "9999999999"});
    EXPECT_EQ(support::RunProgram(), 1);
    // Nothing appears before the refusal, whether the flag is -d or -D.
    EXPECT_EQ(support::Out(), Refusal());
    EXPECT_TRUE(fake::Files().empty());
  }
}

TEST(Setup, PlainNamesCloseToTheDebugFlagNameTheFileItself) {
  for (const char* name : {"-d ", "-debug", "/d"}) {
    support::ResetProgram();
    SCOPED_TRACE(name);
    fake::SetArguments({name, "100"});
    EXPECT_EQ(support::RunProgram(), 0);
    // These names are taken as they are, and the list up to 100 is written under them.
    EXPECT_EQ(fake::Files()[name].bytes, support::Lines(support::PrimesUpTo(100)));
    EXPECT_EQ(fake::Files().count("$sosuu$.txt"), 0u);
  }
}

TEST(Setup, DebugFlagWritesTheListToTheFixedName) {
  for (const char* flag : {"-d", "-D"}) {
    support::ResetProgram();
    fake::SetArguments({flag, "100"});
    EXPECT_EQ(support::RunProgram(), 0);
    EXPECT_EQ(fake::Files()["$sosuu$.txt"].bytes, support::Lines(support::PrimesUpTo(100)));
    // The fixed name is the only file the run creates.
    EXPECT_EQ(fake::Files().size(), 1u);
  }
}

// With stdin at its end both answers are empty: the list goes to standard
// output, between the start line and the end line.
TEST(Setup, EmptyAnswerSendsThePrimesToStandardOutput) {
  fake::StandardOutput().kind = platform::FileKind::CharDevice;
  // The single reading 01:02:03.004 gives (1 * 60 + 2) * 60 + 3 = 3723 s, which is 3723004 ms, for
  // both the start and end lines.
  fake::ScriptClock({{2026, 3, 14, 1, 2, 3, 4}});
  EXPECT_EQ(support::RunProgram(), 0);
  const std::string start = ToCp932("  開始 ") + "3723004\r\n";
  const std::string end = ToCp932("  終了 ") + "3723004\r\n";
  const std::string out = support::Out();
  const std::string before = TitleLine() + UsageLine() + FilePrompt() + LimitPrompt() +
                             ToCp932("ザンテロ・バージョン５(１億未満最適化)(1000)\r\n") + start;
  ASSERT_TRUE(out.starts_with(before));
  const std::size_t list = before.size();
  // With the default limit of 1000 the list is 811 bytes, and it sits between the start line and
  // the end line.
  ASSERT_EQ(out.find(end, list), list + 811);
  EXPECT_EQ(out.substr(list, 811), support::Lines(support::PrimesUpTo(1000)));
  EXPECT_TRUE(fake::Files().empty());
}

TEST(Setup, FileNameTooLongForTheNameFieldEndsTheRunWithCode206) {
  fake::ScriptClock({{2026, 3, 14, 1, 2, 3, 4}});
  fake::SetArguments({std::string(300, 'n'), "10"});
  // The 300-byte name fails with code 206 only after the banner and start line, and no file is
  // created.
  EXPECT_EQ(support::RunProgram(), 1);
  const std::string before =
      ToCp932("ザンテロ・バージョン５(１億未満最適化)(10)\r\n  開始 3723004\r\n");
  EXPECT_TRUE(
      support::IsBeforeThenReport(support::Out(), before, "EInOutError", "I/O エラー (206)."));
  EXPECT_TRUE(fake::Files().empty());
}
