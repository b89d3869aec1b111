// The buffered text layer through which every console and file byte passes.
//
// Contract: output is made of statements, a run of Put operations on one
// channel closed by PutLineEnd or EndStatement; opens, closes, line reads and
// AtEnd are statements of their own. No operation reports failure through
// its result: a failing one stores its code in PendingIoError (the last
// failure wins) and the rest of the statement still runs. CheckIo, which
// follows every statement, ends the run with the failure report
// (failure.hpp) when a code is pending. Bytes are never converted: all
// texts are Shift-JIS as stored.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/platform.hpp"
#include "textio/decimal.hpp"  // the digits of PutInt64, which is in line
#include "textio/failure.hpp"  // CheckIo and PendingIoError
#include "textio/text.hpp"

enum class ChannelMode : std::uint8_t { Closed, Reading, Writing };

constexpr std::uint32_t ChannelBufferSize = 128;
// 259 bytes of name and a terminating zero. A longer name fills the field
// without its zero, and opening it is refused with code 206 (the file name
// is too long) instead of touching the disk under a cut name.
constexpr std::uint32_t ChannelNameField = 260;

struct TextChannel {
  char name[ChannelNameField];
  // The system would read the name only up to its first zero byte, so a
  // name that holds one is refused at the open with code 123.
  bool nameHoldsZeroByte;
  ChannelMode mode;
  platform::Handle handle;
  std::uint8_t buffer[ChannelBufferSize];
  std::uint32_t position;  // next byte to fill (writing) or to take (reading)
  std::uint32_t end;       // valid bytes in the buffer (reading)
  bool flushesAtStatementEnd;
  bool releasesOnClose;
};

extern TextChannel ConsoleOut;
extern TextChannel ConsoleIn;

// The layer's own codes.
constexpr std::int32_t ErrorNotOpen = 103;  // close of a channel that is not open
constexpr std::int32_t ErrorNotOpenForRead = 104;
constexpr std::int32_t ErrorNotOpenForWrite = 105;

void BindName(TextChannel& channel, std::string_view name);
void OpenForWrite(TextChannel& channel);
void OpenForRead(TextChannel& channel);
void CloseChannel(TextChannel& channel);

void PutText(TextChannel& channel, std::string_view text);
void PutByte(TextChannel& channel, char byte);
inline void PutInt32(TextChannel& channel, std::int32_t value);
inline void PutInt64(TextChannel& channel, std::int64_t value);
void PutFixed(TextChannel& channel, double value, int width, int decimals);
inline void PutLineEnd(TextChannel& channel);
inline void EndStatement(TextChannel& channel);

// A line of more than 1 GiB ends the run with the EOutOfMemory report: a
// line without end (standard input from a device of zeros) must not take
// all the memory there is.
constexpr std::size_t MaxLineBytes = std::size_t{1} << 30;
Text GetLine(TextChannel& channel);
bool AtEnd(TextChannel& channel);

// Ends the process: closes ConsoleIn, then ConsoleOut (writing out what it
// holds), then exits. A normal end (code 0) whose final write-out of
// ConsoleOut fails ends with 1 instead, so a lost report never passes as a
// success.
[[noreturn]] void EndProcess(int exitCode);

// Every byte a Put operation places goes through here, but for the in-line
// fast paths below: it opens ConsoleOut at its first write and writes out
// each buffer that becomes full.
void PlaceBytes(TextChannel& channel, const char* bytes, std::uint32_t count);
// Every platform write of a channel: writes out what the buffer holds with
// one platform write (nothing when it is empty). A failure stores its code,
// drops the bytes and gives false.
bool WriteOutBuffer(TextChannel& channel);

// The prime list is tens of millions of statements of PutInt64 and
// PutLineEnd, so these two place their bytes themselves, in line, in the
// common case: a channel open for writing whose buffer the bytes leave short
// of full. There PlaceBytes would do no more than copy them to the buffer at
// position and advance it, with no platform write; in every other case they
// call PlaceBytes. So both ways place the same bytes and make the same
// platform writes.

inline void PutInt64(TextChannel& channel, std::int64_t value) {
  // Any value of 32 bits, written straight into the buffer; WriteDigits
  // stores 8 bytes whatever the count, so it needs 8 bytes of room.
  if (channel.mode == ChannelMode::Writing && value >= 0 && value <= 0xFFFFFFFF) [[likely]] {
    const auto magnitude = static_cast<std::uint32_t>(value);
    const std::uint32_t count = textio_detail::CountDigits(magnitude);
    const std::uint32_t position = channel.position;
    if (position + count < ChannelBufferSize && position <= ChannelBufferSize - 8) [[likely]] {
      textio_detail::WriteDigits(magnitude, count,
                                 reinterpret_cast<char*>(channel.buffer + position));
      channel.position = position + count;
      return;
    }
  }
  char text[MaxInt64Digits];
  char* const end = text + sizeof text;
  const char* const start = FormatInt64(value, end);
  PlaceBytes(channel, start, static_cast<std::uint32_t>(end - start));
}

// One of the layer's Put operations in its own right, beside PutInt64: the
// checkpoints and the report's figures are 32-bit values, and their digits
// are the same through either.
inline void PutInt32(TextChannel& channel, std::int32_t value) { PutInt64(channel, value); }

inline void EndStatement(TextChannel& channel) {
  if (channel.mode == ChannelMode::Writing && channel.flushesAtStatementEnd)
    WriteOutBuffer(channel);
}

inline void PutLineEnd(TextChannel& channel) {
  if (channel.mode == ChannelMode::Writing && channel.position < ChannelBufferSize - 2) [[likely]] {
    channel.buffer[channel.position] = '\r';
    channel.buffer[channel.position + 1] = '\n';
    channel.position += 2;
  } else {
    PlaceBytes(channel, "\r\n", 2);
  }
  EndStatement(channel);
}
