// Writing channels: when buffered bytes reach the platform, opening and
// closing with their codes, and the bounds of the name field.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "textio/textchannel.hpp"
#include "unit/support.hpp"

using platform::FileKind;

namespace {

// Statements of assorted sizes: short lines, an empty line, a line longer
// than the buffer, one of exactly two buffers, and a statement without a
// line end.
std::vector<std::string> SampleStatements() {
  std::vector<std::string> statements;
  for (int k = 0; k < 40; ++k) statements.push_back("line " + std::to_string(k * 37) + "\r\n");
  statements.push_back("\r\n");
  // With its CR LF this statement is 302 bytes, so a character device gets it as 128, 128 and then
  // 46.
  statements.push_back(std::string(300, 'x') + "\r\n");
  // 254 bytes plus CR LF make exactly 256, two whole pieces with no remainder write after them.
  statements.push_back(std::string(254, 'y') + "\r\n");
  statements.push_back("no line end");
  for (int k = 0; k < 10; ++k) statements.push_back(std::to_string(k) + "\r\n");
  return statements;
}

// A channel open for writing on a disk that refuses every write (112),
// with bytes in its buffer, so that its close cannot write them out.
fake::Object& OpenOnAFullDiskWithBytesPending(TextChannel& channel) {
  fake::Object& file = fake::Files()["full.txt"];
  // A failing write at index 0 makes the very first write fail, and 112 is the code the tests
  // below expect to find in PendingIoError.
  file.failWriteAt = 0;
  file.writeError = 112;
  BindName(channel, "full.txt");
  OpenForWrite(channel);
  // "pending" is 7 bytes, below one buffer, so on a disk file nothing is written until a close or
  // a reopen tries to write it out.
  PutText(channel, "pending");
  return file;
}

void WriteStatements(TextChannel& channel, const std::vector<std::string>& statements) {
  for (const std::string& statement : statements) {
    // A statement ending in CR LF goes out as its text and then PutLineEnd; any other is closed
    // with EndStatement, which adds no bytes. Either way the written bytes equal the statement, so
    // ExpectedWrites can work from the statements as they stand.
    if (statement.size() >= 2 && statement.ends_with("\r\n")) {
      PutText(channel, std::string_view(statement).substr(0, statement.size() - 2));
      PutLineEnd(channel);
    } else {
      PutText(channel, statement);
      EndStatement(channel);
    }
  }
}

// What the platform must see: 128-byte blocks and the rest at the close, or,
// on a character device, each statement at its end (a statement longer than
// the buffer in 128-byte pieces first).
std::vector<std::string> ExpectedWrites(const std::vector<std::string>& statements,
                                        bool perStatement) {
  std::vector<std::string> writes;
  // Cuts bytes into full 128-byte pieces and one shorter remainder if any: 302 bytes give 128,
  // 128, 46; 256 give 128, 128; an empty string gives no write at all.
  auto cut = [&](const std::string& bytes) {
    std::size_t at = 0;
    for (; bytes.size() - at >= 128; at += 128) writes.push_back(bytes.substr(at, 128));
    if (at < bytes.size()) writes.push_back(bytes.substr(at));
  };
  // On a character device each statement is cut by itself. Otherwise all statements are joined
  // first, because blocks fill across statement boundaries and only the last partial block goes
  // out at the close.
  if (perStatement) {
    for (const std::string& statement : statements) cut(statement);
  } else {
    std::string all;
    for (const std::string& statement : statements) all += statement;
    cut(all);
  }
  return writes;
}

// One kind of platform object and whether writes reach it statement by statement.
struct KindCase {
  FileKind kind;
  bool perStatement;
};

const KindCase KindCases[] = {
    {FileKind::Disk, false},
    {FileKind::Pipe, false},
    {FileKind::CharDevice, true},
};

}  // namespace

TEST(TextChannel, DiskAndPipeGetWholeBlocksOf128BytesAndACharDeviceEveryStatement) {
  const std::vector<std::string> statements = SampleStatements();
  for (const KindCase& c : KindCases) {
    support::ResetProgram();
    SCOPED_TRACE(static_cast<int>(c.kind));
    // The object is created with the given kind before the open, so the channel's buffering
    // depends on that kind alone.
    fake::CreateAs("out.txt", c.kind);
    TextChannel file;
    BindName(file, "out.txt");
    OpenForWrite(file);
    WriteStatements(file, statements);
    CloseChannel(file);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_EQ(support::Writes(fake::Files()["out.txt"]),
              ExpectedWrites(statements, c.perStatement));
    // The close releases the file as well as writing out the remainder.
    EXPECT_FALSE(fake::Files()["out.txt"].open);
  }
}

TEST(TextChannel, ConsoleOutBuffersByTheKindOfStandardOutput) {
  const std::vector<std::string> statements = SampleStatements();
  for (const KindCase& c : KindCases) {
    support::ResetProgram();
    SCOPED_TRACE(static_cast<int>(c.kind));
    // ConsoleOut is not opened here; its first PutText opens it, and the kind of standard output
    // then decides the buffering.
    fake::StandardOutput().kind = c.kind;
    WriteStatements(ConsoleOut, statements);
    CloseChannel(ConsoleOut);
    EXPECT_EQ(PendingIoError, 0);
    EXPECT_EQ(support::Writes(fake::StandardOutput()), ExpectedWrites(statements, c.perStatement));
  }
}

TEST(TextChannel, EmptyStatementOnACharDeviceWritesNothing) {
  fake::StandardOutput().kind = FileKind::CharDevice;
  PutText(ConsoleOut, "");
  EndStatement(ConsoleOut);
  EndStatement(ConsoleOut);
  // No statement had bytes, so not even a zero-length write reaches the platform.
  EXPECT_TRUE(fake::StandardOutput().writeSizes.empty());
  EXPECT_EQ(PendingIoError, 0);
}

TEST(TextChannel, EmptyNameWritesToStandardOutputAndClosingLeavesTheStreamOpen) {
  fake::StandardOutput().kind = FileKind::CharDevice;
  PutText(ConsoleOut, "before ");
  EndStatement(ConsoleOut);
  TextChannel list;
  // An empty name binds the channel to standard output.
  BindName(list, "");
  OpenForWrite(list);
  PutInt32(list, 2);
  PutLineEnd(list);
  // This close must not close the stream itself, as the ConsoleOut write after it shows.
  CloseChannel(list);
  EXPECT_EQ(PendingIoError, 0);
  // ConsoleOut still writes through the same standard output.
  PutText(ConsoleOut, "after");
  EndStatement(ConsoleOut);
  EXPECT_EQ(PendingIoError, 0);
  // "before " is already out because EndStatement flushes on a character device, so the list's "2"
  // follows it in order.
  EXPECT_EQ(support::Out(), "before 2\r\nafter");
}

TEST(TextChannel, CreatingAnExistingFileEmptiesIt) {
  fake::Files()["old.txt"].bytes = "a much longer old content\r\n";
  TextChannel file;
  BindName(file, "old.txt");
  // Opening for writing empties the file: the old 27 bytes are replaced by "new" rather than
  // overwritten at the start.
  OpenForWrite(file);
  PutText(file, "new");
  CloseChannel(file);
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_EQ(fake::Files()["old.txt"].bytes, "new");
}

TEST(TextChannel, ReopeningAnOpenChannelClosesItFirstWritingOutItsBuffer) {
  TextChannel file;
  BindName(file, "f.txt");
  OpenForWrite(file);
  PutText(file, "first line");
  PutLineEnd(file);  // a disk file: still in the buffer
  EXPECT_TRUE(fake::Files()["f.txt"].bytes.empty());
  // Reading finds "first line" only because this open first closes the channel and so writes out
  // its buffer.
  OpenForRead(file);
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_EQ(std::string(GetLine(file)), "first line");
  EXPECT_TRUE(AtEnd(file));
}

// An open of a channel that is open closes it first; when that close cannot
// write out its buffer, the open goes no further: the channel stays open for
// writing on its file, and the close's code is left for the CheckIo.
TEST(TextChannel, OpenOfAChannelWhoseCloseFailsToWriteOutStopsThere) {
  for (const bool forRead : {false, true}) {
    support::ResetProgram();
    SCOPED_TRACE(forRead ? "OpenForRead" : "OpenForWrite");
    TextChannel channel;
    const fake::Object& file = OpenOnAFullDiskWithBytesPending(channel);
    // The handle is kept to show afterwards that the channel was not opened again.
    const platform::Handle handle = channel.handle;
    if (forRead)
      OpenForRead(channel);
    else
      OpenForWrite(channel);
    EXPECT_EQ(PendingIoError, 112);
    EXPECT_EQ(channel.mode, ChannelMode::Writing);
    EXPECT_EQ(channel.handle, handle);
    EXPECT_TRUE(file.open);
    // With every write failing, the single attempt is the one made by the close.
    EXPECT_EQ(file.writeAttempts, 1u) << "the file was opened again";
  }
}

// The system would take such a name only up to its zero byte: "data", zero,
// ".new" would empty "data", and a lone zero byte would be standard output.
TEST(TextChannel, NameWithAZeroByteAnywhereIsRefusedWith123BeforeItReachesTheSystem) {
  // The zero sits at 280, past the 260-byte name field, yet the expected code is the invalid-name
  // one rather than the too-long one.
  std::string pastTheField(300, 'n');
  pastTheField[280] = '\0';
  const std::string names[] = {std::string("data\0.new", 9), std::string(1, '\0'),
                               std::string("data\0", 5), pastTheField};
  for (const std::string& name : names) {
    for (const bool forRead : {false, true}) {
      support::ResetProgram();
      SCOPED_TRACE(::testing::PrintToString(name) + (forRead ? " for reading" : " for writing"));
      // "data" is what a name cut at its zero would reach; it must keep its bytes, stay closed and
      // be the only file.
      fake::Files()["data"].bytes = "old\r\n";
      TextChannel channel;
      BindName(channel, name);
      if (forRead)
        OpenForRead(channel);
      else
        OpenForWrite(channel);
      EXPECT_EQ(PendingIoError, platform::ErrorInvalidName);
      EXPECT_EQ(channel.mode, ChannelMode::Closed);
      EXPECT_EQ(fake::Files().size(), 1u);
      EXPECT_EQ(fake::Files()["data"].bytes, "old\r\n");
      EXPECT_FALSE(fake::Files()["data"].open);
      PendingIoError = 0;
      PutText(channel, "2\r\n");
      EXPECT_EQ(PendingIoError, ErrorNotOpenForWrite);
      // Nothing reached standard output, as it would have had the name been taken as empty.
      EXPECT_EQ(support::Out(), "");
    }
  }
}

TEST(TextChannel, FailedCreationLeavesTheChannelClosedWithThePlatformCode) {
  for (std::int32_t code : {3, 5, 4}) {
    support::ResetProgram();
    // Each code given to FailOpen must come back unchanged in PendingIoError.
    fake::FailOpen("no/such/dir.txt", code);
    TextChannel file;
    BindName(file, "no/such/dir.txt");
    OpenForWrite(file);
    EXPECT_EQ(PendingIoError, code);
    EXPECT_EQ(file.mode, ChannelMode::Closed);
    // Cleared so that the next check sees only the code of the write.
    PendingIoError = 0;
    PutText(file, "x");
    EXPECT_EQ(PendingIoError, ErrorNotOpenForWrite);
  }
}

TEST(TextChannel, ObjectOfUnknownKindIsReleasedAndGives105) {
  fake::CreateAs("strange", FileKind::Unknown);
  TextChannel file;
  BindName(file, "strange");
  OpenForWrite(file);
  EXPECT_EQ(PendingIoError, ErrorNotOpenForWrite);
  EXPECT_EQ(file.mode, ChannelMode::Closed);
  // The object was opened to learn its kind and must be released again.
  EXPECT_FALSE(fake::Files()["strange"].open);
}

TEST(TextChannel, ConsoleOutThatCannotOpenGives105PlacesNothingAndRetriesAtTheNextWrite) {
  fake::StandardOutput().kind = FileKind::Unknown;
  // The failed open places nothing: "lost" never shows in the output.
  PutText(ConsoleOut, "lost");
  EXPECT_EQ(PendingIoError, ErrorNotOpenForWrite);
  PendingIoError = 0;
  fake::StandardOutput().kind = FileKind::CharDevice;
  // ConsoleOut tries to open again at this write and now succeeds.
  PutText(ConsoleOut, "shown");
  EndStatement(ConsoleOut);
  EXPECT_EQ(PendingIoError, 0);
  EXPECT_EQ(support::Out(), "shown");
}

TEST(TextChannel, ConsoleOutOnAClosedStandardOutputGives105WhateverCameBefore) {
  fake::CloseStandardOutput();
  // This earlier code must be replaced; compare ConsoleOut's own successful open below, which
  // keeps an earlier code.
  PendingIoError = 3;
  PutText(ConsoleOut, "x");
  EXPECT_EQ(PendingIoError, ErrorNotOpenForWrite);
  EXPECT_EQ(ConsoleOut.mode, ChannelMode::Closed);
}

TEST(TextChannel, StandardOutputRefusedByThePlatformGivesItsCodeOnEveryChannelOnIt) {
  // The refusal code must appear both for ConsoleOut and for a channel bound to the empty name.
  fake::RefuseStandardOutput(32);
  PutText(ConsoleOut, "x");
  EXPECT_EQ(PendingIoError, 32);
  PendingIoError = 0;
  TextChannel list{};
  BindName(list, "");
  OpenForWrite(list);
  EXPECT_EQ(PendingIoError, 32);
  EXPECT_EQ(list.mode, ChannelMode::Closed);
  // The failure is reported only through PendingIoError, with nothing written to standard error.
  EXPECT_TRUE(fake::StandardError().bytes.empty());
}

TEST(TextChannel, ConsoleOutOpeningItselfKeepsAnEarlierCode) {
  PendingIoError = 5;
  PutText(ConsoleOut, "x");
  EXPECT_EQ(PendingIoError, 5);
}

TEST(TextChannel, ConsoleInThatCannotOpenGives104AndReadsAsTheEnd) {
  fake::CloseStandardInput();
  // A ConsoleIn that cannot open reads as an empty line.
  EXPECT_EQ(std::string(GetLine(ConsoleIn)), "");
  EXPECT_EQ(PendingIoError, ErrorNotOpenForRead);
  PendingIoError = 0;
  // AtEnd answers true and stores the code again after it was cleared.
  EXPECT_TRUE(AtEnd(ConsoleIn));
  EXPECT_EQ(PendingIoError, ErrorNotOpenForRead);
}

TEST(TextChannel, ReadingOrWritingAChannelInTheWrongModeStoresItsCode) {
  fake::Files()["r.txt"].bytes = "text\r\n";
  TextChannel unopened;
  BindName(unopened, "r.txt");
  // A bound but unopened channel reports end of input and the not-open-for-read code.
  EXPECT_TRUE(AtEnd(unopened));
  EXPECT_EQ(PendingIoError, ErrorNotOpenForRead);
  PendingIoError = 0;
  PutByte(unopened, 'x');
  EXPECT_EQ(PendingIoError, ErrorNotOpenForWrite);

  PendingIoError = 0;
  TextChannel reading;
  BindName(reading, "r.txt");
  OpenForRead(reading);
  PutText(reading, "x");
  EXPECT_EQ(PendingIoError, ErrorNotOpenForWrite);
  // The refused write leaves the file as it was.
  EXPECT_EQ(fake::Files()["r.txt"].bytes, "text\r\n");

  PendingIoError = 0;
  TextChannel writing;
  BindName(writing, "w.txt");
  OpenForWrite(writing);
  // Reading a channel open for writing gives the empty string.
  EXPECT_EQ(std::string(GetLine(writing)), "");
  EXPECT_EQ(PendingIoError, ErrorNotOpenForRead);
}

TEST(TextChannel, ClosingAChannelThatIsNotOpenGives103ExceptForConsoleIn) {
  TextChannel never;
  BindName(never, "n.txt");
  CloseChannel(never);
  EXPECT_EQ(PendingIoError, ErrorNotOpen);

  PendingIoError = 0;
  TextChannel twice;
  BindName(twice, "t.txt");
  OpenForWrite(twice);
  CloseChannel(twice);
  EXPECT_EQ(PendingIoError, 0);
  CloseChannel(twice);
  EXPECT_EQ(PendingIoError, ErrorNotOpen);

  PendingIoError = 0;
  CloseChannel(ConsoleOut);
  EXPECT_EQ(PendingIoError, ErrorNotOpen);

  PendingIoError = 0;
  // ConsoleIn alone may be closed without being open and stores no code.
  CloseChannel(ConsoleIn);
  EXPECT_EQ(PendingIoError, 0);
}

TEST(TextChannel, FailedWriteOutAtCloseKeepsTheChannelOpenForWriting) {
  TextChannel channel;
  const fake::Object& file = OpenOnAFullDiskWithBytesPending(channel);
  // The write-out fails, so the channel stays in Writing mode and the file stays open.
  CloseChannel(channel);
  EXPECT_EQ(PendingIoError, 112);
  EXPECT_EQ(channel.mode, ChannelMode::Writing);
  EXPECT_TRUE(file.open);
}

TEST(TextChannel, FailedReleaseStoresThePlatformCodeAndClosesTheChannel) {
  // Here the write-out succeeds and only the release fails, so "abc" is on the file and the
  // channel is Closed.
  fake::Files()["c.txt"].closeError = 5;
  TextChannel channel;
  BindName(channel, "c.txt");
  OpenForWrite(channel);
  PutText(channel, "abc");
  CloseChannel(channel);
  EXPECT_EQ(PendingIoError, 5);
  EXPECT_EQ(channel.mode, ChannelMode::Closed);
  EXPECT_EQ(fake::Files()["c.txt"].bytes, "abc");
}

TEST(TextChannel, FailedWriteDropsTheBlockAndTheRestOfThatOperationButNotTheNextOne) {
  fake::Object& file = fake::Files()["d.txt"];
  // The first write (128 'a') succeeds and the second fails.
  file.failWriteAt = 1;
  file.writeError = 112;
  TextChannel channel;
  BindName(channel, "d.txt");
  OpenForWrite(channel);
  // 300 bytes: the 'a' block is written, the 'b' block fails and is dropped, and the 44 'c' bytes
  // of the same call are dropped with it.
  PutText(channel, std::string(128, 'a') + std::string(128, 'b') + std::string(44, 'c'));
  EXPECT_EQ(PendingIoError, 112);
  PutText(channel, "tail");  // the statement goes on after a failure
  PutLineEnd(channel);
  CloseChannel(channel);
  EXPECT_EQ(PendingIoError, 112);
  EXPECT_EQ(fake::Files()["d.txt"].bytes, std::string(128, 'a') + "tail\r\n");
}

TEST(TextChannel, LastFailureOfAStatementWins) {
  TextChannel channel;
  BindName(channel, "x.txt");
  // The close of a channel never opened stores 103, and the PutText after it replaces that with
  // 105.
  CloseChannel(channel);
  EXPECT_EQ(PendingIoError, ErrorNotOpen);
  PutText(channel, "x");
  EXPECT_EQ(PendingIoError, ErrorNotOpenForWrite);
}

// The name field holds 259 bytes and a zero. A longer name is refused with
// 206 rather than cut, and nothing lands beyond the field.
TEST(TextChannel, NamesOf260BytesOrMoreAreRefusedWith206AndStayInsideTheField) {
  // The guard lies directly after the channel, so any byte written past the name field would
  // change its 0x5A fill.
  struct Guarded {
    TextChannel channel;
    char guard[2048];
  };
  // 259 bytes fit with their zero, 260 is the first length refused, and the larger ones would run
  // far past the field.
  for (std::size_t length : {259u, 260u, 261u, 1000u, 2000u}) {
    support::ResetProgram();
    SCOPED_TRACE(length);
    const std::string name(length, 'n');
    auto guarded = std::make_unique<Guarded>();
    std::memset(guarded->guard, 0x5A, sizeof guarded->guard);
    // Binding any length leaves the channel Closed, at position and end 0, with a zeroed buffer.
    BindName(guarded->channel, name);
    EXPECT_EQ(guarded->channel.mode, ChannelMode::Closed);
    EXPECT_EQ(guarded->channel.position, 0u);
    EXPECT_EQ(guarded->channel.end, 0u);
    for (std::uint8_t byte : guarded->channel.buffer) ASSERT_EQ(byte, 0);
    for (char byte : guarded->guard) ASSERT_EQ(byte, 0x5A);

    OpenForWrite(guarded->channel);
    if (length < ChannelNameField) {
      EXPECT_EQ(PendingIoError, 0);
      PutText(guarded->channel, "ok");
      CloseChannel(guarded->channel);
      EXPECT_EQ(fake::Files()[name].bytes, "ok");
    } else {
      EXPECT_EQ(PendingIoError, platform::ErrorNameTooLong);
      EXPECT_EQ(guarded->channel.mode, ChannelMode::Closed);
      // The refusal comes before any file is created.
      EXPECT_TRUE(fake::Files().empty()) << "nothing may be created under a cut name";
      PendingIoError = 0;
      // Opening for reading is refused the same way.
      OpenForRead(guarded->channel);
      EXPECT_EQ(PendingIoError, platform::ErrorNameTooLong);
    }
  }
}
