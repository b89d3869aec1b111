// Windows share modes on POSIX, for the files half and Startup. Private to
// the POSIX half.
#pragma once

#include <cstdint>

namespace platform::posix {

// Startup: standard output on a disk file becomes a writer of that file.
void ShareStandardOutput();
// 32 when another run writes standard output's file by name (the run then
// has no standard output), otherwise 0.
std::int32_t StandardOutputRefusal();

// A disk file just opened by name, before a writer empties it: 0, or 32
// when another run has it open. On 32 the caller closes the descriptor.
std::int32_t ShareAsWriter(int fd);
std::int32_t ShareAsReader(int fd);

// The closing writer: true when the descriptor itself now holds the file
// and must not be closed.
bool HoldAfterClose(int fd);
// Lets the held file go; false when none was held.
bool ReleaseHeld();
// At a limit of open files: lets the held file go, or else standard
// output's mark; false when there was neither.
bool GiveUpADescriptor();

}  // namespace platform::posix
