"""DRAFT: the caller's own file, and the debug count's hold (to merge into test_sharing)."""
import fcntl
import os
import struct
import subprocess
import sys
import time
import unittest
from pathlib import Path

import harness
from harness import ON_WINDOWS

# The two bytes, past any data a file can hold, on which runs mark the files
# they hold: "open by name" and "written through standard output".
OPEN_BY_NAME = 2**63 - 2
STANDARD_OUTPUT_MARK = 2**63 - 1


def marks(path):
    """The runs' marks on `path` as /proc/locks shows them: (READ or WRITE,
    first byte) for each record lock of an open file that begins at a mark."""
    info = os.stat(path)
    node = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    found = []
    for line in Path("/proc/locks").read_text().splitlines():
        fields = line.split()
        if "->" in fields or fields[1] != "OFDLCK" or fields[5] != node:
            continue
        if int(fields[6]) >= OPEN_BY_NAME:
            found.append((fields[3], int(fields[6])))
    return found


def held_after_close(path):
    """Whether a run has closed `path` and holds it for its count: the writer's
    lock has let go of the by-name byte and kept the other."""
    return marks(path) == [("WRITE", STANDARD_OUTPUT_MARK)]


# The host's number of openat, as /proc/PID/syscall shows a task stopped in it.
OPENAT = {"x86_64": 257, "aarch64": 56}.get(os.uname().machine)


def in_delayed_open(tracer):
    """Whether the program that `tracer` (strace) runs is stopped in an openat:
    once the debug run's list is whole, the count's."""
    try:
        for child in Path(f"/proc/{tracer.pid}/task/{tracer.pid}/children").read_text().split():
            if Path(f"/proc/{child}/syscall").read_text().split()[0] == str(OPENAT):
                return True
    except (FileNotFoundError, ProcessLookupError):
        pass
    return False


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited in vain for {what}")
        time.sleep(0.001)


EMULATOR_NEEDS_DESCRIPTORS = "the emulator needs descriptors of its own beside the program's four"

# Starts a program with at most four descriptors: its standard streams and one
# more. Python ignores SIGPIPE and SIGXFSZ, and an ignored signal stays
# ignored across exec: both go back to their default first.
FOUR_DESCRIPTORS = [sys.executable, "-c", """
import os, resource, signal, sys
signal.signal(signal.SIGPIPE, signal.SIG_DFL)
signal.signal(signal.SIGXFSZ, signal.SIG_DFL)
resource.setrlimit(resource.RLIMIT_NOFILE, (4, 4))
os.execv(sys.argv[1], sys.argv[1:])
"""]


def locked_by_another_tool(kind):
    """An open file of the test's own on the log, locked as another tool locks
    a file: flock(1)'s whole-file flock, or a record lock to the end of the
    file, which covers the runs' marks too."""
    def lock(fd):
        if kind == "flock":
            fcntl.flock(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
        else:
            fcntl.lockf(fd, fcntl.LOCK_EX | fcntl.LOCK_NB)
    return lock


class CallersFileTest(harness.ProgramTestCase):
    """Standard output is the caller's open file: a lock of another tool on it
    stops no run, and nothing of the run holds it afterwards."""

    def setUp(self):
        super().setUp()
        if ON_WINDOWS:
            self.skipTest("the POSIX half's marks; the Win32 half keeps Windows' own share modes")
        self.cwd = self.dir
        self.log = self.cwd / "log"
        self.log.write_bytes(b"earlier\n")

    def append_run(self, args, handed=None):
        fd = handed if handed is not None else os.open(self.log, os.O_WRONLY | os.O_APPEND)
        try:
            done = subprocess.run(harness.command(1, args), stdin=subprocess.DEVNULL, stdout=fd,
                                  stderr=subprocess.PIPE, cwd=self.cwd, timeout=300)
        finally:
            if handed is None:
                os.close(fd)
        return done

    def assert_run_completed_into_the_log(self, done, name="out.txt", limit=1000):
        self.assertEqual((done.returncode, done.stderr), (0, b""))
        self.assertEqual((self.cwd / name).read_bytes(), harness.prime_file_bytes(limit))
        console = self.log.read_bytes()
        self.assertTrue(console.startswith(b"earlier\n"))
        console = console[len(b"earlier\n"):]
        expected = harness.run_statements(1, limit, harness.report_checkpoints(console))
        self.assertEqual(console, b"".join(expected))

    def test_a_lock_another_tool_holds_on_the_log_stops_no_run(self):
        for kind in ("flock", "record lock to the end of the file"):
            with self.subTest(kind):
                self.log.write_bytes(b"earlier\n")
                holder = os.open(self.log, os.O_RDWR)
                try:
                    locked_by_another_tool(kind)(holder)
                    done = self.append_run(["out.txt", "1000"])
                finally:
                    os.close(holder)
                self.assert_run_completed_into_the_log(done)

    def test_with_four_descriptors_the_mark_on_the_log_gives_way_to_the_list(self):
        for args, name, before, line_count in ((["out.txt", "1000"], "out.txt", (), None),
                                               (["-d", "1000"], harness.DEBUG_FILE_NAME,
                                                harness.selftest_statements(), 168)):
            with self.subTest(args=args):
                if harness.EMULATED:
                    self.skipTest(EMULATOR_NEEDS_DESCRIPTORS)
                self.log.write_bytes(b"earlier\n")
                fd = os.open(self.log, os.O_WRONLY | os.O_APPEND)
                try:
                    done = subprocess.run([*FOUR_DESCRIPTORS, *harness.command(1, args)], stdin=subprocess.DEVNULL,
                                          stdout=fd, stderr=subprocess.PIPE, cwd=self.cwd, timeout=300)
                finally:
                    os.close(fd)
                self.assertEqual((done.returncode, done.stderr), (0, b""))
                self.assertEqual((self.cwd / name).read_bytes(), harness.prime_file_bytes(1000))
                console = self.log.read_bytes()[len(b"earlier\n"):]
                expected = harness.run_statements(1, 1000, harness.report_checkpoints(console),
                                                  line_count=line_count, before=before)
                self.assertEqual(console, b"".join(expected))

    def test_no_lock_of_the_run_is_left_on_the_callers_file(self):
        kept = os.open(self.log, os.O_WRONLY | os.O_APPEND)
        self.addCleanup(os.close, kept)
        done = self.append_run(["out.txt", "10"], handed=kept)
        self.assertEqual(done.returncode, 0, done.stderr)
        # The caller still has the file open; a new open of it takes every kind
        # of lock at once.
        probe = os.open(self.log, os.O_RDWR)
        try:
            fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.lockf(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
        finally:
            os.close(probe)
        # And a run may write it by name.
        by_name = subprocess.run(harness.command(1, ["log", "10"]), stdin=subprocess.DEVNULL,
                                 capture_output=True, cwd=self.cwd, timeout=300)
        self.assertEqual(by_name.returncode, 0, by_name.stdout[-200:])

    def test_the_callers_own_lock_on_the_descriptor_it_hands_stays_as_it_was(self):
        handed = os.open(self.log, os.O_WRONLY | os.O_APPEND)
        self.addCleanup(os.close, handed)
        fcntl.flock(handed, fcntl.LOCK_EX)
        done = self.append_run(["out.txt", "1000"], handed=handed)
        self.assert_run_completed_into_the_log(done)
        probe = os.open(self.log, os.O_RDONLY)
        try:
            with self.assertRaises(BlockingIOError):
                fcntl.flock(probe, fcntl.LOCK_SH | fcntl.LOCK_NB)
        finally:
            os.close(probe)


COUNT_LIMIT = 1_000_000
COUNT_LINES = 78_498
REFUSED = harness.sjis("I/O エラー (32).") + b"\r\n"


def refused(output):
    """Whether `output` ends with the failure report of a sharing violation."""
    return output.endswith(REFUSED) and harness.sjis("EInOutError") in output


class CountHoldTest(harness.ProgramTestCase):
    """A debug run closes its list and opens it again to count its lines;
    strace holds the count's open back for three seconds. In that gap the file
    stays held: a second run that would write it, by name or through its
    standard output, is refused, and the first run counts its own list. Also
    where no descriptor is left for the hold (RLIMIT_NOFILE 4)."""

    def setUp(self):
        super().setUp()
        if ON_WINDOWS:
            self.skipTest("the POSIX half's hold; Windows lets the file go at the close")
        if OPENAT is None:
            self.skipTest(f"the number of openat on {os.uname().machine} is not known to the test")
        reason = harness.STRACE.missing()
        if reason:
            self.skipTest(reason)
        self.cwd = self.dir
        self.list = self.cwd / harness.DEBUG_FILE_NAME

    def start_first(self, launcher):
        delayed = [harness.STRACE.path, "-f", "-qq", "-o", os.devnull, "-P", harness.DEBUG_FILE_NAME,
                   "-e", "trace=openat", "-e", "inject=openat:delay_enter=3000000:when=2"]
        process = subprocess.Popen([*delayed, *launcher, *harness.command(1, ["-d", str(COUNT_LIMIT)])],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                   cwd=self.cwd)
        self.addCleanup(process.kill)
        size = len(harness.prime_file_bytes(COUNT_LIMIT))
        wait_until(lambda: self.list.exists() and self.list.stat().st_size == size and in_delayed_open(process)
                   or process.poll() is not None,
                   "the debug run to open its list for the count")
        self.assertIsNone(process.poll(), "the debug run ended before its count")
        return process

    def second_by_name(self):
        done = subprocess.run(harness.command(1, ["-d", "1000"]), stdin=subprocess.DEVNULL,
                              capture_output=True, cwd=self.cwd, timeout=60)
        return done.returncode, refused(done.stdout), done.stderr

    def second_through_standard_output(self):
        fd = os.open(self.list, os.O_WRONLY | os.O_APPEND)
        try:
            done = subprocess.run(harness.command(1, ["other.txt", "10"]), stdin=subprocess.DEVNULL, stdout=fd,
                                  stderr=subprocess.PIPE, cwd=self.cwd, timeout=60)
        finally:
            os.close(fd)
        # The one report that goes to standard error: it has nowhere else.
        return done.returncode, refused(done.stderr), b""

    def test_a_second_writer_in_the_gap_before_the_count_is_refused(self):
        for launcher_name, launcher in (("", ()), ("four descriptors", FOUR_DESCRIPTORS)):
            for second_name in ("second_by_name", "second_through_standard_output"):
                with self.subTest(second=second_name, first=launcher_name):
                    if launcher and harness.EMULATED:
                        self.skipTest(EMULATOR_NEEDS_DESCRIPTORS)
                    self.list.unlink(missing_ok=True)
                    first = self.start_first(launcher)
                    self.assertEqual(getattr(self, second_name)(), (1, True, b""))
                    stdout, stderr = first.communicate(timeout=300)
                    self.assertEqual((first.returncode, stderr), (0, b""))
                    self.assertEqual(self.list.read_bytes(), harness.prime_file_bytes(COUNT_LIMIT))
                    expected = harness.run_statements(1, COUNT_LIMIT, harness.report_checkpoints(stdout),
                                                      line_count=COUNT_LINES, before=harness.selftest_statements())
                    self.assertEqual(stdout, b"".join(expected))
