// Standard streams and files on Win32: the handles as the system gives them,
// with no buffering of our own (the text layer above has its 128-byte
// buffer) and the system's error numbers handed on as they are.
#include "platform/platform.hpp"

#include <windows.h>

namespace platform {

namespace {

HANDLE AsSystem(Handle handle) { return reinterpret_cast<HANDLE>(handle); }

Handle FromSystem(HANDLE handle) {
  // A process started without a stream may hold NULL instead of INVALID_HANDLE_VALUE.
  if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return NoHandle;
  return reinterpret_cast<Handle>(handle);
}

Handle Open(const char* name, DWORD access, DWORD sharing, DWORD disposition, std::int32_t& error) {
  const HANDLE handle =
      CreateFileA(name, access, sharing, nullptr, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = static_cast<std::int32_t>(GetLastError());
    return NoHandle;
  }
  return reinterpret_cast<Handle>(handle);
}

// The disk file last written, and once it is closed its handle kept open
// until the run ends: it denies other runs' writing, so that the debug
// count reads the list this run wrote. Readers share reading with it.
Handle Writer = NoHandle;
Handle Held = NoHandle;

}  // namespace

Handle StandardInput() { return FromSystem(GetStdHandle(STD_INPUT_HANDLE)); }
Handle StandardOutput() { return FromSystem(GetStdHandle(STD_OUTPUT_HANDLE)); }
std::int32_t StandardOutputRefusal() { return 0; }
Handle StandardError() { return FromSystem(GetStdHandle(STD_ERROR_HANDLE)); }

Handle CreateForWrite(const char* name, std::int32_t& error) {
  const Handle handle = Open(name, GENERIC_WRITE, FILE_SHARE_READ, CREATE_ALWAYS, error);
  if (handle != NoHandle && GetFileType(AsSystem(handle)) == FILE_TYPE_DISK) Writer = handle;
  return handle;
}

// Beside a held file the reader shares writing, which admits this run's own
// held handle; another run's writer is still refused by the held handle's
// sharing, and a file held this way has no other writer.
Handle OpenForRead(const char* name, std::int32_t& error) {
  const DWORD sharing = Held == NoHandle ? FILE_SHARE_READ : FILE_SHARE_READ | FILE_SHARE_WRITE;
  return Open(name, GENERIC_READ, sharing, OPEN_EXISTING, error);
}

FileKind KindOf(Handle handle) {
  switch (GetFileType(AsSystem(handle))) {
    case FILE_TYPE_CHAR: return FileKind::CharDevice;
    case FILE_TYPE_DISK: return FileKind::Disk;
    case FILE_TYPE_PIPE: return FileKind::Pipe;
    default: return FileKind::Unknown;
  }
}

// Every byte is with the system already, so a held writer loses nothing by
// staying open; the end of the process closes it.
std::int32_t Close(Handle handle) {
  if (handle == Writer) {
    Writer = NoHandle;
    if (Held != NoHandle) CloseHandle(AsSystem(Held));
    Held = handle;
    return 0;
  }
  return CloseHandle(AsSystem(handle)) ? 0 : static_cast<std::int32_t>(GetLastError());
}

std::int32_t Write(Handle handle, const std::uint8_t* bytes, std::uint32_t count) {
  // WriteFile takes console handles as well and passes the bytes unconverted,
  // so the console shows them in its own code page.
  while (count > 0) {
    DWORD written = 0;
    if (!WriteFile(AsSystem(handle), bytes, count, &written, nullptr))
      return static_cast<std::int32_t>(GetLastError());
    // A write that succeeds without taking a byte would loop for ever.
    if (written == 0) return ERROR_WRITE_FAULT;
    bytes += written;
    count -= written;
  }
  return 0;
}

std::int32_t Read(Handle handle, std::uint8_t* bytes, std::uint32_t capacity,
                  std::uint32_t& received) {
  DWORD got = 0;
  const BOOL ok = ReadFile(AsSystem(handle), bytes, capacity, &got, nullptr);
  received = ok ? got : 0;
  // ERROR_BROKEN_PIPE (a writer that has gone) goes up like any other code;
  // the text layer takes it for the end of the input.
  return ok ? 0 : static_cast<std::int32_t>(GetLastError());
}

}  // namespace platform
