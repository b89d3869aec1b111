// Windows share modes on POSIX.
//
// Windows holds a disk file open with the sharing the program asks for:
// reading shared, writing not. A second writer, or a reader beside a writer,
// is refused with the sharing violation (32); a shell's redirection shares
// writing with other redirections, but not with a writer by name.
//
// Here runs of the program mark their own open files with record locks that
// belong to the open file (F_OFD_SETLK), on two bytes past any data that a
// file can hold: one for "open by name", one for "written through standard
// output". Only runs of the program take them, so a lock of another tool
// (flock(1) around a job, say) never refuses a run, and a run never takes or
// changes a lock on a descriptor it inherited: standard output is marked on
// an open file of the run's own. Every mark ends with the run.
//
//   by name, writing:    write lock on both bytes
//   by name, reading:    read lock on "by name"; refused beside a mark on
//                        "standard output"
//   standard output:     read lock on "standard output"; refused beside a
//                        mark on "by name"
//   written, then closed: write lock on "standard output", kept until this
//                        run's next reader has its own lock, or the run ends
//
// The last two lock, then look: of two runs that arrive together, at least
// one sees the other, and at worst both are refused. Only another run's mark
// refuses: a file system that keeps no such locks (ENOLCK, EINVAL, EBADF)
// goes without. A lock asked for without waiting never sleeps, so no signal
// can interrupt it.
#include "platform/posix/sharing.hpp"

#include "platform/platform.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <limits>

namespace platform::posix {

namespace {

constexpr off_t OpenByName = std::numeric_limits<off_t>::max() - 1;
constexpr off_t StandardOutputMark = OpenByName + 1;

// A lock of this type on these bytes, as fcntl takes one.
struct flock Bytes(short type, off_t at, off_t length) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = at;
  lock.l_len = length;
  return lock;
}

// Asks for a lock without waiting: 0 or the errno of the refusal.
int Mark(int fd, short type, off_t at, off_t length) {
  struct flock lock = Bytes(type, at, length);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0 ? 0 : errno;
}

// Whether a lock of this type on these bytes would meet another run's mark.
// Marks are the only locks that begin this far out: a lock of another program
// over the same bytes (one to the end of the file, say) is no run's, and the
// run goes without its mark beside it.
bool MarkedByAnotherRun(int fd, short type, off_t at, off_t length) {
  struct flock probe = Bytes(type, at, length);
  return fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK &&
         probe.l_start >= OpenByName;
}

// Standard output's file, opened by the run itself to carry its mark.
int OutputMarker = -1;
std::int32_t OutputRefusal = 0;

// The writer by name, and once it is closed the file kept held against other
// runs' writers, so that the debug line count reads the list this run wrote.
int Writer = -1;
int Held = -1;

}  // namespace

void ShareStandardOutput() {
  struct stat info;
  if (fstat(STDOUT_FILENO, &info) != 0 || !S_ISREG(info.st_mode)) return;
  // A new open file of the same file, not a new descriptor of the caller's:
  // without /proc, or without leave to read the file, the run goes unmarked.
  int fd;
  do {
    fd = open("/proc/self/fd/1", O_RDONLY | O_NOCTTY | O_CLOEXEC);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1) return;
  const bool marked = Mark(fd, F_RDLCK, StandardOutputMark, 1) == 0;
  const bool refused = marked ? MarkedByAnotherRun(fd, F_WRLCK, OpenByName, 1)
                              : MarkedByAnotherRun(fd, F_RDLCK, StandardOutputMark, 1);
  if (marked && !refused) {
    OutputMarker = fd;
    return;
  }
  close(fd);
  if (refused) OutputRefusal = ErrorSharingViolation;
}

std::int32_t StandardOutputRefusal() { return OutputRefusal; }

// This run's own standard output under another name, which no lock need
// show: its mark may be missing (a file the run may write but not read).
bool IsStandardOutputsFile(int fd) {
  struct stat file;
  struct stat output;
  return fstat(fd, &file) == 0 && fstat(STDOUT_FILENO, &output) == 0 &&
         file.st_dev == output.st_dev && file.st_ino == output.st_ino;
}

std::int32_t ShareAsWriter(int fd) {
  if (IsStandardOutputsFile(fd)) return ErrorSharingViolation;
  if (Mark(fd, F_WRLCK, OpenByName, 2) != 0)
    return MarkedByAnotherRun(fd, F_WRLCK, OpenByName, 2) ? ErrorSharingViolation : 0;
  Writer = fd;
  return 0;
}

std::int32_t ShareAsReader(int fd) {
  if (Mark(fd, F_RDLCK, OpenByName, 1) != 0)
    return MarkedByAnotherRun(fd, F_RDLCK, OpenByName, 1) ? ErrorSharingViolation : 0;
  // With the by-name byte taken no other run can start to write the file, so
  // the file this run held since it wrote it can go before the look at the
  // other byte, which the hold marks too.
  ReleaseHeld();
  return MarkedByAnotherRun(fd, F_WRLCK, StandardOutputMark, 1) ? ErrorSharingViolation : 0;
}

bool HoldAfterClose(int fd) {
  if (fd != Writer) return false;
  Writer = -1;
  ReleaseHeld();
  // The writer lets go of the by-name byte and keeps the other: writers by
  // name and through standard output stay out, while this run's reader can
  // take the by-name byte. When that fails, the file is let go with the close.
  if (Mark(fd, F_UNLCK, OpenByName, 1) != 0) return false;
  // A second descriptor keeps the open file, and its lock, past the close,
  // which reports its own failure. With no descriptor left, the file's own
  // descriptor stays open instead.
  Held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (Held != -1) return false;
  Held = fd;
  return true;
}

bool GiveUpADescriptor() {
  if (ReleaseHeld()) return true;
  if (OutputMarker == -1) return false;
  close(OutputMarker);
  OutputMarker = -1;
  return true;
}

bool ReleaseHeld() {
  if (Held == -1) return false;
  close(Held);
  Held = -1;
  return true;
}

}  // namespace platform::posix
