"""Faults met on the way, produced for real on this machine: a missing
directory, a full tmpfs, a reader that leaves, an address-space limit...

FaultMatrixTest holds the faults that end with the failure report (see
fault_matrix), one test per row; where the report cannot reach anybody (the
reader has gone), the report the program tried to write is read from strace.
Each topic below keeps its producers, its checks and its rows together, with
the runs at the same edges that must still succeed or fail without a report.
Runs that share a file are in test_sharing, the clock's extremes in
test_report.
"""
import errno
import fcntl
import os
import re
import resource
import shutil
import signal
import socket
import stat
import subprocess
import tempfile
import threading
import time
import unittest
from pathlib import Path

import fault_matrix
import harness
import oracle
import pellarn_builds
import tools
from fault_matrix import Fault, FaultCase, Outcome, nothing_created, run_with
from oracle import both_prompts, end_lines, first_prompt, listing, nothing, start_lines
from tools import POSIX

# Sanitizer builds reserve terabytes of address space for their shadow memory.
SANITIZED = os.environ.get("PELLARN_SANITIZED") == "1"

FAULTS = []


def arguments(*args, build=1):
    return lambda case: run_with(case, args, build=build)


def typed(answers):
    return lambda case: run_with(case, (), input=answers, stdin=None)


# ---------------------------------------------------------------------------
# A prime file that cannot be created.

READ_ONLY_PROC_FILE = "/proc/sys/kernel/ostype"  # a read-only sysctl: refused even to root


def read_only_proc_file(case):
    before = Path(READ_ONLY_PROC_FILE).read_bytes()
    outcome = run_with(case, [READ_ONLY_PROC_FILE, "1000"])
    outcome.facts["before"] = before
    return outcome


def proc_file_unchanged(case, outcome):
    case.assertEqual(Path(READ_ONLY_PROC_FILE).read_bytes(), outcome.facts["before"])
    nothing_created(case, outcome)


def directory_as_name(case):
    (case.cwd / "adir").mkdir()
    return run_with(case, ["adir", "1000"])


def directory_still_empty(case, outcome):
    case.assertTrue((case.cwd / "adir").is_dir())
    case.assertEqual(os.listdir(case.cwd / "adir"), [])


def given_as_the_name(prepare):
    """A run given as its prime file the name that `prepare(case)` makes in
    the run's directory and returns; the directory as prepared is kept for
    left_as_prepared."""
    def produce(case):
        name = prepare(case)
        before = directory_state(case.cwd)
        outcome = run_with(case, [name, "1000"])
        outcome.facts["before"] = before
        return outcome
    return produce


def directory_state(folder):
    """Each entry by name: a link's target, a file's bytes, or another kind's type."""
    state = {}
    for entry in os.scandir(folder):
        if entry.is_symlink():
            state[entry.name] = ("link", os.readlink(entry.path))
        elif entry.is_file():
            state[entry.name] = ("file", Path(entry.path).read_bytes())
        else:
            state[entry.name] = ("other", stat.S_IFMT(entry.stat().st_mode))
    return state


def left_as_prepared(case, outcome):
    case.assertEqual(directory_state(case.cwd), outcome.facts["before"])


def path_through_a_file(case):
    (case.cwd / "file.txt").write_bytes(b"old\r\n")
    return "file.txt/primes.txt"


def symbolic_link_loop(case):
    os.symlink("b", case.cwd / "a")
    os.symlink("a", case.cwd / "b")
    return "a"


def running_program(case):
    """A copy of sleep, running until the case ends. Popen returns once the
    program has started, and with it the system's hold on its file."""
    program = shutil.copy(shutil.which("sleep"), case.cwd)
    running = subprocess.Popen([program, "600"])
    case.addCleanup(running.wait)
    case.addCleanup(running.kill)
    return os.path.basename(program)


def bound_socket(case):
    listener = socket.socket(socket.AF_UNIX)
    case.addCleanup(listener.close)
    listener.bind(str(case.cwd / "list.sock"))
    return "list.sock"


def running_program_writable():
    """Linux refuses to open a running program for writing (ETXTBSY), as
    Windows holds a running image unshared; tried on a copy of sleep."""
    sleep = shutil.which("sleep")
    if sleep is None:
        return "sleep is not installed (Debian: apt-get install coreutils)"
    with tempfile.TemporaryDirectory() as folder:
        program = shutil.copy(sleep, folder)
        with subprocess.Popen([program, "60"]) as running:
            try:
                os.close(os.open(program, os.O_WRONLY))
                refusal = None
            except OSError as error:
                refusal = error.errno
            finally:
                running.kill()
    if refusal == errno.ETXTBSY:
        return None
    if refusal is None:
        return "this system lets a running program's file be opened for writing (no ETXTBSY)"
    return (f"opening a running program's file for writing fails with "
            f"{errno.errorcode.get(refusal, refusal)} here, not ETXTBSY")


RUNNING_PROGRAM_HELD = tools.Condition("a running program's file held from writers",
                                       running_program_writable)


FAULTS += [
    Fault(key="missing_directory", name="output in a missing directory",
          produce=arguments("no/such/dir/primes.txt", "1000"), message="不正なファイル名です",
          before=start_lines(1, 1000), survives=nothing_created),
    Fault(key="read_only_proc_file", name="a file that may not be written, even by root",
          produce=read_only_proc_file, message="ファイルへのアクセスが拒否されました", before=start_lines(1, 1000),
          survives=proc_file_unchanged, needs=(POSIX,)),
    Fault(key="directory_as_name", name="a directory as the output name", produce=directory_as_name,
          message="ファイルへのアクセスが拒否されました", before=start_lines(1, 1000),
          survives=directory_still_empty),
    Fault(key="path_through_a_file", name="a path that goes on through a file",
          produce=given_as_the_name(path_through_a_file), message="不正なファイル名です",
          before=start_lines(1, 1000), survives=left_as_prepared),
    Fault(key="symbolic_link_loop", name="a loop of symbolic links as the output name",
          produce=given_as_the_name(symbolic_link_loop), message="I/O エラー (1921)",
          before=start_lines(1, 1000), survives=left_as_prepared, needs=(POSIX,)),
    Fault(key="running_program", name="a running program as the output name",
          produce=given_as_the_name(running_program), message="I/O エラー (32)",
          before=start_lines(1, 1000), survives=left_as_prepared,
          needs=(POSIX, RUNNING_PROGRAM_HELD)),
    Fault(key="socket_as_name", name="a bound socket as the output name",
          produce=given_as_the_name(bound_socket), message="I/O エラー (1117)",
          before=start_lines(1, 1000), survives=left_as_prepared, needs=(POSIX,)),
]


# ---------------------------------------------------------------------------
# Names too long, or cut short by a zero byte.

# A name of 260 bytes whose first 259 name a file that could be created: the
# refusal cannot come from the system, and nothing may appear under the cut name.
LONG_DIRECTORY = "d" * 200
NAME_OF_260 = LONG_DIRECTORY + "/" + "f" * 59


def long_name(case):
    (case.cwd / LONG_DIRECTORY).mkdir()
    return run_with(case, [NAME_OF_260, "1000"])


def long_directory_empty(case, outcome):
    case.assertEqual(os.listdir(case.cwd), [LONG_DIRECTORY])
    case.assertEqual(os.listdir(case.cwd / LONG_DIRECTORY), [])


def zero_byte_in_the_name(case):
    (case.cwd / "data").write_bytes(b"old\r\n")
    return run_with(case, (), input=b"data\0.new\n1000\n", stdin=None)


def data_untouched(case, outcome):
    case.assertEqual(os.listdir(case.cwd), ["data"])
    case.assertEqual((case.cwd / "data").read_bytes(), b"old\r\n")


FAULTS += [
    Fault(key="name_of_260_bytes", name="a file name of 260 bytes", produce=long_name,
          message="I/O エラー (206)", before=start_lines(1, 1000), survives=long_directory_empty),
    # Below the 260 bytes refused before any open, the system refuses a part
    # of the path longer than 255 bytes.
    Fault(key="name_part_of_256_bytes", name="a name of 256 bytes, longer than a folder allows",
          produce=arguments("n" * 256, "1000"), message="I/O エラー (206)",
          before=start_lines(1, 1000), survives=nothing_created, needs=(POSIX,)),
    Fault(key="name_of_300_bytes_typed", name="a file name of 300 bytes typed at the prompt",
          produce=typed(b"n" * 300 + b"\n1000\n"), message="I/O エラー (206)",
          before=both_prompts() + start_lines(1, 1000), survives=nothing_created),
    Fault(key="zero_byte_in_a_typed_name", name="a name with a zero byte typed at the prompt",
          produce=zero_byte_in_the_name, message="I/O エラー (123)",
          before=both_prompts() + start_lines(1, 1000), survives=data_untouched),
    Fault(key="lone_zero_byte_typed_as_the_name", name="a lone zero byte typed as the name",
          produce=typed(b"\0\n1000\n"), message="I/O エラー (123)",
          before=both_prompts() + start_lines(1, 1000), survives=nothing_created),
]


class LongNameTest(FaultCase):
    def test_name_of_259_bytes_is_the_longest_accepted(self):
        (self.cwd / LONG_DIRECTORY).mkdir()
        name = NAME_OF_260[:259]
        outcome = run_with(self, [name, "1000"])
        self.assertEqual(outcome.returncode, 0, outcome.console[-300:])
        self.assertEqual((self.cwd / name).read_bytes(), oracle.prime_file_bytes(1000))


# ---------------------------------------------------------------------------
# The limit of open files: the process's own, and the system's, which the
# debug run meets at its line count (strace fails the opens of its file from
# the second on: the first open creates the file, the second is the count's).

def too_many_open_files(case):
    """Waits at the first prompt, then lowers the descriptor limit to the three
    standard streams: the loader has done its opening by then, and creating
    the prime file is the next open."""
    with harness.Terminal((), cwd=case.cwd, stdin_on_terminal=True) as terminal:
        terminal.read_until(oracle.FILE_NAME_PROMPT)
        resource.prlimit(terminal.proc.pid, resource.RLIMIT_NOFILE, (3, 3))
        terminal.send(b"primes.txt\n1000\n")
        run = terminal.finish()
    return Outcome(run.returncode, run.stdout, run.stderr)


def debug_run_short_of_files(case, when):
    """A debug run whose opens of its file fail with ENFILE as strace's
    `when` counts them (2: the count's open once; 2+: every open from it on)."""
    return run_with(case, ["-d", "1000"], wrapper=[
        tools.STRACE.path, "-f", "-qq", "-o", os.devnull, "-P", oracle.DEBUG_FILE_NAME,
        "-e", f"inject=openat:error=ENFILE:when={when}"])


def list_written_and_nothing_else(case, outcome):
    case.assertEqual(os.listdir(case.cwd), [oracle.DEBUG_FILE_NAME])
    case.assertEqual((case.cwd / oracle.DEBUG_FILE_NAME).read_bytes(),
                     oracle.prime_file_bytes(1000))


FAULTS += [
    Fault(key="too_many_open_files", name="too many open files when the prime file is created",
          produce=too_many_open_files, message="オープンしたファイルが多すぎます",
          before=both_prompts() + start_lines(1, 1000), survives=nothing_created, needs=(POSIX,)),
    Fault(key="system_out_of_files_at_the_line_count",
          name="the system's open-file table full from the line count on",
          produce=lambda case: debug_run_short_of_files(case, "2+"), message="オープンしたファイルが多すぎます",
          before=listing() + start_lines(1, 1000) + end_lines(),
          survives=list_written_and_nothing_else, needs=(POSIX, tools.STRACE)),
]


@tools.needs(POSIX, tools.STRACE)
class OpenFileLimitTest(FaultCase):
    def test_the_line_count_tries_once_more_when_the_system_is_short_of_files(self):
        # The file the run holds after writing it gives way, and the count
        # reads the run's own list.
        outcome = debug_run_short_of_files(self, "2")
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""), outcome.console[-300:])
        expected = oracle.run_statements(1, 1000, oracle.report_checkpoints(outcome.console),
                                         line_count=pellarn_builds.PRIME_LISTS[1000].lines,
                                         before=oracle.selftest_statements())
        self.assertEqual(outcome.console, b"".join(expected))
        list_written_and_nothing_else(self, outcome)


# ---------------------------------------------------------------------------
# Disks that refuse the list: full, read-only, or beyond the file-size limit.

def private_tmpfs_refused():
    if shutil.which("unshare") is None:
        return "unshare is not installed (Debian: apt-get install util-linux)"
    with tempfile.TemporaryDirectory() as mountpoint:
        mount = 'mount -t tmpfs -o size=4096 tmpfs "$1"'
        probe = subprocess.run(["unshare", "-m", "sh", "-c", mount, "sh", mountpoint],
                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    return None if probe.returncode == 0 else \
        "mounting a tmpfs in a private mount namespace (unshare -m) is not permitted here"


PRIVATE_TMPFS = tools.Condition("private tmpfs", private_tmpfs_refused)

# The run's directory is a tmpfs in a mount namespace of its own; what it
# held when the run ended is copied out before the tmpfs goes.
ON_TMPFS_SCRIPT = r'''
options=$1 mountpoint=$2 copy=$3; shift 3
mount -t tmpfs -o "$options" tmpfs "$mountpoint" || exit 99
cd "$mountpoint" || exit 99
"$@"; code=$?
cp -a . "$copy" || exit 99
exit $code
'''

SMALL_DISK = 4 * 4096
FULL_DISK_LIMIT = 100_000  # 65,718 bytes of list: four times the disk


def on_tmpfs(options, limit):
    def produce(case):
        mountpoint = case.fixtures / "disk"
        mountpoint.mkdir()
        copy = case.fixtures / "survived"
        completed = subprocess.run(
            ["unshare", "-m", "sh", "-c", ON_TMPFS_SCRIPT, "sh", options, str(mountpoint),
             str(copy), *harness.command(1, ["primes.txt", str(limit)])],
            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
        survived = None
        if copy.is_dir():
            survived = {path.name: path.read_bytes() for path in copy.iterdir()}
        return Outcome(completed.returncode, completed.stdout, completed.stderr,
                       {"survived": survived})
    return produce


def full_blocks_survive(case, outcome):
    survived = outcome.facts["survived"]
    case.assertEqual(list(survived), ["primes.txt"])
    survived = survived["primes.txt"]
    expected = oracle.prime_file_bytes(FULL_DISK_LIMIT)
    # The disk took whole pages; the write that found it full placed nothing,
    # and the bytes still in the buffer were lost.
    case.assertEqual(len(survived), SMALL_DISK)
    case.assertEqual(len(survived) % 128, 0)
    case.assertEqual(survived, expected[:len(survived)])


def disk_still_empty(case, outcome):
    case.assertEqual(outcome.facts["survived"], {})


FILE_SIZE_LIMIT = 4 * 1024  # as `ulimit -f 4` sets it: whole blocks of 128


def confine_file_size():
    resource.setrlimit(resource.RLIMIT_FSIZE, (FILE_SIZE_LIMIT, FILE_SIZE_LIMIT))
    # The program must meet SIGXFSZ as a shell would hand it on, not ignored
    # as Python has it.
    signal.signal(signal.SIGXFSZ, signal.SIG_DFL)


def file_size_limit(case):
    return run_with(case, ["primes.txt", str(FULL_DISK_LIMIT)], preexec_fn=confine_file_size)


def whole_blocks_up_to_the_limit(case, outcome):
    written = (case.cwd / "primes.txt").read_bytes()
    case.assertEqual(written, oracle.prime_file_bytes(FULL_DISK_LIMIT)[:FILE_SIZE_LIMIT])


FAULTS += [
    Fault(key="full_disk", name="a full disk under the prime file",
          produce=on_tmpfs(f"size={SMALL_DISK}", FULL_DISK_LIMIT), message="I/O エラー (112)",
          before=start_lines(1, FULL_DISK_LIMIT), survives=full_blocks_survive,
          needs=(POSIX, PRIVATE_TMPFS)),
    Fault(key="read_only_file_system", name="a read-only file system under the prime file",
          produce=on_tmpfs("ro,size=4096", 1000), message="ファイルへのアクセスが拒否されました",
          before=start_lines(1, 1000), survives=disk_still_empty, needs=(POSIX, PRIVATE_TMPFS)),
    Fault(key="dev_full", name="the prime file on /dev/full",
          produce=arguments("/dev/full", "1000"), message="I/O エラー (112)",
          before=start_lines(1, 1000), survives=nothing_created),
    Fault(key="file_size_limit", name="a file-size limit under the prime file",
          produce=file_size_limit, message="I/O エラー (112)", before=start_lines(1, FULL_DISK_LIMIT),
          survives=whole_blocks_up_to_the_limit, needs=(POSIX,)),
]


@tools.needs(POSIX)
class FileSizeLimitTest(FaultCase):
    def test_standard_output_on_a_file_at_its_size_limit_ends_with_exit_code_1(self):
        console = self.fixtures / "console.txt"
        # The empty name: the list goes to standard output too.
        with open(console, "wb") as out:
            completed = subprocess.run(harness.command(1, ["", str(FULL_DISK_LIMIT)]),
                                       stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.PIPE, cwd=self.cwd,
                                       preexec_fn=confine_file_size, timeout=300)
        self.assertEqual((completed.returncode, completed.stderr), (1, b""))
        # The list's blocks filled the file to its limit; the console's own
        # lines and the report found it full.
        self.assertEqual(console.read_bytes(),
                         oracle.prime_file_bytes(FULL_DISK_LIMIT)[:FILE_SIZE_LIMIT])
        self.assertEqual(os.listdir(self.cwd), [])


CONSOLE_ON_DISK_SCRIPT = r'''
size=$1 mountpoint=$2 copy=$3 prefill=$4; shift 4
mount -t tmpfs -o size="$size" tmpfs "$mountpoint" || exit 99
head -c "$prefill" /dev/zero > "$mountpoint/console.txt" || exit 99
"$@" >> "$mountpoint/console.txt"; code=$?
cp "$mountpoint/console.txt" "$copy" || exit 99
exit $code
'''


@tools.needs(POSIX, PRIVATE_TMPFS, tools.STRACE)
class NormalEndTest(FaultCase):
    """A complete run whose console is a disk file that fills up exactly at
    the last write-out of the console, at the end of the process: there is no
    console left to report on, but the run must not claim success."""

    def test_failed_final_write_out_of_the_console_ends_with_exit_code_1(self):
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
            ["unshare", "-m", "sh", "-c", CONSOLE_ON_DISK_SCRIPT, "sh", str(page), str(mountpoint),
             str(copy), str(page - full_blocks), *tools.strace_wrapper(log),
             *harness.command(1, [])],
            input=b"primes.txt\n1000\n", stdout=subprocess.PIPE, stderr=subprocess.PIPE,
            cwd=self.cwd, timeout=300)

        self.assertEqual(completed.returncode, 1)
        self.assertEqual(completed.stderr, b"")
        self.assertEqual(completed.stdout, b"")
        # The run itself was complete.
        self.assertEqual((self.cwd / "primes.txt").read_bytes(), oracle.prime_file_bytes(1000))
        writes = [w for w in tools.traced_writes(log) if w.fd == 1]
        attempted = b"".join(w.data for w in writes)
        statements = oracle.prompt_statements() + oracle.run_statements(
            1, 1000, oracle.report_checkpoints(attempted))
        self.assertEqual(attempted, b"".join(statements))
        # Whole blocks during the run; only the last write-out failed, and no
        # report was attempted after it.
        self.assertEqual([(len(w.data), w.result) for w in writes[:-1]], [(128, 128)] * 3)
        self.assertEqual(writes[-1].result, -1)
        self.assertLess(len(writes[-1].data), 128)
        self.assertEqual(copy.read_bytes()[page - full_blocks:], attempted[:full_blocks])


# ---------------------------------------------------------------------------
# A reader of standard output that leaves early.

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
        process = subprocess.Popen([*tools.strace_wrapper(log), *harness.command(1, list(args))],
                                   stdin=subprocess.DEVNULL, stdout=write_end,
                                   stderr=subprocess.PIPE, cwd=case.cwd)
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
        writes = [w for w in tools.traced_writes(log) if w.fd == 1]
        report = writes[-1].data if writes else b""
        return Outcome(process.returncode, report, stderr,
                       {"seen": seen, "writes": writes, "capacity": capacity})
    return produce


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
    return b"".join(oracle.selftest_statements())


def console_and_primes_start():
    return oracle.prime_file_bytes(1_000_000)


def prime_list_then_console(case, outcome):
    """On a shared standard output the prime file's blocks came first; at the
    failure the console's buffer (banner and start line) is written out
    before the report, to no avail."""
    reader_saw_first_block(console_and_primes_start)(case, outcome)
    writes = outcome.facts["writes"]
    case.assertRegex(writes[-2].data, b"^" + start_lines(1, 1_000_000) + b"$")
    primes = b"".join(w.data for w in writes[:-2])
    case.assertEqual(primes, oracle.prime_file_bytes(1_000_000)[:len(primes)])


FAULTS += [
    Fault(key="console_reader_leaves", name="a console reader that leaves early",
          produce=reader_leaves(["-d", "1000"], pipe_size=4096), message="I/O エラー (232)",
          before=nothing(), survives=reader_saw_first_block(listing_start),
          needs=(POSIX, tools.STRACE)),
    Fault(key="prime_list_reader_leaves",
          name="a reader that leaves the prime list on standard output",
          produce=reader_leaves(["", "1000000"]), message="I/O エラー (232)", before=nothing(),
          survives=prime_list_then_console, needs=(POSIX, tools.STRACE)),
]


# ---------------------------------------------------------------------------
# Standard streams closed, the wrong way round, or not waited on.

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
        fault_matrix.wait_until(lambda: "poll" in Path(f"/proc/{process.pid}/wchan").read_text(),
                                "the program to wait for its input")
        resource.prlimit(process.pid, resource.RLIMIT_NOFILE, (0, 0))
        os.write(write_end, b"primes.txt\n")
        stdout, stderr = process.communicate(timeout=300)
    finally:
        os.close(write_end)
    return Outcome(process.returncode, stdout, stderr)


FAULTS += [
    Fault(key="standard_output_closed", name="standard output closed at the start",
          produce=without_descriptor(1, ["primes.txt", "1000"]), message=None, before=b"",
          survives=nothing_created, needs=(POSIX,)),
    Fault(key="standard_input_closed", name="standard input closed at the prompts",
          produce=without_descriptor(0, ()), message="I/O エラー (104)", before=first_prompt(),
          survives=nothing_created, needs=(POSIX,)),
    Fault(key="standard_input_write_only", name="standard input open for writing only",
          produce=stdin_opened(write_only_file, os.O_WRONLY), message="I/O エラー (6)",
          before=first_prompt(), survives=nothing_created, needs=(POSIX,)),
    Fault(key="standard_input_a_directory", name="standard input a directory",
          produce=stdin_opened(a_directory, os.O_RDONLY), message="ファイルへのアクセスが拒否されました",
          before=first_prompt(), survives=nothing_created, needs=(POSIX,)),
    Fault(key="poll_refused", name="the wait for standard input refused by poll",
          produce=poll_refused, message="I/O エラー (31)", before=both_prompts(),
          survives=nothing_created, needs=(POSIX,)),
]


# ---------------------------------------------------------------------------
# Memory: the bitmap beyond the address space, a line beyond its cap.

def address_space_refused():
    if harness.EMULATED:
        return ("the emulator's own buffers (qemu's 128 MiB for translated code) count against "
                "RLIMIT_AS, so no limit can let it start and still refuse the bitmap")
    if SANITIZED:
        return ("a sanitizer build reserves terabytes of address space, so no RLIMIT_AS "
                "can let it start and still refuse the bitmap")
    return None


WHOLE_ADDRESS_SPACE = tools.Condition("address space of the program alone", address_space_refused)


def address_space_too_small(case):
    """An address-space limit of half of pellarn-15's bitmap: pellarn-1 runs to
    its end in it, so the program starts and its smaller bitmap fits, while
    pellarn-15's bitmap cannot."""
    limit = pellarn_builds.BITMAP_BYTES[15] // 2

    def confine():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    control = run_with(case, ["control.txt", "1000"], build=1, preexec_fn=confine)
    case.assertEqual(control.returncode, 0, control.console[-300:])
    (case.cwd / "control.txt").unlink()
    return run_with(case, ["primes.txt", "1000"], build=15, preexec_fn=confine)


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


def waits_to_write_to_a_pipe(pid):
    try:
        return "pipe_write" in Path(f"/proc/{pid}/wchan").read_text()
    except FileNotFoundError:
        return False


def endless_line(case):
    """Standard input from /dev/zero: a first answer without end, and no limit
    on the address space. The test watches the resident memory and ends the
    run should it pass the bound.

    The peak is the program's own VmHWM, read while the run waits to write
    its report: wait4's ru_maxrss would start from this test's high-water
    mark, which vfork and exec hand on to the child. Standard output is a
    pipe of one page, filled beforehand to leave room for the first prompt
    alone, so the report's write waits until the test has read the peak."""
    prompt = b"".join(oracle.prompt_statements()[:3])
    read_end, write_end = os.pipe()
    try:
        fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, os.sysconf("SC_PAGE_SIZE"))
        filler = b"f" * (fcntl.fcntl(write_end, fcntl.F_GETPIPE_SZ) - len(prompt))
        os.write(write_end, filler)
        with open("/dev/zero", "rb") as zeros:
            process = subprocess.Popen(harness.command(1, []), cwd=case.cwd, stdin=zeros,
                                       stdout=write_end, stderr=subprocess.PIPE)
    finally:
        os.close(write_end)
    case.addCleanup(process.kill)
    peak, waiting = 0, False
    deadline = time.monotonic() + 600
    while process.poll() is None:
        # The wait first: the peak read after it is final.
        waiting = waits_to_write_to_a_pipe(process.pid)
        peak = max(peak, resident_peak(process.pid))
        if waiting:
            break
        if peak > MEMORY_BOUND or time.monotonic() > deadline:
            process.kill()
            break
        time.sleep(0.05)
    with os.fdopen(read_end, "rb") as pipe:
        shown = pipe.read()
    with process.stderr:
        stderr = process.stderr.read()
    process.wait(timeout=60)
    case.assertEqual(shown[:len(filler)], filler)
    return Outcome(process.returncode, shown[len(filler):], stderr,
                   {"peak": peak, "waiting": waiting})


def line_reached_the_cap_and_no_further(case, outcome):
    case.assertTrue(outcome.facts["waiting"],
                    "the run ended before its report's write could be held")
    # The resident memory held the line of 1 GiB, and not much more.
    case.assertGreaterEqual(outcome.facts["peak"], LINE_CAP)
    case.assertLess(outcome.facts["peak"], MEMORY_BOUND)
    nothing_created(case, outcome)


FAULTS += [
    Fault(key="address_space_too_small", name="an address space too small for the bitmap",
          produce=address_space_too_small, message="メモリが足りません", before=nothing(),
          survives=nothing_created, build=15, class_name="EOutOfMemory",
          needs=(POSIX, WHOLE_ADDRESS_SPACE)),
    Fault(key="answer_of_1_gib",
          name="a first answer of exactly 1 GiB, the longest line, is a name too long",
          produce=long_answer(LINE_CAP), message="I/O エラー (206)",
          before=both_prompts() + start_lines(1, 1000), survives=nothing_created, needs=(POSIX,)),
    Fault(key="answer_of_1_gib_and_1_byte", name="a first answer of 1 GiB and one byte",
          produce=long_answer(LINE_CAP + 1), message="メモリが足りません", before=first_prompt(),
          survives=nothing_created, class_name="EOutOfMemory", needs=(POSIX,)),
    Fault(key="endless_answer", name="a first answer without end from /dev/zero",
          produce=endless_line, message="メモリが足りません", before=first_prompt(),
          survives=line_reached_the_cap_and_no_further, class_name="EOutOfMemory", needs=(POSIX,)),
]


@unittest.skipUnless(SANITIZED,
                     "natively the runs at MaxLimit are among the slow tests of test_run")
class SanitizedMaxLimitTest(FaultCase):
    def test_a_run_at_max_limit_stays_inside_the_bitmap(self):
        # The passes reach their highest word only at MaxLimit; the builds
        # differ in nothing but the constants, so pellarn-1 stands for all.
        outcome = run_with(self, ["primes.txt", str(pellarn_builds.MAX_LIMITS[1])])
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""))
        facts = harness.file_facts(self.cwd / "primes.txt")
        expected = pellarn_builds.PRIME_LISTS[pellarn_builds.MAX_LIMITS[1]]
        self.assertEqual((facts.size, facts.lines, facts.last_line),
                         (expected.size, expected.lines, expected.last_line))


# ---------------------------------------------------------------------------
# The debug run's own file gone before its line count.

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


def prime_file_removed_before_count(case):
    """"$sosuu$.txt" is a FIFO, and the console a terminal whose output the
    test stops. The run writes its list into the FIFO for the test to read;
    once the test has read it to its end, the program has closed the file and
    hangs in the end line's write to the stopped terminal. The test then
    removes the file and lets the output go on: the count finds no file."""
    fifo = case.cwd / oracle.DEBUG_FILE_NAME
    os.mkfifo(fifo)
    with fault_matrix.debug_run_with_its_console_stopped(case, 1000) as terminal:
        with time_limit(60):
            with open(fifo, "rb") as pipe:
                written = pipe.read()
        fifo.unlink()
    run = terminal.finish()
    return Outcome(run.returncode, run.stdout, run.stderr, {"written": written})


def fifo_got_list_and_is_gone(case, outcome):
    case.assertEqual(outcome.facts["written"], oracle.prime_file_bytes(1000))
    nothing_created(case, outcome)


FAULTS += [
    Fault(key="prime_file_removed_before_the_line_count",
          name="the prime file removed before the debug line count",
          produce=prime_file_removed_before_count, message="ファイルが見つかりません",
          before=listing() + start_lines(1, 1000) + end_lines(), survives=fifo_got_list_and_is_gone,
          needs=(POSIX,)),
]


@fault_matrix.one_test_per_row(FAULTS)
class FaultMatrixTest(FaultCase):
    """Each row produces its fault; the run ends with the report (or, where it
    has no console, nothing), exit code 1, and on disk what the row checks."""
