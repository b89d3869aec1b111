// Standard streams and files on POSIX: plain open/read/write/close, with no
// buffering of our own (the text layer above has its 128-byte buffer).
#include "platform/platform.hpp"
#include "platform/posix/errors.hpp"
#include "platform/posix/sharing.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {

bool IsRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// The one way this half opens a named file: the open, retried when a signal
// interrupts it; then on a disk file the share mode; then, for a writer, the
// emptying, done only once this run holds the file and so never under
// another run that has it open. Devices and pipes are shared, as on Windows,
// and O_TRUNC would not touch them.
Handle OpenLikeShareMode(const char* name, bool writer, std::int32_t& error) {
  const posix::Call call = writer ? posix::Call::Create : posix::Call::Open;
  int fd;
  do {
    fd = open(name, (writer ? O_WRONLY | O_CREAT : O_RDONLY) | O_CLOEXEC, 0666);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) {
    error = posix::WindowsError(errno, call);
    return NoHandle;
  }
  if (IsRegularFile(fd)) {
    std::int32_t code = writer ? posix::ShareAsWriter(fd) : posix::ShareAsReader(fd);
    if (code == 0 && writer && ftruncate(fd, 0) != 0) code = posix::WindowsError(errno, call);
    if (code != 0) {
      close(fd);
      error = code;
      return NoHandle;
    }
  }
  return fd;
}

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

// At a limit of open files, the run's own marks give way, the held file
// first, then standard output's mark, and the open is tried again: what
// holds the limit may be a descriptor of the run's own (RLIMIT_NOFILE) or
// the last the system has (ENFILE). Where another run takes the held file
// in between, the count's reader is refused rather than misled.
Handle OpenMakingRoom(const char* name, bool writer, std::int32_t& error) {
  Handle handle = OpenLikeShareMode(name, writer, error);
  while (handle == NoHandle && error == ErrorTooManyOpenFiles && posix::GiveUpADescriptor())
    handle = OpenLikeShareMode(name, writer, error);
  return handle;
}

}  // namespace

Handle StandardInput() { return StandardStream(STDIN_FILENO); }
Handle StandardOutput() {
  return posix::StandardOutputRefusal() != 0 ? NoHandle : StandardStream(STDOUT_FILENO);
}
std::int32_t StandardOutputRefusal() { return posix::StandardOutputRefusal(); }
Handle StandardError() { return StandardStream(STDERR_FILENO); }

Handle CreateForWrite(const char* name, std::int32_t& error) {
  return OpenMakingRoom(name, true, error);
}

Handle OpenForRead(const char* name, std::int32_t& error) {
  const Handle handle = OpenMakingRoom(name, false, error);
  // The reader holds the file now, or it was not there to be held.
  posix::ReleaseHeld();
  return handle;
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
