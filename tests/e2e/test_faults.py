"""Every failure ends the same way: the two-line failure report on standard
output, exit code 1, nothing on standard error, and on disk only what had
been written out before it.

Each row of the fault matrix produces its fault for real on this machine (a
missing directory, a full tmpfs, a reader that leaves, an address-space
limit...). Where the report cannot reach anybody (the reader has gone), the
report the program tried to write is read from strace.
"""
import datetime
import fcntl
import hashlib
import os
import re
import resource
import shutil
import signal
import subprocess
import tempfile
import termios
import threading
import time
import unittest
from contextlib import contextmanager
from dataclasses import dataclass, field
from functools import cache
from pathlib import Path
from typing import Callable, Optional

import harness
from harness import CRLF, ON_WINDOWS, sjis

# Sanitizer builds reserve terabytes of address space for their shadow memory.
SANITIZED = os.environ.get("PELLARN_SANITIZED") == "1"

START = sjis("  開始 ")
END = sjis("  終了 ")
ELAPSED_BEFORE = sjis("実行時間は")
ELAPSED_AFTER = sjis(" 秒でした。")

NOT_ON_WINDOWS = "a POSIX fault (device, rlimit, namespace or descriptor trick) that Wine cannot stand in for"


def report_pattern(message, build=1, class_name="EInOutError"):
    """The two report lines: the first ends with LF alone, the second with CR LF."""
    first = re.escape(sjis(f"{class_name}がモジュール {harness.exe_name(build)} の "))
    first += rb"[0-9A-F]{8}" + re.escape(sjis(" で発生しました。") + b"\n")
    return first + re.escape(sjis(message) + b"." + CRLF)


# What stands on the console before the report, as patterns (the times of day
# are the only values not known in advance).
def nothing():
    return b""


def first_prompt():
    return re.escape(harness.TITLE + CRLF + harness.USAGE + CRLF + harness.FILE_NAME_PROMPT)


def both_prompts():
    return first_prompt() + re.escape(harness.LIMIT_PROMPT)


def start_lines(build, limit):
    return re.escape(harness.banner(build, limit) + START) + rb"\d{1,8}" + re.escape(CRLF)


def end_lines():
    """The end line, the elapsed line and the empty line of a finished run."""
    return (re.escape(END) + rb"\d{1,8}" + re.escape(CRLF + ELAPSED_BEFORE)
            + rb"[ 0-9.\-]{10}" + re.escape(ELAPSED_AFTER + CRLF + CRLF))


def listing():
    return re.escape(b"".join(harness.selftest_statements()))


@dataclass
class Outcome:
    returncode: int
    console: bytes  # what the console shows, or for a vanished reader the report attempted
    stderr: bytes
    facts: dict = field(default_factory=dict)  # what a row's check looks at


@dataclass
class Fault:
    name: str
    produce: Callable[["FaultCase"], Outcome]
    message: str  # without the final "." that the report adds
    before: bytes  # pattern of the console text before the report
    survives: Callable[["FaultCase", Outcome], None]
    build: int = 1
    class_name: str = "EInOutError"
    skip: Callable[[], Optional[str]] = lambda: None  # reason to skip, or None


def posix_only():
    return NOT_ON_WINDOWS if ON_WINDOWS else None


def needs_strace():
    return posix_only() or harness.STRACE.missing()


def needs_private_tmpfs():
    return posix_only() or (None if private_tmpfs_permitted() else
                            "mounting a tmpfs in a private mount namespace (unshare -m) is not permitted here")


def needs_native_terminal():
    # Under Wine a terminal is Wine's console, which translates what it shows
    # and cannot hold the run between two of its steps.
    return "a run held by its terminal, which under Wine is Wine's console" if ON_WINDOWS else None


def needs_shell_share_mode():
    # A Windows shell opens a redirection with a share mode of its own; Wine's
    # standard output, set up by the test, is a Unix descriptor without one.
    return ("under Wine standard output is a Unix descriptor with no share mode, so a redirection "
            "holds nothing against the program's own open" if ON_WINDOWS else None)


def needs_faketime():
    return posix_only() or harness.FAKETIME.missing()


def needs_whole_address_space():
    if harness.EMULATED:
        return ("the emulator's own buffers (qemu's 128 MiB for translated code) count against RLIMIT_AS, "
                "so no limit can let it start and still refuse the bitmap")
    return posix_only() or ("a sanitizer build reserves terabytes of address space, so no RLIMIT_AS "
                            "can let it start and still refuse the bitmap" if SANITIZED else None)


@cache
def private_tmpfs_permitted():
    if shutil.which("unshare") is None:
        return False
    with tempfile.TemporaryDirectory() as mountpoint:
        probe = subprocess.run(["unshare", "-m", "sh", "-c", 'mount -t tmpfs -o size=4096 tmpfs "$1"', "sh",
                                mountpoint], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return probe.returncode == 0


# ---------------------------------------------------------------------------
# Ways to start a program with a fault in place.

def run_with(case, args, build=1, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, wrapper=(), **popen):
    completed = subprocess.run([*wrapper, *harness.command(build, list(args))], stdin=stdin,
                               stdout=stdout, stderr=subprocess.PIPE, cwd=case.cwd,
                               timeout=300, **popen)
    return Outcome(completed.returncode, completed.stdout or b"", completed.stderr)


def arguments(*args, build=1):
    return lambda case: run_with(case, args, build=build)


def typed(answers):
    return lambda case: run_with(case, (), input=answers, stdin=None)


def without_descriptor(fd, args):
    """The program starts with one of its standard descriptors closed."""
    return lambda case: run_with(case, args, preexec_fn=lambda: os.close(fd))


def stdin_opened(path_in, flags):
    """Standard input is an object that cannot be read as a stream."""
    def produce(case):
        path = path_in(case)
        fd = os.open(path, flags)
        try:
            return run_with(case, (), stdin=fd)
        finally:
            os.close(fd)
    return produce


def write_only_file(case):
    path = case.fixtures / "input.txt"
    path.write_bytes(b"primes.txt\r\n1000\r\n")
    return path


def a_directory(case):
    return case.fixtures


def too_many_open_files(case):
    """Waits at the first prompt, then lowers the descriptor limit to the three
    standard streams: the loader has done its opening by then, and creating
    the prime file is the next open."""
    terminal = harness.Terminal((), cwd=case.cwd, stdin_on_terminal=True)
    case.addCleanup(terminal.proc.kill)
    terminal.read_until(harness.FILE_NAME_PROMPT)
    resource.prlimit(terminal.proc.pid, resource.RLIMIT_NOFILE, (3, 3))
    terminal.send(b"primes.txt\n1000\n")
    run = terminal.finish()
    return Outcome(run.returncode, run.stdout, run.stderr)


FULL_DISK_SCRIPT = r'''
size=$1 mountpoint=$2 copy=$3; shift 3
mount -t tmpfs -o size="$size" tmpfs "$mountpoint" || exit 99
cd "$mountpoint" || exit 99
"$@"; code=$?
cp primes.txt "$copy" || exit 99
exit $code
'''

SMALL_DISK = 4 * 4096
FULL_DISK_LIMIT = 100_000  # 65,718 bytes of list: four times the disk


def full_disk(case):
    """The prime file on a tmpfs of four pages in a namespace of its own; what
    the file held when the run ended is copied out before the tmpfs goes."""
    mountpoint = case.fixtures / "disk"
    mountpoint.mkdir()
    copy = case.fixtures / "survived.txt"
    completed = subprocess.run(
        ["unshare", "-m", "sh", "-c", FULL_DISK_SCRIPT, "sh", str(SMALL_DISK), str(mountpoint), str(copy),
         *harness.command(1, ["primes.txt", str(FULL_DISK_LIMIT)])],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return Outcome(completed.returncode, completed.stdout, completed.stderr, {"survived": copy.read_bytes()})


def reader_leaves(args, pipe_size=None):
    """Standard output is a pipe whose reader takes the first block of 128
    bytes and closes its end. With more output pending than the pipe holds,
    the program is still writing then, whatever the timing. What it tried to
    write afterwards, the report included, is read from strace."""
    def produce(case):
        log = case.fixtures / "strace.log"
        read_end, write_end = os.pipe()
        if pipe_size is not None:
            fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, pipe_size)
        capacity = fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ)
        process = subprocess.Popen([*harness.strace_wrapper(log), *harness.command(1, list(args))],
                                   stdin=subprocess.DEVNULL, stdout=write_end, stderr=subprocess.PIPE,
                                   cwd=case.cwd)
        os.close(write_end)
        seen = b""
        while len(seen) < 128:
            data = os.read(read_end, 128 - len(seen))
            if not data:
                break
            seen += data
        os.close(read_end)
        with process.stderr:
            stderr = process.stderr.read()
        process.wait(timeout=300)
        writes = [w for w in harness.traced_writes(log) if w.fd == 1]
        report = writes[-1].data if writes else b""
        return Outcome(process.returncode, report, stderr,
                       {"seen": seen, "writes": writes, "capacity": capacity})
    return produce


def read_only_proc_file(case):
    before = Path(READ_ONLY_PROC_FILE).read_bytes()
    outcome = run_with(case, [READ_ONLY_PROC_FILE, "1000"])
    outcome.facts["before"] = before
    return outcome


def directory_as_name(case):
    (case.cwd / "adir").mkdir()
    return run_with(case, ["adir", "1000"])


class time_limit:
    """Ends a blocking call (a FIFO's open) that would otherwise wait forever."""

    def __init__(self, seconds):
        self.seconds = seconds

    def __enter__(self):
        def expire(signum, frame):
            raise TimeoutError("the program never reached this point")
        self.previous = signal.signal(signal.SIGALRM, expire)
        signal.alarm(self.seconds)

    def __exit__(self, *exc):
        signal.alarm(0)
        signal.signal(signal.SIGALRM, self.previous)


def address_space_too_small(case):
    """An address-space limit of half of pellarn-15's bitmap: pellarn-1 runs to
    its end in it, so the program starts and its smaller bitmap fits, while
    pellarn-15's bitmap cannot."""
    limit = harness.BITMAP_BYTES[15] // 2

    def confine():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    control = run_with(case, ["control.txt", "1000"], build=1, preexec_fn=confine)
    case.assertEqual(control.returncode, 0, control.console[-300:])
    (case.cwd / "control.txt").unlink()
    return run_with(case, ["primes.txt", "1000"], build=15, preexec_fn=confine)


def read_start_line(terminal):
    """The start line is the last console output before the prime file is
    created; stopping the terminal earlier would hold the program before it."""
    terminal.read_until(START)
    deadline = time.monotonic() + 60
    while not re.search(re.escape(START) + rb"\d+\r\n", terminal.shown):
        terminal._read_some(deadline)  # the rest of the start line


@contextmanager
def debug_run_with_its_console_stopped(case, limit):
    """A debug run on a terminal whose output the test stops once the start
    line is shown: the run goes on to its next console write and hangs there
    until the block ends."""
    terminal = harness.Terminal(["-d", str(limit)], cwd=case.cwd)
    case.addCleanup(terminal.proc.kill)
    read_start_line(terminal)
    slave = os.open(os.readlink(f"/proc/{terminal.proc.pid}/fd/1"), os.O_RDWR | os.O_NOCTTY)
    try:
        termios.tcflow(slave, termios.TCOOFF)
        yield terminal
        termios.tcflow(slave, termios.TCOON)
    finally:
        os.close(slave)


def prime_file_removed_before_count(case):
    """"$sosuu$.txt" is a FIFO, and the console a terminal whose output the
    test stops. The run writes its list into the FIFO for the test to read;
    once the test has read it to its end, the program has closed the file and
    hangs in the end line's write to the stopped terminal. The test then
    removes the file and lets the output go on: the count finds no file."""
    fifo = case.cwd / harness.DEBUG_FILE_NAME
    os.mkfifo(fifo)
    with debug_run_with_its_console_stopped(case, 1000) as terminal:
        with time_limit(60):
            with open(fifo, "rb") as pipe:
                written = pipe.read()
        fifo.unlink()
    run = terminal.finish()
    return Outcome(run.returncode, run.stdout, run.stderr, {"written": written})


# A name of 260 bytes whose first 259 name a file that could be created: the
# refusal cannot come from the system, and nothing may appear under the cut name.
LONG_DIRECTORY = "d" * 200
NAME_OF_260 = LONG_DIRECTORY + "/" + "f" * 59


def long_name(case):
    (case.cwd / LONG_DIRECTORY).mkdir()
    return run_with(case, [NAME_OF_260, "1000"])


FILE_SIZE_LIMIT = 4 * 1024  # as `ulimit -f 4` sets it: whole blocks of 128


def confine_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))
    # The program must meet SIGXFSZ as a shell would hand it on, not ignored
    # as Python has it.
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)


def file_size_limit(case):
    return run_with(case, ["primes.txt", str(FULL_DISK_LIMIT)], preexec_fn=confine_file_size)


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


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited in vain for {what}")
        time.sleep(0.001)


HELD_LIMIT = 100_000_000  # a run that writes for long enough to be caught with its file open
HELD_FILE_SIZE = 56_860_455  # the primes up to HELD_LIMIT


def start_and_hold(case, args, writing, what, stdout=subprocess.PIPE):
    """A run of pellarn-1 with `args`, stopped (SIGSTOP) once `writing()`
    holds, and waited for until it has stopped: it writes nothing more until
    finish_held lets it go on."""
    # Standard input an empty pipe, not the null device: under Wine the
    # process holds a copy of it, which must not pass for the run's own open.
    read_end, write_end = os.pipe()
    os.close(write_end)
    try:
        process = subprocess.Popen(harness.command(1, args), cwd=case.cwd, stdin=read_end, stdout=stdout,
                                   stderr=subprocess.PIPE)
    finally:
        os.close(read_end)
    case.addCleanup(process.kill)
    wait_until(lambda: writing(process) or process.poll() is not None, what)
    os.kill(process.pid, signal.SIGSTOP)
    case.assertIsNone(process.poll(), "the first run ended before it was caught writing")
    wait_until(lambda: Path(f"/proc/{process.pid}/stat").read_text().rsplit(")", 1)[1].split()[0] == "T",
               "the first run to stop")
    return process


def start_held(case, name, path=None):
    """A run that writes the primes up to HELD_LIMIT to `name`, held once it
    holds the file open (the program itself, or under Wine the process that
    runs it, has the host's `path` open) and, on a disk file, has emptied it
    and written a first block to it."""
    path = Path(path or case.cwd / name)
    size_before = path.stat().st_size if path.is_file() else 0

    def writing(process):
        return holds(process.pid, path) and (not path.is_file() or 0 < path.stat().st_size != size_before)

    return start_and_hold(case, [name, str(HELD_LIMIT)], writing, f"the first run to write to {name}")


def finish_held(process):
    os.kill(process.pid, signal.SIGCONT)
    stdout, stderr = process.communicate(timeout=600)
    return Outcome(process.returncode, stdout or b"", stderr)


def second_run_on_a_held_file(case):
    """The first run is held still with its file open; a second run on the
    same file is refused and must leave the file as it stands."""
    path = case.cwd / "primes.txt"
    first = start_held(case, path.name)
    try:
        held = path.read_bytes()
        case.assertTrue(held)
        outcome = run_with(case, [path.name, "1000"])
        outcome.facts["untouched"] = path.read_bytes() == held
    finally:
        first_outcome = finish_held(first)
    outcome.facts["first"] = first_outcome
    return outcome


def exclusively_locked(path):
    """Whether an open file holds a writer's lock (an exclusive flock) on
    `path`, as /proc/locks shows it."""
    info = os.stat(path)
    node = f"{os.major(info.st_dev):02x}:{os.minor(info.st_dev):02x}:{info.st_ino}"
    for line in Path("/proc/locks").read_text().splitlines():
        fields = line.split()
        if "->" not in fields and fields[1:2] == ["FLOCK"] and fields[3] == "WRITE" and fields[5] == node:
            return True
    return False


def second_debug_run_before_the_count(case):
    """A debug run writes its file while the test stops its terminal; it has
    closed the file, on which no writer's lock is left, and hangs in the end
    line's write. A second debug run in the same directory then tries to
    write that file: it is refused, and the first run goes on to count the
    lines of its own list."""
    path = case.cwd / harness.DEBUG_FILE_NAME
    with debug_run_with_its_console_stopped(case, HELD_LIMIT) as terminal:
        # The list is whole on disk only once the file is closed: its last
        # part is written at the close.
        wait_until(lambda: path.exists() and path.stat().st_size == HELD_FILE_SIZE
                   and not exclusively_locked(path), "the debug run to close its file", seconds=300)
        held = path.read_bytes()
        outcome = run_with(case, ["-d", "1000"])
        outcome.facts["untouched"] = path.read_bytes() == held
    first = terminal.finish()
    outcome.facts["first"] = Outcome(first.returncode, first.stdout, first.stderr)
    return outcome


def open_as_a_shell_does(path, append):
    """Standard output for `> path` or `>> path`."""
    return os.open(path, os.O_WRONLY | os.O_CREAT | (os.O_APPEND if append else os.O_TRUNC), 0o666)


def prime_file_on_standard_output(args, append=False, prepare=lambda cwd: None):
    """Standard output is opened on out.txt (or, in debug mode, on the debug
    file) as the shell opens it, and the program is told to write its list
    to that same file under some name. The console is what the file holds
    after what it held before."""
    def produce(case):
        target = case.cwd / (harness.DEBUG_FILE_NAME if "-d" in args else "out.txt")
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
    case.assertLessEqual(set(os.listdir(case.cwd)) - {"out.txt", harness.DEBUG_FILE_NAME},
                         {"link.txt", "sym.txt"})


def start_held_on_standard_output(case, path, args, append=False):
    """A run whose standard output is `path`, held once it has written to it."""
    fd = open_as_a_shell_does(path, append)
    try:
        return start_and_hold(case, args, lambda process: path.stat().st_size > 0,
                              "the first run to write to its standard output", stdout=fd)
    finally:
        os.close(fd)


def prime_file_that_a_redirection_writes(case):
    """A first run writes its list through standard output into X and is
    held still; a second run names X as its prime file."""
    path = case.cwd / "X"
    first = start_held_on_standard_output(case, path, ["", str(HELD_LIMIT)])
    try:
        held = path.read_bytes()
        outcome = run_with(case, ["X", "1000"])
        outcome.facts["untouched"] = path.read_bytes() == held
    finally:
        first_outcome = finish_held(first)
    outcome.facts["first"] = first_outcome
    return outcome


def list_then_console_whole(case, outcome):
    """The first run's output came whole: its list, then its console text."""
    case.assertTrue(outcome.facts["untouched"], "the refused run changed the file")
    first = outcome.facts["first"]
    case.assertEqual((first.returncode, first.stderr), (0, b""))
    written = (case.cwd / "X").read_bytes()
    primes, console = written[:HELD_FILE_SIZE], written[HELD_FILE_SIZE:]
    case.assertEqual(hashlib.sha256(primes).hexdigest(), harness.prime_file_sha256(HELD_LIMIT))
    checkpoints = harness.report_checkpoints(console)
    case.assertEqual(console, b"".join(harness.run_statements(1, HELD_LIMIT, checkpoints)))
    case.assertEqual(os.listdir(case.cwd), ["X"])


def redirection_onto_a_file_another_run_writes(case):
    """A first run writes primes.txt by name and is held still; a second run
    starts with its standard output appended to that file. Its console text
    would land in the first run's list: it must write nothing there."""
    path = case.cwd / "primes.txt"
    first = start_held(case, path.name)
    try:
        held = path.read_bytes()
        fd = open_as_a_shell_does(path, append=True)
        try:
            outcome = run_with(case, ["", "1000"], stdout=fd)
        finally:
            os.close(fd)
        outcome.facts["untouched"] = path.read_bytes() == held
        outcome.console = path.read_bytes()[len(held):]
    finally:
        first_outcome = finish_held(first)
    outcome.facts["first"] = first_outcome
    return outcome


def long_answer(size):
    """A first answer of `size` bytes and a line end, then the limit, fed
    through a pipe as fast as the program takes it."""
    def produce(case):
        process = subprocess.Popen(harness.command(1, []), cwd=case.cwd, stdin=subprocess.PIPE,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        case.addCleanup(process.kill)

        def feed():
            chunk = b"n" * (1 << 20)
            try:
                for _ in range(size >> 20):
                    process.stdin.write(chunk)
                process.stdin.write(chunk[:size & ((1 << 20) - 1)] + b"\n1000\n")
                process.stdin.close()
            except (BrokenPipeError, ValueError):  # the program ended first
                pass

        feeder = threading.Thread(target=feed)
        feeder.start()
        with process.stdout, process.stderr:
            stdout = process.stdout.read()
            stderr = process.stderr.read()
        process.wait(timeout=600)
        feeder.join()
        return Outcome(process.returncode, stdout, stderr)
    return produce


LINE_CAP = 1 << 30
# The line at its cap, the bitmap and the program: far from the machine's memory.
MEMORY_BOUND = LINE_CAP + (256 << 20)


def resident_peak(pid):
    """The process's peak resident memory in bytes so far (VmHWM), 0 once it has gone."""
    try:
        status = Path(f"/proc/{pid}/status").read_text()
    except FileNotFoundError:
        return 0
    found = re.search(r"^VmHWM:\s+(\d+) kB", status, re.M)
    return int(found.group(1)) * 1024 if found else 0


def endless_line(case):
    """Standard input from /dev/zero: a first answer without end, and no limit
    on the address space. The test watches the resident memory and ends the
    run should it pass the bound."""
    with open("/dev/zero", "rb") as zeros:
        process = subprocess.Popen(harness.command(1, []), cwd=case.cwd, stdin=zeros,
                                   stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    deadline = time.monotonic() + 600
    while True:
        pid, status, usage = os.wait4(process.pid, os.WNOHANG)
        if pid:
            break
        if resident_peak(process.pid) > MEMORY_BOUND or time.monotonic() > deadline:
            process.kill()
        time.sleep(0.05)
    process.returncode = os.waitstatus_to_exitcode(status)
    # The console output is a few hundred bytes: it waits in the pipes.
    with process.stdout, process.stderr:
        stdout, stderr = process.stdout.read(), process.stderr.read()
    return Outcome(process.returncode, stdout, stderr, {"peak": usage.ru_maxrss * 1024})


def zero_byte_in_the_name(case):
    (case.cwd / "data").write_bytes(b"old\r\n")
    return run_with(case, (), input=b"data\0.new\n1000\n", stdin=None)


def seconds_until(year):
    """Seconds from now to 1 July of a year, beyond 9999 as well (the calendar
    repeats every 400 years, 146,097 days)."""
    cycles = max(0, (year - 2000) // 400)
    first_of_july = datetime.datetime(year - 400 * cycles, 7, 1, tzinfo=datetime.timezone.utc)
    return int(first_of_july.timestamp() - time.time()) + cycles * 146_097 * 86_400


def clock_in_year(year):
    def produce(case):
        return run_with(case, ["primes.txt", "1000"], wrapper=[harness.FAKETIME.path, "-f", f"+{seconds_until(year)}"])
    return produce


def poll_refused(case):
    """Standard input is a non-blocking pipe, waited on with poll. While the
    program waits for the first answer, the test lowers its limit of open
    files to 0, below which poll refuses to wait on a single descriptor
    (EINVAL), and sends the answer: the read of the second answer finds the
    pipe empty, and its wait fails."""
    read_end, write_end = os.pipe()
    os.set_blocking(read_end, False)
    process = subprocess.Popen(harness.command(1, []), cwd=case.cwd, stdin=read_end,
                               stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    os.close(read_end)
    case.addCleanup(process.kill)
    try:
        wait_until(lambda: "poll" in Path(f"/proc/{process.pid}/wchan").read_text(),
                   "the program to wait for its input")
        resource.prlimit(process.pid, resource.RLIMIT_NOFILE, (0, 0))
        os.write(write_end, b"primes.txt\n")
        stdout, stderr = process.communicate(timeout=300)
    finally:
        os.close(write_end)
    return Outcome(process.returncode, stdout, stderr)


# ---------------------------------------------------------------------------
# What survives.

def nothing_created(case, outcome):
    case.assertEqual(sorted(os.listdir(case.cwd)), [])


def proc_file_unchanged(case, outcome):
    case.assertEqual(Path(READ_ONLY_PROC_FILE).read_bytes(), outcome.facts["before"])
    nothing_created(case, outcome)


def directory_still_empty(case, outcome):
    case.assertTrue((case.cwd / "adir").is_dir())
    case.assertEqual(os.listdir(case.cwd / "adir"), [])


def full_blocks_survive(case, outcome):
    survived = outcome.facts["survived"]
    expected = harness.prime_file_bytes(FULL_DISK_LIMIT)
    # The disk took whole pages; the write that found it full placed nothing,
    # and the bytes still in the buffer were lost.
    case.assertEqual(len(survived), SMALL_DISK)
    case.assertEqual(len(survived) % 128, 0)
    case.assertEqual(survived, expected[:len(survived)])


def reader_saw_first_block(expected_start):
    def check(case, outcome):
        # More output than the reader took and the pipe holds: the program
        # cannot have finished writing before the reader left.
        case.assertGreater(len(expected_start()), outcome.facts["capacity"] + 128)
        case.assertEqual(outcome.facts["seen"], expected_start()[:128])
        writes = outcome.facts["writes"]
        # Blocks of 128 written in order up to the one that found the reader gone.
        failed = [i for i, w in enumerate(writes) if w.result < 0]
        case.assertTrue(failed, "no write failed")
        case.assertTrue(all(w.result == -1 for w in writes[failed[0]:]), writes[failed[0]:])
        case.assertTrue(all(len(w.data) == 128 for w in writes[:failed[0] + 1]))
        nothing_created(case, outcome)
    return check


def listing_start():
    return b"".join(harness.selftest_statements())


def console_and_primes_start():
    return harness.prime_file_bytes(1_000_000)


def prime_list_then_console(case, outcome):
    """On a shared standard output the prime file's blocks came first; at the
    failure the console's buffer (banner and start line) is written out
    before the report, to no avail."""
    reader_saw_first_block(console_and_primes_start)(case, outcome)
    writes = outcome.facts["writes"]
    case.assertRegex(writes[-2].data, b"^" + start_lines(1, 1_000_000) + b"$")
    primes = b"".join(w.data for w in writes[:-2])
    case.assertEqual(primes, harness.prime_file_bytes(1_000_000)[:len(primes)])


def fifo_got_list_and_is_gone(case, outcome):
    case.assertEqual(outcome.facts["written"], harness.prime_file_bytes(1000))
    nothing_created(case, outcome)


def long_directory_empty(case, outcome):
    case.assertEqual(os.listdir(case.cwd), [LONG_DIRECTORY])
    case.assertEqual(os.listdir(case.cwd / LONG_DIRECTORY), [])


def whole_blocks_up_to_the_limit(case, outcome):
    written = (case.cwd / "primes.txt").read_bytes()
    case.assertEqual(written, harness.prime_file_bytes(FULL_DISK_LIMIT)[:FILE_SIZE_LIMIT])


def first_run_whole(name, debug=False):
    """The refused run left the file as it stood, and the run held still
    finished it whole (in debug mode with its own list's line count)."""
    def check(case, outcome):
        case.assertTrue(outcome.facts["untouched"], "the refused run changed the file")
        first = outcome.facts["first"]
        case.assertEqual((first.returncode, first.stderr), (0, b""), first.console[-300:])
        checkpoints = harness.report_checkpoints(first.console)
        expected = (harness.run_statements(1, HELD_LIMIT, checkpoints, line_count=5_761_455,
                                           before=harness.selftest_statements()) if debug
                    else harness.run_statements(1, HELD_LIMIT, checkpoints))
        case.assertEqual(first.console, b"".join(expected))
        case.assertEqual(os.listdir(case.cwd), [name])
        case.assertEqual(harness.file_facts(case.cwd / name).sha256, harness.prime_file_sha256(HELD_LIMIT))
    return check


def line_reached_the_cap_and_no_further(case, outcome):
    # The resident memory held the line of 1 GiB, and not much more.
    case.assertGreaterEqual(outcome.facts["peak"], LINE_CAP)
    case.assertLess(outcome.facts["peak"], MEMORY_BOUND)
    nothing_created(case, outcome)


def data_untouched(case, outcome):
    case.assertEqual(os.listdir(case.cwd), ["data"])
    case.assertEqual((case.cwd / "data").read_bytes(), b"old\r\n")


READ_ONLY_PROC_FILE = "/proc/sys/kernel/ostype"  # a read-only sysctl: refused even to root

FAULTS = [
    Fault("output in a missing directory", arguments("no/such/dir/primes.txt", "1000"),
          "不正なファイル名です", start_lines(1, 1000), nothing_created),
    Fault("a file that may not be written, even by root", read_only_proc_file,
          "ファイルへのアクセスが拒否されました", start_lines(1, 1000), proc_file_unchanged, skip=posix_only),
    Fault("a directory as the output name", directory_as_name,
          "ファイルへのアクセスが拒否されました", start_lines(1, 1000), directory_still_empty),
    Fault("too many open files when the prime file is created", too_many_open_files,
          "オープンしたファイルが多すぎます", both_prompts() + start_lines(1, 1000), nothing_created,
          skip=posix_only),
    Fault("a full disk under the prime file", full_disk,
          "I/O エラー (112)", start_lines(1, FULL_DISK_LIMIT), full_blocks_survive,
          skip=needs_private_tmpfs),
    Fault("the prime file on /dev/full", arguments("/dev/full", "1000"),
          "I/O エラー (112)", start_lines(1, 1000), nothing_created),
    Fault("a console reader that leaves early", reader_leaves(["-d", "1000"], pipe_size=4096),
          "I/O エラー (232)", nothing(), reader_saw_first_block(listing_start), skip=needs_strace),
    Fault("a reader that leaves the prime list on standard output", reader_leaves(["", "1000000"]),
          "I/O エラー (232)", nothing(), prime_list_then_console, skip=needs_strace),
    Fault("standard output closed at the start", without_descriptor(1, ["primes.txt", "1000"]),
          None, b"", nothing_created, skip=posix_only),
    Fault("standard input closed at the prompts", without_descriptor(0, ()),
          "I/O エラー (104)", first_prompt(), nothing_created, skip=posix_only),
    Fault("standard input open for writing only", stdin_opened(write_only_file, os.O_WRONLY),
          "I/O エラー (6)", first_prompt(), nothing_created, skip=posix_only),
    Fault("standard input a directory", stdin_opened(a_directory, os.O_RDONLY),
          "ファイルへのアクセスが拒否されました", first_prompt(), nothing_created, skip=posix_only),
    Fault("an address space too small for the bitmap", address_space_too_small,
          "メモリが足りません", nothing(), nothing_created, build=15, class_name="EOutOfMemory",
          skip=needs_whole_address_space),
    Fault("the prime file removed before the debug line count", prime_file_removed_before_count,
          "ファイルが見つかりません", listing() + start_lines(1, 1000) + end_lines(), fifo_got_list_and_is_gone,
          skip=posix_only),
    Fault("a file name of 260 bytes", long_name,
          "I/O エラー (206)", start_lines(1, 1000), long_directory_empty),
    Fault("a file name of 300 bytes typed at the prompt", typed(b"n" * 300 + b"\n1000\n"),
          "I/O エラー (206)", both_prompts() + start_lines(1, 1000), nothing_created),
    Fault("a file-size limit under the prime file", file_size_limit,
          "I/O エラー (112)", start_lines(1, FULL_DISK_LIMIT), whole_blocks_up_to_the_limit, skip=posix_only),
    Fault("a second run on a file that a first run is writing", second_run_on_a_held_file,
          "I/O エラー (32)", start_lines(1, 1000), first_run_whole("primes.txt")),
    Fault("a second debug run between the first one's close and its line count",
          second_debug_run_before_the_count, "I/O エラー (32)", listing() + start_lines(1, 1000),
          first_run_whole(harness.DEBUG_FILE_NAME, debug=True), skip=needs_native_terminal),
    Fault("the prime file is standard output (> out.txt)", prime_file_on_standard_output(["out.txt", "1000"]),
          "I/O エラー (32)", start_lines(1, 1000), written_by_standard_output, skip=needs_shell_share_mode),
    Fault("the prime file is standard output (>> out.txt)",
          prime_file_on_standard_output(["out.txt", "1000"], append=True),
          "I/O エラー (32)", start_lines(1, 1000), written_by_standard_output, skip=needs_shell_share_mode),
    Fault("the prime file is standard output under a hard link",
          prime_file_on_standard_output(["link.txt", "1000"],
                                        prepare=lambda cwd: os.link(cwd / "out.txt", cwd / "link.txt")),
          "I/O エラー (32)", start_lines(1, 1000), written_by_standard_output, skip=needs_shell_share_mode),
    Fault("the prime file is standard output under a symbolic link",
          prime_file_on_standard_output(["sym.txt", "1000"],
                                        prepare=lambda cwd: os.symlink("out.txt", cwd / "sym.txt")),
          "I/O エラー (32)", start_lines(1, 1000), written_by_standard_output, skip=needs_shell_share_mode),
    Fault("the prime file is /dev/stdout on a file", prime_file_on_standard_output(["/dev/stdout", "1000"]),
          "I/O エラー (32)", start_lines(1, 1000), written_by_standard_output, skip=needs_shell_share_mode),
    Fault("the debug file is standard output", prime_file_on_standard_output(["-d", "1000"]),
          "I/O エラー (32)", listing() + start_lines(1, 1000), written_by_standard_output,
          skip=needs_shell_share_mode),
    Fault("a prime file that another run writes through its standard output",
          prime_file_that_a_redirection_writes, "I/O エラー (32)", start_lines(1, 1000),
          list_then_console_whole, skip=needs_shell_share_mode),
    Fault("standard output appended to a file that another run writes",
          redirection_onto_a_file_another_run_writes, None, b"", first_run_whole("primes.txt"),
          skip=needs_shell_share_mode),
    Fault("a first answer of exactly 1 GiB, the longest line, is a name too long",
          long_answer(LINE_CAP), "I/O エラー (206)", both_prompts() + start_lines(1, 1000), nothing_created,
          skip=posix_only),
    Fault("a first answer of 1 GiB and one byte", long_answer(LINE_CAP + 1),
          "メモリが足りません", first_prompt(), nothing_created, class_name="EOutOfMemory", skip=posix_only),
    Fault("a first answer without end from /dev/zero", endless_line,
          "メモリが足りません", first_prompt(), line_reached_the_cap_and_no_further, class_name="EOutOfMemory",
          skip=posix_only),
    Fault("a name with a zero byte typed at the prompt", zero_byte_in_the_name,
          "I/O エラー (123)", both_prompts() + start_lines(1, 1000), data_untouched),
    Fault("a lone zero byte typed as the name", typed(b"\0\n1000\n"),
          "I/O エラー (123)", both_prompts() + start_lines(1, 1000), nothing_created),
    Fault("a clock in the year 67599", clock_in_year(67599),
          "日付に変換できない値が渡されました", nothing(), nothing_created, class_name="EConvertError",
          skip=needs_faketime),
    Fault("the wait for standard input refused by poll", poll_refused,
          "I/O エラー (31)", both_prompts(), nothing_created, skip=posix_only),
]


class FaultCase(harness.ProgramTestCase):
    """Runs in run/, with what a fault needs beside it in fixtures/."""

    def setUp(self):
        super().setUp()
        self.fixtures = self.dir / "fixtures"
        self.cwd = self.dir / "run"


class FaultMatrixTest(FaultCase):
    def test_every_fault_ends_with_the_report_and_exit_code_1(self):
        for fault in FAULTS:
            with self.subTest(fault.name):
                reason = fault.skip()
                if reason:
                    self.skipTest(reason)
                for path in (self.fixtures, self.cwd):
                    shutil.rmtree(path, ignore_errors=True)
                    path.mkdir()
                outcome = fault.produce(self)
                # A signal death would show as a negative code.
                self.assertEqual(outcome.returncode, 1, outcome.console[-400:])
                self.assertEqual(outcome.stderr, b"")
                if fault.message is None:
                    self.assertEqual(outcome.console, b"")
                else:
                    pattern = fault.before + report_pattern(fault.message, fault.build, fault.class_name)
                    self.assertRegex(outcome.console, b"\\A" + pattern + b"\\Z")
                fault.survives(self, outcome)


CONSOLE_ON_DISK_SCRIPT = r'''
size=$1 mountpoint=$2 copy=$3 prefill=$4; shift 4
mount -t tmpfs -o size="$size" tmpfs "$mountpoint" || exit 99
head -c "$prefill" /dev/zero > "$mountpoint/console.txt" || exit 99
"$@" >> "$mountpoint/console.txt"; code=$?
cp "$mountpoint/console.txt" "$copy" || exit 99
exit $code
'''


class NormalEndTest(FaultCase):
    """A complete run whose console is a disk file that fills up exactly at
    the last write-out of the console, at the end of the process: there is no
    console left to report on, but the run must not claim success."""

    def test_failed_final_write_out_of_the_console_ends_with_exit_code_1(self):
        reason = needs_private_tmpfs() or needs_strace()
        if reason:
            self.skipTest(reason)
        for path in (self.fixtures, self.cwd):
            path.mkdir()
        # Started without arguments, the run writes some 470 bytes to the
        # console (times of day and differences vary by a few digits): three
        # full blocks go out during the run, the rest only at the end. The
        # one-page tmpfs holds a filler and exactly those three blocks.
        full_blocks = 3 * 128
        page = os.sysconf("SC_PAGE_SIZE")
        mountpoint = self.fixtures / "disk"
        mountpoint.mkdir()
        copy = self.fixtures / "console.txt"
        log = self.fixtures / "strace.log"
        completed = subprocess.run(
            ["unshare", "-m", "sh", "-c", CONSOLE_ON_DISK_SCRIPT, "sh", str(page), str(mountpoint), str(copy),
             str(page - full_blocks), *harness.strace_wrapper(log), *harness.command(1, [])],
            input=b"primes.txt\n1000\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE, cwd=self.cwd,
            timeout=300)

        self.assertEqual(completed.returncode, 1)
        self.assertEqual(completed.stderr, b"")
        self.assertEqual(completed.stdout, b"")
        # The run itself was complete.
        self.assertEqual((self.cwd / "primes.txt").read_bytes(), harness.prime_file_bytes(1000))
        writes = [w for w in harness.traced_writes(log) if w.fd == 1]
        attempted = b"".join(w.data for w in writes)
        statements = harness.prompt_statements() + harness.run_statements(
            1, 1000, harness.report_checkpoints(attempted))
        self.assertEqual(attempted, b"".join(statements))
        # Whole blocks during the run; only the last write-out failed, and no
        # report was attempted after it.
        self.assertEqual([(len(w.data), w.result) for w in writes[:-1]], [(128, 128)] * 3)
        self.assertEqual(writes[-1].result, -1)
        self.assertLess(len(writes[-1].data), 128)
        self.assertEqual(copy.read_bytes()[page - full_blocks:], attempted[:full_blocks])


class LongNameTest(FaultCase):
    def test_name_of_259_bytes_is_the_longest_accepted(self):
        self.cwd.mkdir()
        (self.cwd / LONG_DIRECTORY).mkdir()
        name = NAME_OF_260[:259]
        outcome = run_with(self, [name, "1000"])
        self.assertEqual(outcome.returncode, 0, outcome.console[-300:])
        self.assertEqual((self.cwd / name).read_bytes(), harness.prime_file_bytes(1000))


class FileSizeLimitTest(FaultCase):
    def test_standard_output_on_a_file_at_its_size_limit_ends_with_exit_code_1(self):
        reason = posix_only()
        if reason:
            self.skipTest(reason)
        for path in (self.fixtures, self.cwd):
            path.mkdir()
        console = self.fixtures / "console.txt"
        # The empty name: the list goes to standard output too.
        with open(console, "wb") as out:
            completed = subprocess.run(harness.command(1, ["", str(FULL_DISK_LIMIT)]), stdin=subprocess.DEVNULL,
                                       stdout=out, stderr=subprocess.PIPE, cwd=self.cwd,
                                       preexec_fn=confine_file_size, timeout=300)
        self.assertEqual((completed.returncode, completed.stderr), (1, b""))
        # The list's blocks filled the file to its limit; the console's own
        # lines and the report found it full.
        self.assertEqual(console.read_bytes(), harness.prime_file_bytes(FULL_DISK_LIMIT)[:FILE_SIZE_LIMIT])
        self.assertEqual(os.listdir(self.cwd), [])


class SharedDeviceTest(FaultCase):
    def test_two_runs_write_to_the_null_device_at_once(self):
        # Only a disk file is kept from a second run, as on Windows.
        self.cwd.mkdir()
        null = "NUL" if ON_WINDOWS else os.devnull
        first = start_held(self, null, path=os.devnull)
        try:
            second = run_with(self, [null, "1000"])
        finally:
            first = finish_held(first)
        for run, limit in ((first, HELD_LIMIT), (second, 1000)):
            self.assertEqual((run.returncode, run.stderr), (0, b""), run.console[-300:])
            checkpoints = harness.report_checkpoints(run.console)
            self.assertEqual(run.console, b"".join(harness.run_statements(1, limit, checkpoints)))
        self.assertEqual(os.listdir(self.cwd), [])


class SharedRedirectionTest(FaultCase):
    def test_two_runs_appending_to_one_log_both_complete(self):
        # Two redirections of one file share writing, as two shells' do on Windows.
        reason = needs_shell_share_mode()
        if reason:
            self.skipTest(reason)
        self.cwd.mkdir()
        log = self.cwd / "log"
        first = start_held_on_standard_output(self, log, ["", str(HELD_LIMIT)], append=True)
        fd = open_as_a_shell_does(log, append=True)
        try:
            second = run_with(self, ["", "1000"], stdout=fd)
        finally:
            os.close(fd)
            first = finish_held(first)
        self.assertEqual((first.returncode, first.stderr), (0, b""))
        self.assertEqual((second.returncode, second.stderr), (0, b""))
        # The second run's output stands whole between two blocks of the first's.
        written = log.read_bytes()
        second_start = written.find(harness.prime_file_bytes(1000) + harness.banner(1, 1000), 1)
        self.assertGreater(second_start, 0)
        tail = re.compile(re.escape(harness.prime_file_bytes(1000)) + start_lines(1, 1000) + end_lines()
                          + rb"(?:[^\r\n]*\r\n){8}")
        second_output = tail.match(written, second_start).group(0)
        first_output = written[:second_start] + written[second_start + len(second_output):]
        primes, console = first_output[:HELD_FILE_SIZE], first_output[HELD_FILE_SIZE:]
        self.assertEqual(hashlib.sha256(primes).hexdigest(), harness.prime_file_sha256(HELD_LIMIT))
        checkpoints = harness.report_checkpoints(console)
        self.assertEqual(console, b"".join(harness.run_statements(1, HELD_LIMIT, checkpoints)))
        checkpoints = harness.report_checkpoints(second_output[len(harness.prime_file_bytes(1000)):])
        self.assertEqual(second_output, harness.prime_file_bytes(1000)
                         + b"".join(harness.run_statements(1, 1000, checkpoints)))


class FileSystemWithoutLocksTest(FaultCase):
    def test_a_lock_refused_for_want_of_locks_refuses_no_file(self):
        # Only another holder refuses a file; where the system keeps no locks
        # (ENOLCK) the program writes, counts and reports as ever.
        reason = needs_strace()
        if reason:
            self.skipTest(reason)
        self.cwd.mkdir()
        console = self.cwd / "console.txt"
        with open(console, "wb") as out:
            outcome = run_with(self, ["-d", "1000"], stdout=out,
                               wrapper=[harness.STRACE.path, "-f", "-qq", "-o", os.devnull, "-e", "trace=flock",
                                        "-e", "inject=flock:error=ENOLCK"])
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""))
        written = console.read_bytes()
        expected = harness.run_statements(1, 1000, harness.report_checkpoints(written), line_count=168,
                                          before=harness.selftest_statements())
        self.assertEqual(written, b"".join(expected))
        self.assertEqual((self.cwd / harness.DEBUG_FILE_NAME).read_bytes(), harness.prime_file_bytes(1000))


class ClockBefore1900Test(FaultCase):
    def test_a_clock_in_the_year_1800_gives_times_of_day_from_0(self):
        reason = needs_faketime()
        if reason:
            self.skipTest(reason)
        self.cwd.mkdir()
        # Stopped at 06:00 on 1 January 1800, a day number far below zero.
        outcome = run_with(self, ["primes.txt", "1000"],
                           wrapper=[harness.FAKETIME.path, "-f", "@1800-01-01 06:00:00 x0"],
                           env={**os.environ, "TZ": "UTC"})
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""), outcome.console[-300:])
        self.assertEqual(outcome.console, b"".join(harness.run_statements(1, 1000, [21_600_000] * 7)))


class LeapSecondTest(FaultCase):
    RIGHT_UTC = Path("/usr/share/zoneinfo/right/UTC")

    def test_a_run_in_a_leap_second_reads_it_as_the_second_before(self):
        reason = needs_faketime() or (None if self.RIGHT_UTC.exists() else "tzdata's right/ zones are not installed")
        if reason:
            self.skipTest(reason)
        self.cwd.mkdir()
        # The clock starts at the leap second and runs at a tenth of real
        # speed, so that the whole run stays inside it.
        limit = 10_000_000
        outcome = run_with(self, ["primes.txt", str(limit)],
                           wrapper=[harness.FAKETIME.path, "-f", "@2016-12-31 23:59:60 x0.1"],
                           env={**os.environ, "TZ": "right/UTC"})
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""), outcome.console[-300:])
        checkpoints = harness.report_checkpoints(outcome.console)
        self.assertEqual(outcome.console, b"".join(harness.run_statements(1, limit, checkpoints)))
        # 23:59:59 with the milliseconds of the leap second, in order.
        self.assertEqual(checkpoints, sorted(checkpoints))
        self.assertGreaterEqual(checkpoints[0], 86_399_000)
        self.assertLess(checkpoints[0], checkpoints[-1])
        self.assertLessEqual(checkpoints[-1], 86_399_999)
        self.assertEqual(harness.file_facts(self.cwd / "primes.txt").sha256, harness.prime_file_sha256(limit))


@unittest.skipUnless(SANITIZED, "natively the runs at MaxLimit are among the slow tests of test_run")
class SanitizedMaxLimitTest(FaultCase):
    def test_a_run_at_max_limit_stays_inside_the_bitmap(self):
        # The passes reach their highest word only at MaxLimit; the builds
        # differ in nothing but the constants, so pellarn-1 stands for all.
        self.cwd.mkdir()
        outcome = run_with(self, ["primes.txt", str(harness.MAX_LIMITS[1])])
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""))
        facts = harness.file_facts(self.cwd / "primes.txt")
        self.assertEqual((facts.size, facts.lines, facts.last_line), (56_860_455, 5_761_455, b"99999989"))
