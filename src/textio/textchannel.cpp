// Channels: opening, buffering, statement ends, reading lines, closing.
#include "textio/textchannel.hpp"

#include <algorithm>
#include <cstring>

TextChannel ConsoleOut{};
TextChannel ConsoleIn{};
std::int32_t PendingIoError = 0;

namespace {

constexpr std::uint8_t CtrlZ = 0x1A;

// The code that refuses the channel's name before it reaches the system, or 0.
std::int32_t NameRefusal(const TextChannel& channel) {
  if (channel.nameHoldsZeroByte) return platform::ErrorInvalidName;
  if (std::memchr(channel.name, 0, ChannelNameField) == nullptr) return platform::ErrorNameTooLong;
  return 0;
}

void Fail(std::int32_t code) { PendingIoError = code; }

// What tells the two directions of a channel apart.
struct Direction {
  ChannelMode mode;
  TextChannel& console;  // the channel that opens itself at its first use
  std::int32_t notOpen;  // the code for a channel not open this way
  platform::Handle (*standardStream)();
  platform::Handle (*openNamed)(const char* name, std::int32_t& error);
};

constexpr Direction ForWriting{ChannelMode::Writing, ConsoleOut, ErrorNotOpenForWrite,
                               platform::StandardOutput, platform::CreateForWrite};
constexpr Direction ForReading{ChannelMode::Reading, ConsoleIn, ErrorNotOpenForRead,
                               platform::StandardInput, platform::OpenForRead};

// The code for a standard stream that cannot be had: the channel's own 105
// or 104, or, where the platform refuses standard output because another run
// writes its file, the platform's code, which says why.
std::int32_t StandardStreamFailure(const Direction& direction) {
  if (direction.mode == ChannelMode::Writing)
    if (const std::int32_t refusal = platform::StandardOutputRefusal()) return refusal;
  return direction.notOpen;
}

// OpenForWrite and OpenForRead.
void Open(TextChannel& channel, const Direction& direction) {
  if (channel.mode != ChannelMode::Closed) {
    CloseChannel(channel);
    // A failed write-out leaves the channel open, its code pending.
    if (channel.mode != ChannelMode::Closed) return;
  }
  if (const std::int32_t refusal = NameRefusal(channel)) return Fail(refusal);

  platform::Handle handle;
  const bool standardStream = channel.name[0] == '\0';
  if (standardStream) {
    handle = direction.standardStream();
    if (handle == platform::NoHandle) return Fail(StandardStreamFailure(direction));
  } else {
    std::int32_t code = 0;
    handle = direction.openNamed(channel.name, code);
    if (handle == platform::NoHandle) return Fail(code);
  }
  // Only writing asks what was opened: a character device flushes at every
  // statement end, a reading channel never does.
  bool flushes = false;
  if (direction.mode == ChannelMode::Writing) {
    const platform::FileKind kind = platform::KindOf(handle);
    if (kind == platform::FileKind::Unknown) {
      if (!standardStream) platform::Close(handle);
      return Fail(ErrorNotOpenForWrite);
    }
    flushes = kind == platform::FileKind::CharDevice;
  }
  channel.handle = handle;
  channel.mode = direction.mode;
  channel.position = 0;
  channel.end = 0;
  channel.flushesAtStatementEnd = flushes;
  channel.releasesOnClose = !standardStream;
}

// Whether the channel is open this way. ConsoleOut and ConsoleIn open
// themselves at their first use, leaving an earlier code pending; any
// failure of that gives the code of a channel not open this way, 105 or 104,
// unless the platform says why standard output is refused.
bool Ready(TextChannel& channel, const Direction& direction) {
  if (channel.mode == direction.mode) [[likely]]
    return true;
  if (&channel == &direction.console) {
    const std::int32_t earlier = PendingIoError;
    PendingIoError = 0;
    Open(channel, direction);
    if (PendingIoError == 0) {
      PendingIoError = earlier;
      return true;
    }
    Fail(StandardStreamFailure(direction));
    return false;
  }
  Fail(direction.notOpen);
  return false;
}

// Makes at least one unread byte available; false at the end of the input.
// A vanished writer (109) is the end of the input, not a failure.
bool Refill(TextChannel& channel) {
  if (channel.position < channel.end) return true;
  std::uint32_t received = 0;
  const std::int32_t code =
      platform::Read(channel.handle, channel.buffer, ChannelBufferSize, received);
  channel.position = 0;
  channel.end = code == 0 ? received : 0;
  if (code != 0 && code != platform::ErrorBrokenPipe) Fail(code);
  return channel.end > 0;
}

bool NextIsEnd(TextChannel& channel) {
  return !Refill(channel) || channel.buffer[channel.position] == CtrlZ;
}

}  // namespace

bool WriteOutBuffer(TextChannel& channel) {
  const std::uint32_t count = channel.position;
  channel.position = 0;
  if (count == 0) return true;
  const std::int32_t code = platform::Write(channel.handle, channel.buffer, count);
  if (code != 0) {
    Fail(code);
    return false;
  }
  return true;
}

void PlaceBytes(TextChannel& channel, const char* bytes, std::uint32_t count) {
  if (!Ready(channel, ForWriting)) return;
  if (ChannelBufferSize - channel.position > count) [[likely]] {
    std::memcpy(channel.buffer + channel.position, bytes, count);
    channel.position += count;
    return;
  }
  while (count > 0) {
    const std::uint32_t room = ChannelBufferSize - channel.position;
    const std::uint32_t part = std::min(room, count);
    std::memcpy(channel.buffer + channel.position, bytes, part);
    channel.position += part;
    bytes += part;
    count -= part;
    if (channel.position == ChannelBufferSize && !WriteOutBuffer(channel)) return;
  }
}

void BindName(TextChannel& channel, std::string_view name) {
  channel = TextChannel{};
  // A name too long for the field fills it without a terminating zero.
  std::memcpy(channel.name, name.data(), std::min<std::size_t>(name.size(), ChannelNameField));
  if (name.size() < ChannelNameField) channel.name[name.size()] = '\0';
  channel.nameHoldsZeroByte = name.find('\0') != std::string_view::npos;
  channel.mode = ChannelMode::Closed;
  channel.handle = platform::NoHandle;
}

void OpenForWrite(TextChannel& channel) { Open(channel, ForWriting); }

void OpenForRead(TextChannel& channel) { Open(channel, ForReading); }

void CloseChannel(TextChannel& channel) {
  if (channel.mode == ChannelMode::Closed) {
    // ConsoleIn opens only at a run's first read: closing it while closed,
    // as every end of the process does, is no failure.
    if (&channel != &ConsoleIn) Fail(ErrorNotOpen);
    return;
  }
  // A failed write-out keeps the file open for writing.
  if (channel.mode == ChannelMode::Writing && !WriteOutBuffer(channel)) return;
  channel.mode = ChannelMode::Closed;
  channel.position = 0;
  channel.end = 0;
  if (channel.releasesOnClose) {
    const std::int32_t code = platform::Close(channel.handle);
    if (code != 0) Fail(code);
  }
  channel.handle = platform::NoHandle;
}

void PutText(TextChannel& channel, std::string_view text) {
  PlaceBytes(channel, text.data(), static_cast<std::uint32_t>(text.size()));
}

void PutByte(TextChannel& channel, char byte) { PlaceBytes(channel, &byte, 1); }

bool AtEnd(TextChannel& channel) {
  if (!Ready(channel, ForReading)) return true;
  return NextIsEnd(channel);
}

Text GetLine(TextChannel& channel) {
  Text line;
  if (!Ready(channel, ForReading)) return line;
  while (!NextIsEnd(channel)) {
    const std::uint8_t byte = channel.buffer[channel.position++];
    if (byte == '\n') break;
    if (byte == '\r') {
      // CR LF ends the line; a CR before anything else, or before the end
      // of the input, is dropped.
      if (!Refill(channel)) break;
      if (channel.buffer[channel.position] == '\n') {
        ++channel.position;
        break;
      }
      continue;
    }
    if (line.size() == MaxLineBytes) FailOutOfMemory();
    // Doubling from one buffer's worth lands on the cap itself: a line at
    // the cap holds 1 GiB, not the 2 GiB of the next step.
    if (line.size() == line.capacity())
      line.reserve(std::max<std::size_t>(ChannelBufferSize, 2 * line.capacity()));
    line.push_back(static_cast<char>(byte));
  }
  return line;
}
