"""Runs that share a file, as Windows shares one between the handles that
open it: a prime file is written by one run at a time, and never by a run
while it is another's standard output. A run refused a file ends with the
failure report of the sharing violation (code 32); where its refused file is
its standard output, the report goes to standard error, the one place left.
Two runs on a device, or two redirections appending to one log, share it and
complete. Only runs of the program refuse each other: another tool's lock on
a file stops no run, and no lock of a run outlives it.

A first run is held still (SIGSTOP, or its console stopped) at the moment
that matters, so that the second run meets it there whatever the timing.
"""
import fcntl
import hashlib
import os
import re
import signal
import struct
import subprocess
import sys
from contextlib import ExitStack
from dataclasses import dataclass
from pathlib import Path
from typing import Callable

import fault_matrix
import harness
import oracle
import pellarn_builds
import tools
from fault_matrix import Fault, FaultCase, Outcome, run_with, wait_until
from harness import ON_WINDOWS
from oracle import listing, start_lines
from tools import POSIX

# A Windows shell opens a redirection with a share mode of its own; Wine's
# standard output, set up by the test, is a Unix descriptor without one.
SHELL_SHARE_MODE = tools.not_on_windows(
    "under Wine standard output is a Unix descriptor with no share mode, so a redirection "
    "holds nothing against the program's own open")

HELD_LIMIT = 100_000_000  # a run that writes for long enough to be caught with its file open
HELD_FILE_SIZE = pellarn_builds.PRIME_LISTS[HELD_LIMIT].size

SHARING_VIOLATIONS = []


# ---------------------------------------------------------------------------
# A first run held still, and a second run beside it.

def holds(pid, path):
    """Whether the process has `path` open beside its standard streams, as its
    descriptors under /proc show."""
    target = os.path.realpath(path)
    try:
        descriptors = [fd for fd in os.listdir(f"/proc/{pid}/fd") if int(fd) > 2]
    except FileNotFoundError:
        return False
    for fd in descriptors:
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") == target:
                return True
        except FileNotFoundError:  # closed meanwhile
            pass
    return False


def open_as_a_shell_does(path, append):
    """Standard output for `> path` or `>> path`."""
    return os.open(path, os.O_WRONLY | os.O_CREAT | (os.O_APPEND if append else os.O_TRUNC), 0o666)


@dataclass
class Held:
    """A first run held still; `finish()` lets it go on and returns its outcome."""
    path: Path  # the file it writes
    finish: Callable[[], Outcome]


def hold(case, args, writing, what, path, stdout=subprocess.PIPE):
    """A run of pellarn-1 with `args`, stopped (SIGSTOP) once `writing()`
    holds, and waited for until it has stopped: it writes nothing more until
    it is finished."""
    # Standard input an empty pipe, not the null device: under Wine the
    # process holds a copy of it, which must not pass for the run's own open.
    read_end, write_end = os.pipe()
    os.close(write_end)
    try:
        process = subprocess.Popen(harness.command(1, args), cwd=case.cwd, stdin=read_end,
                                   stdout=stdout, stderr=subprocess.PIPE)
    finally:
        os.close(read_end)
    case.addCleanup(process.kill)
    wait_until(lambda: writing(process) or process.poll() is not None, what)
    os.kill(process.pid, signal.SIGSTOP)
    if process.poll() is not None:
        case.fail(f"the first run ended (exit {process.returncode}) before it was caught"
                  f" writing: {process.stderr.read()!r}")
    wait_until(lambda: fault_matrix.process_state(process.pid) == "T", "the first run to stop")

    def finish():
        os.kill(process.pid, signal.SIGCONT)
        stdout, stderr = process.communicate(timeout=600)
        return Outcome(process.returncode, stdout or b"", stderr)
    return Held(path, finish)


def writing_by_name(case, name, path=None):
    """A run that writes the primes up to HELD_LIMIT to `name`, held once it
    holds the file open (the program itself, or under Wine the process that
    runs it, has the host's `path` open) and, on a disk file, has emptied it
    and written a first block to it."""
    path = Path(path or case.cwd / name)
    size_before = path.stat().st_size if path.is_file() else 0

    def writing(process):
        return holds(process.pid, path) and (
            not path.is_file() or 0 < path.stat().st_size != size_before)

    return hold(case, [name, str(HELD_LIMIT)], writing, f"the first run to write to {name}", path)


def writing_through_standard_output(case, name, append=False):
    """A run whose standard output is `name`, held once it has written to it."""
    path = case.cwd / name
    fd = open_as_a_shell_does(path, append)
    size_before = path.stat().st_size
    try:
        return hold(case, ["", str(HELD_LIMIT)], lambda process: path.stat().st_size > size_before,
                    "the first run to write to its standard output", path, stdout=fd)
    finally:
        os.close(fd)


# The bytes, past any data a file can hold, on which runs mark the files they
# hold, as src/platform/posix/sharing.cpp places them: a change there must
# come here too.
READ_BY_NAME = 2**63 - 3
WRITTEN_BY_NAME = 2**63 - 2
WRITTEN_AS_OUTPUT = 2**63 - 1


def marks(path):
    """The runs' marks on `path` as /proc/locks shows them: (READ or WRITE,
    first byte) for each lock of an open file that begins at a mark."""
    info = os.stat(path)
    node = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    found = []
    for line in Path("/proc/locks").read_text().splitlines():
        fields = line.split()
        if ("->" not in fields and fields[1] == "OFDLCK" and fields[5] == node
                and int(fields[6]) >= READ_BY_NAME):
            found.append((fields[3], int(fields[6])))
    return found


def held_for_the_count(path):
    """Whether a run holds `path` as its writer by name, its one mark: once
    the list is whole, it has closed the file and holds it for its count."""
    return marks(path) == [("READ", WRITTEN_BY_NAME)]


def debug_run_closed_before_its_count(case):
    """A debug run writes its file while the test stops its console; it has
    closed the file, which it holds for its count alone, and hangs in the end
    line's write, before its line count."""
    path = case.cwd / oracle.DEBUG_FILE_NAME
    with ExitStack() as stack:
        terminal = stack.enter_context(
            fault_matrix.debug_run_with_its_console_stopped(case, HELD_LIMIT))
        # The list is whole on disk only once the file is closed: its last
        # part is written at the close. Under Wine the hold is a share mode,
        # which /proc does not show: the close follows its last write at once.
        wait_until(lambda: path.exists() and path.stat().st_size == HELD_FILE_SIZE
                   and (ON_WINDOWS or held_for_the_count(path)),
                   "the debug run to close its file", seconds=300)
        stopped = stack.pop_all()

    def finish():
        stopped.close()
        run = terminal.finish()
        return Outcome(run.returncode, run.stdout, run.stderr)
    return Held(path, finish)


def beside_a_held_run(first, second):
    """`first(case)` starts a run and holds it still; `second(case, path)`
    runs meanwhile on its file, which it must leave as it stands; then the
    first run goes on to its end."""
    def produce(case):
        held = first(case)
        try:
            before = held.path.read_bytes()
            case.assertTrue(before, "the first run was held before it wrote")
            outcome = second(case, held.path)
            outcome.facts["untouched"] = held.path.read_bytes() == before
        finally:
            outcome_of_first = held.finish()
        outcome.facts["first"] = outcome_of_first
        return outcome
    return produce


def named(*args):
    """The second run's arguments, None standing for the file's name."""
    return lambda case, path: run_with(case, [path.name if arg is None else arg for arg in args])


def redirected_onto_it(append=True, errors_too=False):
    """A second run whose standard output is the file, opened as `>>` (or
    `>`) opens it, which must leave it alone; its console is standard error,
    where the report of a refused standard output goes, or with `errors_too`
    the file as well, as `>> FILE 2>&1` makes it."""
    def second(case, path):
        fd = open_as_a_shell_does(path, append)
        try:
            outcome = run_with(case, ["", "1000"], stdout=fd,
                               stderr=fd if errors_too else subprocess.PIPE)
        finally:
            os.close(fd)
        outcome.console, outcome.stderr = outcome.stderr or b"", b""
        return outcome
    return second


appended_to_it = redirected_onto_it()


def first_run_whole(name, debug=False):
    """The refused run left the file as it stood, and the run held still
    finished it whole (in debug mode with its own list's line count)."""
    def check(case, outcome):
        case.assertTrue(outcome.facts["untouched"], "the refused run changed the file")
        first = outcome.facts["first"]
        case.assertEqual((first.returncode, first.stderr), (0, b""), first.console[-300:])
        checkpoints = oracle.report_checkpoints(first.console)
        if debug:
            lines = pellarn_builds.PRIME_LISTS[HELD_LIMIT].lines
            expected = oracle.run_statements(1, HELD_LIMIT, checkpoints, line_count=lines,
                                             before=oracle.selftest_statements())
        else:
            expected = oracle.run_statements(1, HELD_LIMIT, checkpoints)
        case.assertEqual(first.console, b"".join(expected))
        case.assertEqual(os.listdir(case.cwd), [name])
        case.assertEqual(harness.file_facts(case.cwd / name).sha256,
                         oracle.prime_file_sha256(HELD_LIMIT))
    return check


def list_then_console_whole(name):
    """The first run's output came whole: its list, then its console text."""
    def check(case, outcome):
        case.assertTrue(outcome.facts["untouched"], "the refused run changed the file")
        first = outcome.facts["first"]
        case.assertEqual((first.returncode, first.stderr), (0, b""))
        written = (case.cwd / name).read_bytes()
        primes, console = written[:HELD_FILE_SIZE], written[HELD_FILE_SIZE:]
        case.assertEqual(hashlib.sha256(primes).hexdigest(), oracle.prime_file_sha256(HELD_LIMIT))
        checkpoints = oracle.report_checkpoints(console)
        case.assertEqual(console, b"".join(oracle.run_statements(1, HELD_LIMIT, checkpoints)))
        case.assertEqual(os.listdir(case.cwd), [name])
    return check


SHARING_VIOLATIONS += [
    Fault("second_run_on_a_file_being_written",
          "a second run on a file that a first run is writing",
          beside_a_held_run(lambda case: writing_by_name(case, "primes.txt"), named(None, "1000")),
          "I/O エラー (32)", start_lines(1, 1000), first_run_whole("primes.txt")),
    Fault("second_debug_run_before_the_first_ones_count",
          "a second debug run between the first one's close and its line count",
          beside_a_held_run(debug_run_closed_before_its_count, named("-d", "1000")),
          "I/O エラー (32)", listing() + start_lines(1, 1000),
          first_run_whole(oracle.DEBUG_FILE_NAME, debug=True)),
    Fault("prime_file_that_a_redirection_writes",
          "a prime file that another run writes through its standard output",
          beside_a_held_run(lambda case: writing_through_standard_output(case, "X"),
                            named(None, "1000")),
          "I/O エラー (32)", start_lines(1, 1000), list_then_console_whole("X"),
          needs=(SHELL_SHARE_MODE,)),
    Fault("redirection_onto_a_file_being_written",
          "standard output appended to a file that another run writes",
          beside_a_held_run(lambda case: writing_by_name(case, "primes.txt"), appended_to_it),
          "I/O エラー (32)", b"", first_run_whole("primes.txt"), needs=(SHELL_SHARE_MODE,)),
    # Standard error is the refused file too: the report would land in the
    # other run's list, so the exit code alone says it.
    Fault("redirection_with_its_errors_onto_a_file_being_written",
          "standard output and standard error appended to a file that another run writes",
          beside_a_held_run(lambda case: writing_by_name(case, "primes.txt"),
                            redirected_onto_it(errors_too=True)),
          None, b"", first_run_whole("primes.txt"), needs=(SHELL_SHARE_MODE,)),
]


# ---------------------------------------------------------------------------
# The prime file is the run's own standard output.

def prime_file_on_standard_output(args, append=False, prepare=lambda cwd: None):
    """Standard output is opened on out.txt (or, in debug mode, on the debug
    file) as the shell opens it, and the program is told to write its list
    to that same file under some name. The console is what the file holds
    after what it held before."""
    def produce(case):
        target = case.cwd / (oracle.DEBUG_FILE_NAME if "-d" in args else "out.txt")
        earlier = b"earlier output\r\n" if append else b""
        target.write_bytes(earlier)
        prepare(case.cwd)
        fd = open_as_a_shell_does(target, append)
        try:
            outcome = run_with(case, args, stdout=fd)
        finally:
            os.close(fd)
        written = target.read_bytes()
        outcome.console = written[len(earlier):]
        outcome.facts["kept"] = written.startswith(earlier)
        return outcome
    return produce


def written_by_standard_output(case, outcome):
    """The file holds what it held and the run's console text, nothing else."""
    case.assertTrue(outcome.facts["kept"], "the earlier contents were lost")
    case.assertLessEqual(set(os.listdir(case.cwd)) - {"out.txt", oracle.DEBUG_FILE_NAME},
                         {"link.txt", "sym.txt"})


def own_standard_output(key, name, args, before=start_lines(1, 1000), **how):
    return Fault(key, name, prime_file_on_standard_output(args, **how), "I/O エラー (32)", before,
                 written_by_standard_output, needs=(SHELL_SHARE_MODE,))


SHARING_VIOLATIONS += [
    own_standard_output("prime_file_is_standard_output",
                        "the prime file is standard output (> out.txt)",
                        ["out.txt", "1000"]),
    own_standard_output("prime_file_is_appended_standard_output",
                        "the prime file is standard output (>> out.txt)",
                        ["out.txt", "1000"], append=True),
    own_standard_output("prime_file_is_standard_output_under_a_hard_link",
                        "the prime file is standard output under a hard link",
                        ["link.txt", "1000"],
                        prepare=lambda cwd: os.link(cwd / "out.txt", cwd / "link.txt")),
    own_standard_output("prime_file_is_standard_output_under_a_symbolic_link",
                        "the prime file is standard output under a symbolic link",
                        ["sym.txt", "1000"],
                        prepare=lambda cwd: os.symlink("out.txt", cwd / "sym.txt")),
    own_standard_output("prime_file_is_dev_stdout", "the prime file is /dev/stdout on a file",
                        ["/dev/stdout", "1000"]),
    own_standard_output("debug_file_is_standard_output", "the debug file is standard output",
                        ["-d", "1000"],
                        before=listing() + start_lines(1, 1000)),
]


@fault_matrix.one_test_per_row(SHARING_VIOLATIONS)
class SharingViolationTest(FaultCase):
    """Each row refuses a run the file it would write; the run ends with the
    report of code 32 (or, with no console left, nothing) and exit code 1."""


# ---------------------------------------------------------------------------
# The sharing rules as one table: each way a first run holds a file beside
# each way a second run opens it, alone and beside another program's shared
# lock over the whole file, which must neither refuse a run nor hide one run
# from another.

@dataclass
class Holder:
    start: Callable  # case -> Held
    redirection: bool  # through standard output, which shares with redirections
    whole: Callable  # the check that the first run's file came whole


@dataclass
class Opener:
    run: Callable  # (case, path) -> Outcome
    redirection: bool
    truncates: bool = False  # `>`, whose shell empties the file whatever the run does


RULES_FILE = oracle.DEBUG_FILE_NAME  # so that a second debug run meets the first too

FIRST_HOLDERS = {
    "writer_by_name": Holder(lambda case: writing_by_name(case, RULES_FILE), False,
                             first_run_whole(RULES_FILE)),
    "debug_run_between_its_close_and_its_count": Holder(
        debug_run_closed_before_its_count, False, first_run_whole(RULES_FILE, debug=True)),
    "standard_output_written": Holder(
        lambda case: writing_through_standard_output(case, RULES_FILE), True,
        list_then_console_whole(RULES_FILE)),
    "standard_output_appended": Holder(
        lambda case: writing_through_standard_output(case, RULES_FILE, append=True), True,
        list_then_console_whole(RULES_FILE)),
}
SECOND_OPENERS = {
    "writer_by_name": Opener(named(None, "1000"), False),
    "debug_run": Opener(named("-d", "1000"), False),
    "standard_output_appended": Opener(redirected_onto_it(append=True), True),
    "standard_output_written": Opener(redirected_onto_it(append=False), True, truncates=True),
}


def ofd_read_lock(fd):
    request = struct.pack("hhqqi", fcntl.F_RDLCK, os.SEEK_SET, 0, 0, 0)
    fcntl.fcntl(fd, fcntl.F_OFD_SETLK, request)


# Standard output "written" is opened as `>` opens it, "appended" as `>>`.

# Shared locks over the whole file, as lockf(1) or Python's fcntl.lockf take
# them, or flock(1) on NFS: they cover the marks' bytes as well.
OTHER_LOCKS = {
    "no other lock": None,
    "another program's shared lockf": lambda fd: fcntl.lockf(fd, fcntl.LOCK_SH | fcntl.LOCK_NB),
    "another program's open-file read lock": ofd_read_lock,
}


class SharingRulesTest(FaultCase):
    """A second run is refused with 32 unless both runs write through their
    standard output; the first run completes with its file whole."""

    def check_rule(self, first, second, lock):
        path = self.cwd / RULES_FILE
        path.write_bytes(b"")
        if lock is not None:
            holder = os.open(path, os.O_RDONLY)
            self.addCleanup(os.close, holder)
            lock(holder)
        outcome = beside_a_held_run(first.start, second.run)(self)
        if first.redirection and second.redirection:
            self.assertEqual(outcome.returncode, 0, outcome.console[-300:])
            self.assertEqual(outcome.facts["first"].returncode, 0)
            return
        self.assertEqual((outcome.returncode, refused(outcome.console)), (1, True),
                         outcome.console[-300:])
        if second.truncates:
            self.assertEqual(outcome.facts["first"].returncode, 0)
        else:
            first.whole(self, outcome)


def one_test_per_rule(cls):
    """A test for each pair of runs, with a subtest for each other lock."""
    for first_name, first in FIRST_HOLDERS.items():
        for second_name, second in SECOND_OPENERS.items():
            def test(self, first=first, second=second):
                for lock_name, lock in OTHER_LOCKS.items():
                    with self.subTest(lock_name):
                        self.check_rule(first, second, lock)
                        for name in os.listdir(self.cwd):
                            os.unlink(self.cwd / name)
            name = f"test_{first_name}_then_{second_name}"
            test.__name__, test.__qualname__ = name, f"{cls.__qualname__}.{name}"
            setattr(cls, name, test)
    return cls


# The rules first, so that the need covers every test made of them.
SharingRulesTest = tools.needs(POSIX)(one_test_per_rule(SharingRulesTest))


# ---------------------------------------------------------------------------
# What is shared: devices, redirections, files where the system keeps no locks.

class SharedDeviceTest(FaultCase):
    def test_two_runs_write_to_the_null_device_at_once(self):
        # Only a disk file is kept from a second run, as on Windows.
        null = "NUL" if ON_WINDOWS else os.devnull
        first = writing_by_name(self, null, path=os.devnull)
        try:
            second = run_with(self, [null, "1000"])
        finally:
            first = first.finish()
        for run, limit in ((first, HELD_LIMIT), (second, 1000)):
            self.assertEqual((run.returncode, run.stderr), (0, b""), run.console[-300:])
            checkpoints = oracle.report_checkpoints(run.console)
            self.assertEqual(run.console, b"".join(oracle.run_statements(1, limit, checkpoints)))
        self.assertEqual(os.listdir(self.cwd), [])


@tools.needs(SHELL_SHARE_MODE)
class SharedRedirectionTest(FaultCase):
    def test_two_runs_appending_to_one_log_both_complete(self):
        # Two redirections of one file share writing, as two shells' do on Windows.
        first = writing_through_standard_output(self, "log", append=True)
        log = first.path
        fd = open_as_a_shell_does(log, append=True)
        try:
            second = run_with(self, ["", "1000"], stdout=fd)
        finally:
            os.close(fd)
            first = first.finish()
        self.assertEqual((first.returncode, first.stderr), (0, b""))
        self.assertEqual((second.returncode, second.stderr), (0, b""))
        # The second run's output stands whole between two blocks of the first's.
        written = log.read_bytes()
        second_start = written.find(oracle.prime_file_bytes(1000) + oracle.banner(1, 1000), 1)
        self.assertGreater(second_start, 0)
        tail = re.compile(re.escape(oracle.prime_file_bytes(1000)) + start_lines(1, 1000)
                          + oracle.end_lines() + rb"(?:[^\r\n]*\r\n){8}")
        second_output = tail.match(written, second_start).group(0)
        first_output = written[:second_start] + written[second_start + len(second_output):]
        primes, console = first_output[:HELD_FILE_SIZE], first_output[HELD_FILE_SIZE:]
        self.assertEqual(hashlib.sha256(primes).hexdigest(), oracle.prime_file_sha256(HELD_LIMIT))
        checkpoints = oracle.report_checkpoints(console)
        self.assertEqual(console, b"".join(oracle.run_statements(1, HELD_LIMIT, checkpoints)))
        checkpoints = oracle.report_checkpoints(second_output[len(oracle.prime_file_bytes(1000)):])
        self.assertEqual(second_output, oracle.prime_file_bytes(1000)
                         + b"".join(oracle.run_statements(1, 1000, checkpoints)))


@tools.needs(POSIX, tools.STRACE)
class FileSystemWithoutLocksTest(FaultCase):
    def test_a_lock_refused_for_want_of_locks_refuses_no_file(self):
        # Only another run's mark refuses a file; where the system keeps no
        # locks (ENOLCK), knows no locks of an open file (EINVAL), or emulates
        # them on a descriptor that cannot carry them (EBADF), the program
        # writes, counts and reports as ever. Standard output is a file, so
        # its mark goes without too.
        for error in ("ENOLCK", "EINVAL", "EBADF"):
            with self.subTest(error):
                console = self.cwd / "console.txt"
                with open(console, "wb") as out:
                    outcome = run_with(self, ["-d", "1000"], stdout=out,
                                       wrapper=[tools.STRACE.path, "-f", "-qq", "-o", os.devnull,
                                                "-e", "trace=fcntl",
                                                "-e", f"inject=fcntl:error={error}"])
                self.assertEqual((outcome.returncode, outcome.stderr), (0, b""))
                written = console.read_bytes()
                expected = oracle.run_statements(1, 1000, oracle.report_checkpoints(written),
                                                 line_count=168,
                                                 before=oracle.selftest_statements())
                self.assertEqual(written, b"".join(expected))
                self.assertEqual((self.cwd / oracle.DEBUG_FILE_NAME).read_bytes(),
                                 oracle.prime_file_bytes(1000))

    def test_without_locks_a_prime_file_that_is_standard_output_is_still_refused(self):
        # No mark can show it: the run knows its own standard output by its
        # device and inode.
        for error in ("ENOLCK", "EINVAL", "EBADF"):
            with self.subTest(error):
                out = self.cwd / "out.txt"
                with open(out, "wb") as fd:
                    outcome = run_with(self, ["out.txt", "1000"], stdout=fd, wrapper=[
                        tools.STRACE.path, "-f", "-qq", "-o", os.devnull, "-e", "trace=fcntl",
                        "-e", f"inject=fcntl:error={error}"])
                outcome.console = out.read_bytes()
                self.assert_ends_with_report(outcome, "I/O エラー (32)", start_lines(1, 1000))


# ---------------------------------------------------------------------------
# A closed standard stream stays closed: no file the program opens takes its
# number, where the program would take it for that stream.

def with_closed(fd):
    """A wrapper that starts the program with descriptor `fd` closed."""
    return ["/bin/sh", "-c", f'exec "$@" {fd}>&-', "sh"]


EMULATOR_OPENS_DESCRIPTORS = "the emulator's own files would take the closed stream's number"


@tools.needs(POSIX)
class ClosedStandardStreamTest(FaultCase):
    def setUp(self):
        super().setUp()
        if harness.EMULATED:
            self.skipTest(EMULATOR_OPENS_DESCRIPTORS)

    def test_answers_are_never_read_from_standard_outputs_file(self):
        # Standard output on a disk file is opened again to carry its mark;
        # with standard input closed that open must not become standard input.
        log = self.cwd / "log"
        log.write_bytes(b"important.txt\r\n50\r\n")
        with open(log, "ab") as out:
            outcome = run_with(self, [], stdout=out, wrapper=with_closed(0))
        outcome.console = log.read_bytes()
        self.assertTrue(outcome.console.startswith(b"important.txt\r\n50\r\n"))
        outcome.console = outcome.console[len(b"important.txt\r\n50\r\n"):]
        self.assert_ends_with_report(outcome, "I/O エラー (104)", oracle.first_prompt())
        self.assertEqual(os.listdir(self.cwd), ["log"])

    def test_a_run_with_a_closed_stream_holds_its_files_above_the_standard_streams(self):
        for closed in (0, 2):
            with self.subTest(closed=closed):
                path = self.cwd / "primes.txt"
                log = self.cwd / "log"
                read_end, write_end = os.pipe()
                os.close(write_end)
                with open(log, "wb") as out:
                    process = subprocess.Popen(
                        [*with_closed(closed),
                         *harness.command(1, ["primes.txt", str(HELD_LIMIT)])],
                        cwd=self.cwd, stdin=read_end, stdout=out, stderr=subprocess.PIPE)
                os.close(read_end)
                self.addCleanup(process.kill)
                wait_until(lambda: (path.exists() and path.stat().st_size > 0
                                    or process.poll() is not None),
                           "the run to write its list")
                os.kill(process.pid, signal.SIGSTOP)
                try:
                    descriptors = {int(fd): os.readlink(f"/proc/{process.pid}/fd/{fd}")
                                   for fd in os.listdir(f"/proc/{process.pid}/fd")}
                finally:
                    os.kill(process.pid, signal.SIGCONT)
                _, stderr = process.communicate(timeout=300)
                self.assertEqual((process.returncode, stderr), (0, b""))
                self.assertNotIn(closed, descriptors)
                self.assertEqual({fd for fd, target in descriptors.items() if fd <= 2},
                                 {0, 1, 2} - {closed})
                self.assertIn(str(path), [target for fd, target in descriptors.items() if fd > 2])
                self.assertEqual(harness.file_facts(path).sha256,
                                 oracle.prime_file_sha256(HELD_LIMIT))
                for name in os.listdir(self.cwd):
                    os.unlink(self.cwd / name)

    def test_closed_standard_output_ends_the_run_before_any_file(self):
        outcome = run_with(self, ["primes.txt", "1000"], wrapper=with_closed(1))
        self.assert_ends_with_report(outcome, None)
        self.assertEqual(os.listdir(self.cwd), [])


# ---------------------------------------------------------------------------
# The caller's own file: standard output is an open file of whoever started
# the run.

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
EMULATOR_NEEDS_DESCRIPTORS = "the emulator needs descriptors of its own beside the program's four"
EARLIER = b"earlier\n"  # what the log held before the run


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


@tools.needs(POSIX)
class CallersFileTest(FaultCase):
    """Standard output is the caller's open file: a lock of another tool on it
    stops no run, and nothing of the run holds it afterwards."""

    def setUp(self):
        super().setUp()
        self.log = self.cwd / "log"
        self.log.write_bytes(EARLIER)

    def append_run(self, args, handed=None, wrapper=()):
        """A run whose standard output is appended to the log, on a new open
        of it or on the descriptor `handed`."""
        fd = handed if handed is not None else open_as_a_shell_does(self.log, append=True)
        try:
            return run_with(self, args, stdout=fd, wrapper=wrapper)
        finally:
            if handed is None:
                os.close(fd)

    def assert_run_completed_into_the_log(self, outcome, name="out.txt", before=(),
                                          line_count=None):
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""))
        self.assertEqual((self.cwd / name).read_bytes(), oracle.prime_file_bytes(1000))
        console = self.log.read_bytes()
        self.assertTrue(console.startswith(EARLIER))
        console = console[len(EARLIER):]
        expected = oracle.run_statements(1, 1000, oracle.report_checkpoints(console),
                                         line_count=line_count, before=before)
        self.assertEqual(console, b"".join(expected))

    def test_a_lock_another_tool_holds_on_the_log_stops_no_run(self):
        for kind in ("flock", "record lock to the end of the file"):
            with self.subTest(kind):
                self.log.write_bytes(EARLIER)
                holder = os.open(self.log, os.O_RDWR)
                try:
                    locked_by_another_tool(kind)(holder)
                    outcome = self.append_run(["out.txt", "1000"])
                finally:
                    os.close(holder)
                self.assert_run_completed_into_the_log(outcome)

    def test_with_four_descriptors_the_mark_on_the_log_gives_way_to_the_list(self):
        for args, name, before, line_count in ((["out.txt", "1000"], "out.txt", (), None),
                                               (["-d", "1000"], oracle.DEBUG_FILE_NAME,
                                                oracle.selftest_statements(), 168)):
            with self.subTest(args=args):
                if harness.EMULATED:
                    self.skipTest(EMULATOR_NEEDS_DESCRIPTORS)
                self.log.write_bytes(EARLIER)
                outcome = self.append_run(args, wrapper=FOUR_DESCRIPTORS)
                self.assert_run_completed_into_the_log(outcome, name, before, line_count)

    def test_no_lock_of_the_run_is_left_on_the_callers_file(self):
        kept = os.open(self.log, os.O_WRONLY | os.O_APPEND)
        self.addCleanup(os.close, kept)
        outcome = self.append_run(["out.txt", "10"], handed=kept)
        self.assertEqual(outcome.returncode, 0, outcome.stderr)
        # The caller still has the file open; a new open of it takes every kind
        # of lock at once.
        probe = os.open(self.log, os.O_RDWR)
        try:
            fcntl.flock(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
            fcntl.lockf(probe, fcntl.LOCK_EX | fcntl.LOCK_NB)
        finally:
            os.close(probe)
        # And a run may write it by name.
        by_name = run_with(self, ["log", "10"])
        self.assertEqual(by_name.returncode, 0, by_name.console[-200:])

    def test_the_callers_own_lock_on_the_descriptor_it_hands_stays_as_it_was(self):
        handed = os.open(self.log, os.O_WRONLY | os.O_APPEND)
        self.addCleanup(os.close, handed)
        fcntl.flock(handed, fcntl.LOCK_EX)
        outcome = self.append_run(["out.txt", "1000"], handed=handed)
        self.assert_run_completed_into_the_log(outcome)
        probe = os.open(self.log, os.O_RDONLY)
        try:
            with self.assertRaises(BlockingIOError):
                fcntl.flock(probe, fcntl.LOCK_SH | fcntl.LOCK_NB)
        finally:
            os.close(probe)


# ---------------------------------------------------------------------------
# The debug count reads the list its run wrote.

# The host's numbers of openat and read, as /proc/PID/syscall shows a task
# stopped in one.
SYSCALLS = {"x86_64": {"openat": 257, "read": 0},
            "aarch64": {"openat": 56, "read": 63}}.get(os.uname().machine)


def in_delayed(tracer, syscall):
    """Whether the program that `tracer` (strace) runs is stopped in `syscall`."""
    try:
        for child in Path(f"/proc/{tracer.pid}/task/{tracer.pid}/children").read_text().split():
            if Path(f"/proc/{child}/syscall").read_text().split()[0] == str(SYSCALLS[syscall]):
                return True
    except (FileNotFoundError, ProcessLookupError):
        pass
    return False


COUNT_LIMIT = 1_000_000
COUNT_LINES = pellarn_builds.PRIME_LISTS[COUNT_LIMIT].lines


def refused(output):
    """Whether `output` ends with the failure report of a sharing violation."""
    return re.search(oracle.report_pattern("I/O エラー (32)") + rb"\Z", output) is not None


@tools.needs(POSIX, tools.STRACE)
class CountHoldTest(FaultCase):
    """A debug run closes its list and opens it again to count its lines;
    strace holds the count's open back a few seconds. In that gap the file
    stays held: a second run that would write it, by name or through its
    standard output, is refused, and the first run counts its own list. Also
    where no descriptor is left for the hold (RLIMIT_NOFILE 4)."""

    def setUp(self):
        super().setUp()
        if SYSCALLS is None:
            machine = os.uname().machine
            self.skipTest(f"the system calls' numbers on {machine} are not known to the test")
        self.list = self.cwd / oracle.DEBUG_FILE_NAME

    def start_first(self, launcher, syscall="openat", when=2, marked=WRITTEN_BY_NAME, seconds=3):
        """The debug run, held back `seconds` in the `when`th call of `syscall`
        on its list (by default the count's open), found there once its list
        is whole and bears its one mark `marked` (None: none), so that a brief
        stop of strace's in another call is not taken for the delay."""
        delayed = [tools.STRACE.path, "-f", "-qq", "-o", os.devnull, "-P", oracle.DEBUG_FILE_NAME,
                   "-e", f"trace={syscall}",
                   "-e", f"inject={syscall}:delay_enter={seconds * 1_000_000}:when={when}"]
        expected_marks = [] if marked is None else [marked]
        command = harness.command(1, ["-d", str(COUNT_LIMIT)])
        process = subprocess.Popen([*delayed, *launcher, *command],
                                   stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                   stderr=subprocess.PIPE, cwd=self.cwd)
        self.addCleanup(process.kill)
        size = len(oracle.prime_file_bytes(COUNT_LIMIT))
        wait_until(lambda: self.list.exists() and self.list.stat().st_size == size
                   and in_delayed(process, syscall)
                   and [first for _, first in marks(self.list)] == expected_marks
                   or process.poll() is not None,
                   f"the debug run to stop in its count's {syscall}")
        self.assertIsNone(process.poll(), "the debug run ended before its count")
        return process

    def test_a_second_writer_in_the_gap_before_the_count_is_refused(self):
        for launcher_name, launcher in (("", ()), ("four descriptors", FOUR_DESCRIPTORS)):
            # The second run's console: for one appending its standard output
            # to the list, standard error, where its refusal goes.
            for second_name, second in (("by name", named("-d", "1000")),
                                        ("through its standard output", appended_to_it)):
                with self.subTest(second=second_name, first=launcher_name):
                    if launcher and harness.EMULATED:
                        self.skipTest(EMULATOR_NEEDS_DESCRIPTORS)
                    self.list.unlink(missing_ok=True)
                    first = self.start_first(launcher)
                    outcome = second(self, self.list)
                    self.assertEqual((outcome.returncode, refused(outcome.console), outcome.stderr),
                                     (1, True, b""))
                    stdout, stderr = first.communicate(timeout=300)
                    self.assertEqual((first.returncode, stderr), (0, b""))
                    self.assertEqual(self.list.read_bytes(), oracle.prime_file_bytes(COUNT_LIMIT))
                    expected = oracle.run_statements(1, COUNT_LIMIT,
                                                     oracle.report_checkpoints(stdout),
                                                     line_count=COUNT_LINES,
                                                     before=oracle.selftest_statements())
                    self.assertEqual(stdout, b"".join(expected))

    def assert_counted_its_own_list(self, first):
        stdout, stderr = first.communicate(timeout=300)
        self.assertEqual((first.returncode, stderr), (0, b""))
        self.assertEqual(self.list.read_bytes(), oracle.prime_file_bytes(COUNT_LIMIT))
        expected = oracle.run_statements(1, COUNT_LIMIT, oracle.report_checkpoints(stdout),
                                         line_count=COUNT_LINES,
                                         before=oracle.selftest_statements())
        self.assertEqual(stdout, b"".join(expected))

    def test_while_the_count_reads_a_second_writer_is_refused(self):
        # strace holds the count's first read back: the reader's own mark
        # keeps the list now, the hold having gone.
        for second_name, second in (("by name", named("-d", "1000")),
                                    ("through its standard output", appended_to_it)):
            with self.subTest(second=second_name):
                self.list.unlink(missing_ok=True)
                first = self.start_first((), syscall="read", when=1, marked=READ_BY_NAME)
                outcome = second(self, self.list)
                self.assertEqual((outcome.returncode, refused(outcome.console)), (1, True))
                self.assert_counted_its_own_list(first)

    def test_a_run_that_takes_the_list_once_the_hold_gave_way_refuses_the_count(self):
        # With four descriptors the count's first open finds none free; the
        # hold gives way and strace holds the second open back. A run that
        # takes the list meanwhile still has it when the count looks: the
        # count is refused rather than count another run's list.
        if harness.EMULATED:
            self.skipTest(EMULATOR_NEEDS_DESCRIPTORS)
        for second_name, second in (
                ("by name", lambda: writing_by_name(self, oracle.DEBUG_FILE_NAME)),
                ("through its standard output",
                 lambda: writing_through_standard_output(self, oracle.DEBUG_FILE_NAME,
                                                         append=True))):
            with self.subTest(second=second_name):
                self.list.unlink(missing_ok=True)
                # The second run must be caught writing within the delay, which
                # a loaded machine stretches: ten seconds.
                first = self.start_first(FOUR_DESCRIPTORS, when=3, marked=None, seconds=10)
                held = second()
                try:
                    stdout, stderr = first.communicate(timeout=300)
                finally:
                    second_outcome = held.finish()
                self.assertEqual((first.returncode, refused(stdout), stderr), (1, True, b""))
                self.assertEqual(second_outcome.returncode, 0, second_outcome.stderr)

    def test_short_of_files_twice_the_count_makes_room_and_reads_its_own_list(self):
        # The system refuses the count's first two opens (ENFILE): the held
        # file gives way, then standard output's mark, and the third open
        # reads the run's own list.
        log = self.cwd / "log"
        with open(log, "wb") as out:
            outcome = run_with(self, ["-d", "1000"], stdout=out, wrapper=[
                tools.STRACE.path, "-f", "-qq", "-o", os.devnull, "-P", oracle.DEBUG_FILE_NAME,
                "-e", "trace=openat", "-e", "inject=openat:error=ENFILE:when=2..3"])
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""))
        console = log.read_bytes()
        expected = oracle.run_statements(1, 1000, oracle.report_checkpoints(console),
                                         line_count=pellarn_builds.PRIME_LISTS[1000].lines,
                                         before=oracle.selftest_statements())
        self.assertEqual(console, b"".join(expected))
        self.assertEqual(self.list.read_bytes(), oracle.prime_file_bytes(1000))
