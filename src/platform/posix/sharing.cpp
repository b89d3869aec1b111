// Windows share modes on POSIX, for runs of the program on Linux.
//
// Windows holds a disk file open with the sharing the program asks for:
// reading shared, writing not. A second writer, or a reader beside a writer,
// is refused with the sharing violation (32); a shell's redirection shares
// writing with other redirections, but not with a file open by name.
//
// Here each run marks the files it holds with a lock that belongs to its own
// open file (F_OFD_SETLK, Linux's), one byte for each way of holding a file,
// past any data a file can hold:
//
//   ReadByName       the debug count's reader
//   WrittenByName    the prime file, from before it is emptied until this
//                    run's reader has its own mark, or the run ends: so the
//                    count reads the list this run wrote
//   WrittenAsOutput  standard output on a disk file, marked on an open file
//                    of the run's own: a run never takes or changes a lock
//                    on a descriptor it inherited
//
// and looks for the marks of other runs that refuse it:
//
//   by name, writing     any mark
//   by name, reading     WrittenByName, WrittenAsOutput
//   standard output      ReadByName, WrittenByName
//
// A mark is a read lock wherever the run can read the file, and read locks
// meet neither one another nor another program's shared lock (lockf, or
// flock(1) over NFS). So a run goes unmarked only beside another program's
// exclusive lock over the marks' bytes, on a file system that keeps no locks,
// or where it may write a file but not read it and has no /proc to reopen
// it by (its mark is then a write lock, which a shared lock does meet). An
// unmarked run still looks and is still refused, but no other run sees it:
// another program's lock never refuses a run.
//
// The look reads /proc/locks, which lists every lock on the file with its
// range, and counts those that begin at the first mark's byte or beyond:
// marks, as no other program locks that far out. Beside it F_OFD_GETLK asks
// the file system itself, which answers with one conflicting lock only, but
// also where there is no /proc, and with the locks that only the file system
// keeps (another machine's on NFS, a FUSE file system's own).
//
// Each run marks, then looks: of two runs that arrive together, at least one
// sees the other, and at worst both are refused. A lock asked for without
// waiting never sleeps, so no signal can interrupt it.
#include "platform/posix/sharing.hpp"

#include "platform/platform.hpp"
#include "platform/posix/errors.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <limits>
#include <string_view>

namespace platform::posix {

namespace {

constexpr off_t WrittenAsOutput = std::numeric_limits<off_t>::max();
constexpr off_t WrittenByName = WrittenAsOutput - 1;
constexpr off_t ReadByName = WrittenAsOutput - 2;
// In this order every refusing set is one range of bytes.
constexpr off_t FirstMark = ReadByName;

// What this run holds of the files it shares.
struct Holdings {
  // Standard output's file, opened by the run to carry its mark. Set at
  // start-up; cleared only to make room at a limit of open files.
  int outputMarker = -1;
  // Why standard output is refused, or 0. Set at start-up, never cleared.
  std::int32_t outputRefusal = 0;
  // The writer by name, once its file is marked and emptied. Cleared when
  // it is closed.
  int writer = -1;
  // The writer's file after its close, still marked: a copy of its
  // descriptor, or at a limit of open files the descriptor itself. Set at
  // the writer's close; cleared once this run's reader has its own mark, or
  // to make room at a limit of open files.
  int held = -1;
};
Holdings This;

// The one open of this half: retried when a signal interrupts it, and never
// on descriptors 0 to 2, so that a closed standard stream stays closed
// rather than become a file of the program's. -1 with errno on failure.
int OpenDescriptor(const char* path, int flags) {
  int fd;
  do {
    fd = open(path, flags | O_CLOEXEC, 0666);
  } while (fd == -1 && errno == EINTR);
  if (fd == -1 || fd > STDERR_FILENO) return fd;
  // A standard stream was closed: it stays so, and the file goes above it.
  const int above = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  const int failure = errno;
  close(fd);
  errno = failure;
  return above;
}

bool IsRegularFile(int fd) {
  struct stat info;
  return fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
}

bool SameFile(int one, int other) {
  struct stat a;
  struct stat b;
  return fstat(one, &a) == 0 && fstat(other, &b) == 0 && a.st_dev == b.st_dev &&
         a.st_ino == b.st_ino;
}

// "/proc/self/<folder>/<fd>", for the reopen and the descriptor's locks.
struct ProcPath {
  char text[48];
  ProcPath(std::string_view folder, int fd) {
    char* at = text;
    for (const char c : std::string_view("/proc/self/")) *at++ = c;
    for (const char c : folder) *at++ = c;
    *at++ = '/';
    char digits[12];
    char* digit = digits + sizeof digits;
    auto value = static_cast<unsigned>(fd);
    do *--digit = static_cast<char>('0' + value % 10);
    while ((value /= 10) != 0);
    while (digit != digits + sizeof digits) *at++ = *digit++;
    *at = '\0';
  }
};

// A new open file of the file behind fd, or -1: without /proc, without the
// leave the flags ask for, or when the name now leads to another file.
int Reopen(int fd, int flags) {
  const int other = OpenDescriptor(ProcPath("fd", fd).text, flags | O_NOCTTY);
  if (other == -1 || SameFile(other, fd)) return other;
  close(other);
  return -1;
}

// A lock of this type on these bytes, as fcntl takes one.
struct flock Bytes(short type, off_t first, off_t last) {
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = first;
  lock.l_len = last - first + 1;
  return lock;
}

// Marks the file on one byte without waiting: a read lock where the
// descriptor reads, since only those share the byte with other programs'
// shared locks. Whether the mark was taken.
bool Mark(int fd, off_t at) {
  const bool reads = (fcntl(fd, F_GETFL) & O_ACCMODE) != O_WRONLY;
  struct flock lock = Bytes(reads ? F_RDLCK : F_WRLCK, at, at);
  return fcntl(fd, F_OFD_SETLK, &lock) == 0;
}

// Calls take with each line of a /proc file, as far as it can be read: none
// where it cannot be opened. Lines too long for any lock are passed over.
template <typename Take>
void ForEachLine(const char* path, Take take) {
  const int fd = OpenDescriptor(path, O_RDONLY);
  if (fd == -1) return;
  char chunk[4096];
  char line[160];
  std::size_t length = 0;
  bool tooLong = false;
  ssize_t got;
  while ((got = read(fd, chunk, sizeof chunk)) > 0 || (got == -1 && errno == EINTR)) {
    for (ssize_t i = 0; i < got; ++i) {
      if (chunk[i] == '\n') {
        if (!tooLong) take(std::string_view(line, length));
        length = 0;
        tooLong = false;
      } else if (length < sizeof line) {
        line[length++] = chunk[i];
      } else {
        tooLong = true;
      }
    }
  }
  close(fd);
}

// The file as the kernel's list of locks names it: the device of its file
// system and its inode.
struct LockedFile {
  unsigned long long major = 0, minor = 0, inode = 0;
  bool operator==(const LockedFile&) const = default;
};

struct ListedLock {
  LockedFile file;
  off_t first = 0, last = 0;
};

std::string_view NextWord(std::string_view& text) {
  const auto start = text.find_first_not_of(" \t");
  if (start == std::string_view::npos) return text = {};
  const auto end = text.find_first_of(" \t", start);
  const std::string_view word = text.substr(start, end - start);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end);
  return word;
}

bool ParseNumber(std::string_view digits, unsigned base, unsigned long long& value) {
  if (digits.empty() || digits.size() > 19) return false;
  value = 0;
  for (const char c : digits) {
    const unsigned digit = c >= '0' && c <= '9'   ? static_cast<unsigned>(c - '0')
                           : c >= 'a' && c <= 'f' ? static_cast<unsigned>(c - 'a' + 10)
                                                  : base;
    if (digit >= base) return false;
    value = value * base + digit;
  }
  return true;
}

bool ParseOffset(std::string_view word, off_t& offset) {
  unsigned long long value;
  if (word == "EOF") {
    offset = std::numeric_limits<off_t>::max();
    return true;
  }
  if (!ParseNumber(word, 10, value) || value > std::numeric_limits<off_t>::max()) return false;
  offset = static_cast<off_t>(value);
  return true;
}

// One held lock of /proc/locks, or of a descriptor's fdinfo after "lock:":
//   1: OFDLCK ADVISORY  READ -1 fe:00:10953496 9223372036854775805 EOF
// the device's major and minor in hexadecimal. A waiter's line, "1: -> ...",
// holds nothing.
bool ParseLock(std::string_view line, ListedLock& lock) {
  if (line.substr(0, 5) == "lock:") line.remove_prefix(5);
  std::string_view words[8];
  for (std::string_view& word : words) word = NextWord(line);
  if (words[1] == "->") return false;
  const std::string_view file = words[5];
  const auto colon = file.find(':');
  const auto second = file.find(':', colon + 1);
  return colon != std::string_view::npos && second != std::string_view::npos &&
         ParseNumber(file.substr(0, colon), 16, lock.file.major) &&
         ParseNumber(file.substr(colon + 1, second - colon - 1), 16, lock.file.minor) &&
         ParseNumber(file.substr(second + 1), 10, lock.file.inode) &&
         ParseOffset(words[6], lock.first) && ParseOffset(words[7], lock.last);
}

// A lock of the descriptor's own names the file as the list does, also
// where stat gives another device (a btrfs subvolume, say).
LockedFile LockedFileOf(int fd) {
  LockedFile file;
  bool named = false;
  ForEachLine(ProcPath("fdinfo", fd).text, [&](std::string_view line) {
    ListedLock lock;
    if (!named && ParseLock(line, lock)) {
      file = lock.file;
      named = true;
    }
  });
  struct stat info;
  if (!named && fstat(fd, &info) == 0) file = {major(info.st_dev), minor(info.st_dev), info.st_ino};
  return file;
}

// Whether another run marks the file behind fd on bytes first to last;
// ownMarks of those listed are this run's. The descriptor is only asked.
bool SeesAnotherRun(int fd, off_t first, off_t last, int ownMarks) {
  struct flock probe = Bytes(F_WRLCK, first, last);
  if (fcntl(fd, F_OFD_GETLK, &probe) == 0 && probe.l_type != F_UNLCK && probe.l_start >= FirstMark)
    return true;
  const LockedFile file = LockedFileOf(fd);
  int listed = 0;
  ForEachLine("/proc/locks", [&](std::string_view line) {
    ListedLock lock;
    if (ParseLock(line, lock) && lock.file == file && lock.first >= FirstMark &&
        lock.first <= last && lock.last >= first)
      ++listed;
  });
  return listed > ownMarks;
}

bool ReleaseHeld() {
  if (This.held == -1) return false;
  close(This.held);
  This.held = -1;
  return true;
}

// At a limit of open files the run's own marks give way, the held file
// first, then standard output's mark: what holds the limit may be a
// descriptor of the run's own (RLIMIT_NOFILE) or the last the system has
// (ENFILE). false when there is nothing left to give.
bool GiveUpADescriptor() {
  if (ReleaseHeld()) return true;
  if (This.outputMarker == -1) return false;
  close(This.outputMarker);
  This.outputMarker = -1;
  return true;
}

int Refuse(int fd, std::int32_t code, std::int32_t& error) {
  close(fd);
  error = code;
  return -1;
}

int OpenWriter(const char* name, std::int32_t& error) {
  int fd = OpenDescriptor(name, O_WRONLY | O_CREAT);
  if (fd == -1) {
    error = WindowsError(errno, Call::Create);
    return -1;
  }
  // Devices and pipes are shared, as on Windows, and emptying would not
  // touch them.
  if (!IsRegularFile(fd)) return fd;
  // This run's own standard output under another name needs no mark to
  // show: its own may be missing.
  if (SameFile(fd, STDOUT_FILENO)) return Refuse(fd, ErrorSharingViolation, error);
  if (const int readable = Reopen(fd, O_RDWR); readable != -1) {
    close(fd);
    fd = readable;
  }
  const bool marked = Mark(fd, WrittenByName);
  if (SeesAnotherRun(fd, FirstMark, WrittenAsOutput, marked ? 1 : 0))
    return Refuse(fd, ErrorSharingViolation, error);
  // Emptied only now, so never under another run that has the file open.
  if (ftruncate(fd, 0) != 0) return Refuse(fd, WindowsError(errno, Call::Create), error);
  if (marked) This.writer = fd;
  return fd;
}

int OpenReader(const char* name, std::int32_t& error) {
  const int fd = OpenDescriptor(name, O_RDONLY);
  if (fd == -1) {
    error = WindowsError(errno, Call::Open);
    return -1;
  }
  const bool disk = IsRegularFile(fd);
  if (disk) Mark(fd, ReadByName);
  // With this mark no other run can start to write the file, so the file
  // this run held since it wrote it can go, before the look that would
  // otherwise see it.
  ReleaseHeld();
  if (disk && SeesAnotherRun(fd, WrittenByName, WrittenAsOutput, 0))
    return Refuse(fd, ErrorSharingViolation, error);
  return fd;
}

}  // namespace

void ShareStandardOutput() {
  if (!IsRegularFile(STDOUT_FILENO)) return;
  // Without /proc, or without leave to read the file, the run goes
  // unmarked; it looks all the same, asking the inherited descriptor only.
  const int marker = Reopen(STDOUT_FILENO, O_RDONLY);
  const bool marked = marker != -1 && Mark(marker, WrittenAsOutput);
  if (SeesAnotherRun(marker != -1 ? marker : STDOUT_FILENO, ReadByName, WrittenByName, 0))
    This.outputRefusal = ErrorSharingViolation;
  if (marked && This.outputRefusal == 0) {
    This.outputMarker = marker;
  } else if (marker != -1) {
    close(marker);
  }
}

std::int32_t StandardOutputRefusal() { return This.outputRefusal; }

bool StandardErrorIsRefusedFile() {
  return This.outputRefusal != 0 && SameFile(STDERR_FILENO, STDOUT_FILENO);
}

int OpenShared(const char* name, bool writer, std::int32_t& error) {
  int fd;
  do {
    fd = writer ? OpenWriter(name, error) : OpenReader(name, error);
  } while (fd == -1 && error == ErrorTooManyOpenFiles && GiveUpADescriptor());
  return fd;
}

bool HoldAfterClose(int fd) {
  if (fd != This.writer) return false;
  This.writer = -1;
  // A copy keeps the open file, and its mark, past the close, which reports
  // its own failure. With no descriptor left, the file's own stays open.
  This.held = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
  if (This.held != -1) return false;
  This.held = fd;
  return true;
}

}  // namespace platform::posix
