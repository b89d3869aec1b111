// What the program needs of the operating system, and nothing more.
//
// Two halves implement it with the same file names, posix/ and win32/, and a
// third, fake/, serves the unit tests. CMake picks the half a target links.
// Every failure is reported as a Windows system error number (2 file not
// found, 3 path not found, 5 access denied, 112 disk full, 232 pipe whose
// reader has gone, ...), whatever the system underneath numbers it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace platform {

using Handle = std::intptr_t;
constexpr Handle NoHandle = -1;

// The error numbers that more than one place uses by value, each named once.
constexpr std::int32_t ErrorFileNotFound = 2;       // ERROR_FILE_NOT_FOUND
constexpr std::int32_t ErrorPathNotFound = 3;       // ERROR_PATH_NOT_FOUND
constexpr std::int32_t ErrorTooManyOpenFiles = 4;   // ERROR_TOO_MANY_OPEN_FILES
constexpr std::int32_t ErrorAccessDenied = 5;       // ERROR_ACCESS_DENIED
constexpr std::int32_t ErrorInvalidHandle = 6;      // ERROR_INVALID_HANDLE
constexpr std::int32_t ErrorSharingViolation = 32;  // ERROR_SHARING_VIOLATION
constexpr std::int32_t ErrorBrokenPipe = 109;       // reading: the writer has gone
constexpr std::int32_t ErrorDiskFull = 112;         // ERROR_DISK_FULL
constexpr std::int32_t ErrorInvalidName = 123;      // ERROR_INVALID_NAME
constexpr std::int32_t ErrorNameTooLong = 206;      // ERROR_FILENAME_EXCED_RANGE
constexpr std::int32_t ErrorNoData = 232;           // writing: the reader has gone

// What kind of object an open handle is; Unknown when the system cannot tell.
enum class FileKind { CharDevice, Disk, Pipe, Unknown };

// Call once, first thing in main. The Win32 half ignores argc/argv and splits
// the process's one command line itself, into storage from Allocate: false
// when there is none, and the caller ends the run as for any exhausted memory.
bool Startup(int argc, char** argv);

// Standard streams. NoHandle when the process has none (closed, invalid),
// and standard output also when it is refused.
Handle StandardInput();
Handle StandardOutput();
// Why standard output is refused, or 0: on POSIX 32 when its disk file is
// open by name in another run of the program (a shell's redirection on
// Windows is refused before the program starts).
std::int32_t StandardOutputRefusal();
// Only for reporting a refused standard output; NoHandle also where it is
// the refused file itself.
Handle StandardError();

// Files. On failure NoHandle is returned and error receives the code.
// A disk file is shared as Windows shares it: readers share, a writer is
// alone, and standard output shares writing with other runs' standard output
// only; another run's hold on the file refuses with 32.
Handle CreateForWrite(const char* name, std::int32_t& error);  // create or empty
// Existing only. On POSIX also lets go of a file that Close left held.
Handle OpenForRead(const char* name, std::int32_t& error);
FileKind KindOf(Handle handle);
// 0 or the code. A disk file written by name stays held against other
// runs, as while it was written, so that a run reads back what it wrote: on
// POSIX until the next OpenForRead has its own hold, on Windows until the
// run ends.
std::int32_t Close(Handle handle);

// Writes all bytes; returns 0 or the code.
std::int32_t Write(Handle handle, const std::uint8_t* bytes, std::uint32_t count);
// One read of up to capacity bytes; returns 0 or the code. 0 bytes with
// code 0 is the end of the input.
std::int32_t Read(Handle handle, std::uint8_t* bytes, std::uint32_t capacity,
                  std::uint32_t& received);

// Heap. nullptr when the request cannot be satisfied.
void* Allocate(std::size_t bytes);
void Release(void* block);

// Local wall clock, time zone and daylight saving applied.
struct LocalClockReading {
  std::int64_t year;  // whole, as the system has it: the date check tests all of it
  std::uint16_t month, day, hour, minute, second, millisecond;
};
LocalClockReading ReadLocalClock();

// The arguments after the program's own name, one by one.
int ArgumentCount();
std::string_view Argument(int index);  // index 0 is the first after the name

// The running program's file name without its directory, e.g. pellarn-1.exe.
std::string_view ExeFileName();
// Start of the loaded image, for code offsets in failure reports.
std::uintptr_t ImageBase();

[[noreturn]] void ExitProcess(int code);

}  // namespace platform
