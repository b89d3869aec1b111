// Standard streams and files on POSIX: plain open/read/write/close, with no
// buffering of our own (the text layer above has its 128-byte buffer).
#include "platform/platform.hpp"
#include "platform/posix/errors.hpp"
#include "platform/posix/files.hpp"

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>

namespace platform {

namespace {

bool IsRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

// Windows holds a disk file open with the sharing the program asks for,
// reading shared and writing not: a second writer, or a reader beside a
// writer, is refused with the sharing violation. Here a writer takes an
// exclusive lock and a reader a shared one. flock, not fcntl: a whole-file
// lock that belongs to this open file, as a share mode to its handle, and
// that no close of another descriptor of the file drops. Only a lock held
// elsewhere refuses; a file system that keeps no locks (ENOLCK, or EBADF
// where flock is emulated by record locks) goes without. A lock asked for
// without waiting never sleeps, so no signal can interrupt it.
std::int32_t LockLikeShareMode(int fd, int lock) {
  return flock(fd, lock | LOCK_NB) == -1 && errno == EWOULDBLOCK ? ErrorSharingViolation : 0;
}

// Standard output on a disk file is a writer of that file, as the shell's
// redirection is on Windows: it shares writing with other redirections, but
// not with a writer that opens the file by name, this run's own included.
// When another run writes the file already, this run has no standard output.
bool StandardOutputRefused = false;

// The prime file, once closed, stays held against other writers (readers
// share it) until this run opens a file for reading or ends: the debug line
// count then reads the very file this run wrote.
int LockedWriter = -1;
int HeldAfterClose = -1;

void ReleaseHeld() {
  if (HeldAfterClose == -1) return;
  close(HeldAfterClose);
  HeldAfterClose = -1;
}

// The one way this half opens a named file: the open, retried when a signal
// interrupts it; then on a disk file the lock like a share mode; then, for a
// writer, the emptying, done only once this run holds the file and so never
// under another run that is writing it. Devices and pipes are shared, as on
// Windows, and O_TRUNC would not touch them.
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
    std::int32_t code = LockLikeShareMode(fd, writer ? LOCK_EX : LOCK_SH);
    if (code == 0 && writer && ftruncate(fd, 0) != 0) code = posix::WindowsError(errno, call);
    if (code != 0) {
      close(fd);
      error = code;
      return NoHandle;
    }
    if (writer) LockedWriter = fd;
  }
  return fd;
}

Handle StandardStream(int fd) { return fcntl(fd, F_GETFD) == -1 ? NoHandle : Handle{fd}; }

// A non-blocking stream (inherited from whoever started us) is waited on
// rather than failed: the program's writes and reads are blocking by design.
bool WaitUntilReady(int fd, short events) {
  pollfd entry{fd, events, 0};
  return poll(&entry, 1, -1) >= 0 || errno == EINTR;
}

}  // namespace

namespace posix {

void ShareStandardOutputAsWriter() {
  if (IsRegularFile(STDOUT_FILENO) &&
      LockLikeShareMode(STDOUT_FILENO, LOCK_SH) == ErrorSharingViolation)
    StandardOutputRefused = true;
}

}  // namespace posix

Handle StandardInput() { return StandardStream(STDIN_FILENO); }
Handle StandardOutput() {
  return StandardOutputRefused ? NoHandle : StandardStream(STDOUT_FILENO);
}

Handle CreateForWrite(const char* name, std::int32_t& error) {
  return OpenLikeShareMode(name, true, error);
}

Handle OpenForRead(const char* name, std::int32_t& error) {
  Handle handle = OpenLikeShareMode(name, false, error);
  // At the limit of open files the held file gives way to the reader.
  if (handle == NoHandle && error == ErrorTooManyOpenFiles && HeldAfterClose != -1) {
    ReleaseHeld();
    handle = OpenLikeShareMode(name, false, error);
  }
  // The reader shares the file now, or it was not there to be shared.
  ReleaseHeld();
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
  if (fd == LockedWriter) {
    LockedWriter = -1;
    // A second descriptor keeps the open file, and with it the lock, past
    // the close; the lock turns shared in one step, leaving no moment in
    // which another writer could take the file.
    ReleaseHeld();
    HeldAfterClose = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (HeldAfterClose != -1) flock(fd, LOCK_SH | LOCK_NB);
  }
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
