// Standard streams and files on POSIX: read, write and close, with no
// buffering of our own (the text layer above has its 128-byte buffer); a
// named file is opened as Windows shares it, by sharing.cpp.
#include "platform/platform.hpp"
#include "platform/posix/errors.hpp"
#include "platform/posix/sharing.hpp"

#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {

// fstat rather than fcntl: it asks the descriptor nothing but that it is open.
Handle StandardStream(int fd) {
  struct stat info;
  return fstat(fd, &info) == -1 ? NoHandle : Handle{fd};
}

// A non-blocking stream (inherited from whoever started us) is waited on
// rather than failed: the program's writes and reads are blocking by design.
bool WaitUntilReady(int fd, short events) {
  pollfd entry{fd, events, 0};
  return poll(&entry, 1, -1) >= 0 || errno == EINTR;
}

}  // namespace

Handle StandardInput() { return StandardStream(STDIN_FILENO); }
Handle StandardOutput() {
  return posix::StandardOutputRefusal() != 0 ? NoHandle : StandardStream(STDOUT_FILENO);
}
std::int32_t StandardOutputRefusal() { return posix::StandardOutputRefusal(); }
// Not into the refused file, where the report would end another run's.
Handle StandardError() {
  return posix::StandardErrorIsRefusedFile() ? NoHandle : StandardStream(STDERR_FILENO);
}

Handle CreateForWrite(const char* name, std::int32_t& error) {
  const int fd = posix::OpenShared(name, true, error);
  return fd == -1 ? NoHandle : Handle{fd};
}

Handle OpenForRead(const char* name, std::int32_t& error) {
  const int fd = posix::OpenShared(name, false, error);
  return fd == -1 ? NoHandle : Handle{fd};
}

FileKind KindOf(Handle handle) {
  struct stat info;
  if (fstat(static_cast<int>(handle), &info) != 0) return FileKind::Unknown;
  if (S_ISCHR(info.st_mode)) return FileKind::CharDevice;
  if (S_ISREG(info.st_mode) || S_ISBLK(info.st_mode)) return FileKind::Disk;
  if (S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) return FileKind::Pipe;
  return FileKind::Unknown;
}

std::int32_t Close(Handle handle) {
  const int fd = static_cast<int>(handle);
  if (posix::HoldAfterClose(fd)) return 0;
  // close() must not be retried on EINTR: the descriptor is gone either way.
  if (close(fd) != 0 && errno != EINTR) return posix::WindowsError(errno, posix::Call::Other);
  return 0;
}

std::int32_t Write(Handle handle, const std::uint8_t* bytes, std::uint32_t count) {
  const int fd = static_cast<int>(handle);
  while (count > 0) {
    const ssize_t written = write(fd, bytes, count);
    if (written < 0) {
      // The write's own code, also when the wait for it fails.
      const int failure = errno;
      if (failure == EINTR) continue;
      if (failure == EAGAIN && WaitUntilReady(fd, POLLOUT)) continue;
      return posix::WindowsError(failure, posix::Call::Write);
    }
    bytes += written;
    count -= static_cast<std::uint32_t>(written);
  }
  return 0;
}

std::int32_t Read(Handle handle, std::uint8_t* bytes, std::uint32_t capacity,
                  std::uint32_t& received) {
  const int fd = static_cast<int>(handle);
  received = 0;
  for (;;) {
    const ssize_t got = read(fd, bytes, capacity);
    if (got >= 0) {
      received = static_cast<std::uint32_t>(got);
      return 0;
    }
    // The read's own code, also when the wait for it fails.
    const int failure = errno;
    if (failure == EINTR) continue;
    if (failure == EAGAIN && WaitUntilReady(fd, POLLIN)) continue;
    return posix::WindowsError(failure, posix::Call::Read);
  }
}

}  // namespace platform
