// Windows share modes on POSIX, and with them every open of a file by the
// POSIX half. Private to the POSIX half; the marks and their look are Linux's
// (open-file-description locks and /proc), as sharing.cpp says.
#pragma once

#include <cstdint>

namespace platform::posix {

// Startup: standard output on a disk file becomes a writer of that file.
void ShareStandardOutput();
// 32 when another run has standard output's file open by name (the run
// then has no standard output), otherwise 0.
std::int32_t StandardOutputRefusal();
// Whether standard error is the file this run was refused as its standard
// output, where a report of the refusal must not land.
bool StandardErrorIsRefusedFile();

// A named file opened as Windows opens it: the descriptor, or -1 with the
// Windows code. A writer's disk file is emptied only once this run holds it.
int OpenShared(const char* name, bool writer, std::int32_t& error);
// The closing writer: true when the descriptor itself now holds the file
// and must not be closed.
bool HoldAfterClose(int fd);

}  // namespace platform::posix
