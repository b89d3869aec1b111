"""Runs the real programs for the end-to-end tests.

The program to run is a parameter, so that one suite serves the native build
and the cross-built Windows one under Wine:
  PELLARN_BIN_DIR     directory holding pellarn-1 ... pellarn-15
  PELLARN_EXE_SUFFIX  "" natively, ".exe" for the Windows build
  PELLARN_RUNNER      command put in front, e.g. "wine", or "qemu-aarch64 -L
                      /usr/aarch64-linux-gnu" for ARM64 (empty natively)
  PELLARN_SKIP_SLOW   "1" skips the runs at the larger builds' MaxLimit
                      (minutes each under an emulator)

The modules run through run_module.py, which also makes tools/ importable
(pellarn_builds: the builds and the report's names).
"""
import errno
import functools
import hashlib
import os
import re
import select
import shlex
import shutil
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path

import pellarn_builds

BIN_DIR = Path(os.environ.get("PELLARN_BIN_DIR",
                              Path(__file__).resolve().parents[2] / "build" / "release"))
EXE_SUFFIX = os.environ.get("PELLARN_EXE_SUFFIX", "")
RUNNER = shlex.split(os.environ.get("PELLARN_RUNNER", ""))
ON_WINDOWS = EXE_SUFFIX == ".exe"
SKIP_SLOW = os.environ.get("PELLARN_SKIP_SLOW") == "1"
# Linux programs of another architecture, run by a user-mode emulator
# (qemu-user): their system calls pass through to this kernel, but the
# emulator's own memory counts with theirs.
EMULATED = bool(RUNNER) and not ON_WINDOWS


def slow(test):
    """Marks a test that sieves up to hundreds of millions (tens of seconds natively)."""
    return unittest.skipIf(SKIP_SLOW, "slow run skipped (PELLARN_SKIP_SLOW=1)")(test)


def program(build=1):
    return BIN_DIR / f"pellarn-{build}{EXE_SUFFIX}"


def exe_name(build=1):
    return f"pellarn-{build}{EXE_SUFFIX}"


def command(build, args):
    return [*RUNNER, str(program(build)), *args]


@dataclass
class Run:
    returncode: int
    stdout: bytes
    stderr: bytes

    @property
    def text(self):
        """Standard output decoded from Shift-JIS."""
        return self.stdout.decode("cp932")


def run(args=(), build=1, stdin=b"", cwd=None, timeout=600, wrapper=(), **popen):
    """Runs one program to its end; stdin bytes, or None for no redirection.
    wrapper: a command put in front (strace, faketime)."""
    completed = subprocess.run(
        [*wrapper, *command(build, list(args))],
        input=stdin,
        stdin=None if stdin is not None else subprocess.DEVNULL,
        stdout=subprocess.PIPE,
        stderr=subprocess.PIPE,
        cwd=cwd,
        timeout=timeout,
        **popen,
    )
    return Run(completed.returncode, completed.stdout, completed.stderr)


def sjis(text):
    return text.encode("cp932")


def prime_file_bytes(limit):
    """The expected prime list, from a sieve of our own in Python."""
    if limit < 5:
        primes = [2, 3]
    else:
        sieve = bytearray([1]) * (limit + 1)
        sieve[0:2] = b"\x00\x00"
        for i in range(2, int(limit ** 0.5) + 1):
            if sieve[i]:
                sieve[i * i::i] = bytes(len(range(i * i, limit + 1, i)))
        primes = [i for i in range(limit + 1) if sieve[i]]
    return b"".join(b"%d\r\n" % p for p in primes)


class ProgramTestCase(unittest.TestCase):
    """Each test runs in a fresh temporary directory of its own."""

    def setUp(self):
        self._tmp = tempfile.TemporaryDirectory(prefix="pellarn-e2e-")
        self.dir = Path(self._tmp.name)
        self.addCleanup(self._tmp.cleanup)

    def run_program(self, args=(), build=1, stdin=b"", **kw):
        kw.setdefault("cwd", self.dir)
        return run(args, build=build, stdin=stdin, **kw)


# ---------------------------------------------------------------------------
# The console lines, built from the rules of the program's texts, so that a
# test can compare a run's whole output byte for byte. The times of day are
# the only values a test cannot know in advance: it reads them from the
# report and rebuilds every line around them.

TITLE = sjis("ザンテロ・バージョン５")
USAGE = b"usage: <Exec-filename> [OutPutFileName] LimitCount"
FILE_NAME_PROMPT = sjis("出力ファイル名を入れてください：")
LIMIT_PROMPT = sjis("限界値を入れてください：")
REFUSAL = sjis("素数上限値が大きすぎるので中止します !")
START = sjis("  開始 ")
END = sjis("  終了 ")
ELAPSED_BEFORE = sjis("実行時間は")
ELAPSED_AFTER = sjis(" 秒でした。")
DEBUG_FILE_NAME = "$sosuu$.txt"
CRLF = b"\r\n"


def fixed_seconds(ms):
    """A whole number of milliseconds as seconds: 3 decimals, right-aligned in 10."""
    sign = "-" if ms < 0 else ""
    whole, frac = divmod(abs(ms), 1000)
    return f"{sign}{whole}.{frac:03d}".rjust(10).encode()


def banner(build, limit):
    return TITLE + pellarn_builds.SUBTITLES[build] + b"(%d)" % limit + CRLF


def prompt_statements():
    """What a run without arguments writes before it has read both answers."""
    return [TITLE + CRLF, USAGE + CRLF, FILE_NAME_PROMPT, LIMIT_PROMPT]


def report_statements(checkpoints, line_count=None):
    statements = []
    if line_count is not None:
        statements.append(b"Line Count   = %d lines\r\n" % line_count)
    statements.append(CRLF)
    statements.append(b"StartOfProg  = %d ms\r\n" % checkpoints[0])
    for slot in range(1, 7):
        label = pellarn_builds.CHECKPOINT_NAMES[slot].ljust(13).encode() + b"= "
        statements.append(label + b"%d ms" % checkpoints[slot])
        statements.append(b"   (%d ms)\r\n" % (checkpoints[slot] - checkpoints[slot - 1]))
    return statements


def run_statements(build, limit, checkpoints, line_count=None, before=(), primes_on_console=()):
    """The console statements of a complete run, in order; joined, its whole output."""
    start, end = checkpoints[0], checkpoints[6]
    return [
        *before,
        banner(build, limit),
        START + b"%d" % start + CRLF,
        *primes_on_console,
        END + b"%d" % end + CRLF,
        ELAPSED_BEFORE,
        fixed_seconds(end - start),
        ELAPSED_AFTER + CRLF,
        CRLF,
        *report_statements(checkpoints, line_count),
    ]


def report_pattern(message=None, exe=None, class_name="EInOutError"):
    """The two lines of the failure report as a pattern: the first ends with
    LF alone, the second with CR LF. Its groups: exe (the program's file
    name), offset and message (with its final "."); a message (without the
    ".") or an exe name given matches that one alone."""
    exe_pattern = rb".+" if exe is None else re.escape(sjis(exe))
    message_pattern = rb".*" if message is None else re.escape(sjis(message) + b".")
    return (re.escape(sjis(f"{class_name}がモジュール ")) + rb"(?P<exe>" + exe_pattern + rb")"
            + re.escape(sjis(" の ")) + rb"(?P<offset>[0-9A-F]{8})" + re.escape(sjis(" で発生しました。"))
            + rb"\n(?P<message>" + message_pattern + rb")\r\n")


def report_checkpoints(stdout):
    """The seven checkpoint values as the report shows them (loosely read: the
    exact form is checked by comparing with run_statements)."""
    try:
        return pellarn_builds.report_checkpoints(stdout)
    except ValueError as missing:
        raise AssertionError(str(missing)) from None


def prime_lines(limit):
    """The expected prime list, one entry per line (one statement each)."""
    return prime_file_bytes(limit).splitlines(keepends=True)


def selftest_statements():
    """The debug listing, one entry per statement (every digit, separator and
    line end is one), written out from the listing's description: positions
    count from 0 at the left and position p shows bit p."""
    def digits(text):
        return [c.encode() for c in text]

    def one_at(i):
        return "0" * i + "1" + "0" * (31 - i)

    def zero_at(i):
        return "1" * i + "0" + "1" * (31 - i)

    statements = []
    for heading in ("Dm[i],Dmx[i] " + "-" * 22, "-Clr/Set test " + "-" * 25):
        statements.append(heading.encode() + CRLF)
        for i in range(32):
            statements += digits(zero_at(i)) + [b"  "] + digits(one_at(i)) + [CRLF]
    statements.append(b"-Clr test" + b"-" * 30 + CRLF)
    for i in range(32):
        statements += digits("0" * (i + 1) + "1" * (31 - i)) + [CRLF]
    statements.append(b"-Set test" + b"-" * 30 + CRLF)
    for i in range(32):
        statements += digits("0" * (31 - i) + "1" * (i + 1)) + [CRLF]
    statements.append(b"-" * 40 + CRLF)
    statements.append(CRLF)
    return statements


def local_ms_of_day(seconds=None):
    """The local time of day in whole milliseconds, as the program reads it."""
    if seconds is None:
        seconds = time.time()
    local = time.localtime(seconds)
    seconds_of_day = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec
    return seconds_of_day * 1000 + int(seconds % 1 * 1000)


# ---------------------------------------------------------------------------
# The other programs some tests run. Each is tried once, on the kind of job
# the tests give it, before a test relies on it: a tool that is missing, or
# installed but unable to do that job here, skips the tests that need it, with
# the reason. PELLARN_REQUIRE_TOOLS names tools (separated by commas or
# blanks) whose skip is a failure instead, so that a machine set up to run
# every test cannot pass by skipping one. A name there that is no tool of the
# suite fails test_harness, which alone sees every module's tools.

REQUIRED_TOOLS = frozenset(os.environ.get("PELLARN_REQUIRE_TOOLS", "").replace(",", " ").split())
# The names of every tool made so far.
KNOWN_TOOLS = set()
# The folder where a CTest run collects the tools that could not serve, for
# the summary at its end (CTestCustom.cmake); unset outside CTest.
TOOL_NOTES = os.environ.get("PELLARN_TOOL_NOTES")


def note_unusable_tool(name, line):
    """Leaves the line for the summary, one file per tool, replaced whole, so
    that module processes probing at the same time never mix their lines."""
    if not TOOL_NOTES:
        return
    folder = Path(TOOL_NOTES)
    folder.mkdir(parents=True, exist_ok=True)
    with tempfile.NamedTemporaryFile("w", encoding="utf-8", dir=folder, prefix=f".{name}-",
                                     delete=False) as note:
        note.write(line + "\n")
    os.replace(note.name, folder / name)


class Tool:
    """A program the tests run, checked on first use by `probe(path)`, which
    returns why the tool cannot serve, or None where it can."""

    def __init__(self, name, probe, install):
        self.name = name
        self._probe = probe
        self._install = install
        self._reason = self._path = None
        self._checked = False
        KNOWN_TOOLS.add(name)

    def missing(self):
        """Why the tests that need the tool must skip, or None where it works;
        where the tool is required, a failure instead of the reason."""
        if not self._checked:
            self._path = shutil.which(self.name)
            if self._path is None:
                self._reason = f"{self.name} is not installed ({self._install})"
                note_unusable_tool(self.name, self._reason)
            else:
                self._reason = self._probe(self._path)
                if self._reason is not None:
                    note_unusable_tool(self.name, f"{self._reason} ({self._install})")
            self._checked = True
        if self._reason is not None and self.name in REQUIRED_TOOLS:
            raise AssertionError(f"{self._reason}; PELLARN_REQUIRE_TOOLS requires {self.name}")
        return self._reason

    @property
    def path(self):
        """The tool's path, or None where it cannot serve."""
        return None if self.missing() else self._path


def unknown_required_tools():
    """The names in PELLARN_REQUIRE_TOOLS of no tool made so far."""
    return sorted(REQUIRED_TOOLS - KNOWN_TOOLS)


def needs(*tools):
    """Decorates a test, or every test of a class, to skip (or fail, where
    required) unless each tool works."""
    def decorate(target):
        if isinstance(target, type):
            for name, member in list(vars(target).items()):
                if name.startswith("test") and callable(member):
                    setattr(target, name, decorate(member))
            return target

        @functools.wraps(target)
        def test(self, *args, **kwargs):
            for tool in tools:
                reason = tool.missing()
                if reason:
                    self.skipTest(reason)
            return target(self, *args, **kwargs)
        return test
    return decorate


def probe_run(argv, timeout=30, **popen):
    """A short run of a tool: (exit code, standard output, standard error),
    or None where it did not end in time."""
    try:
        done = subprocess.run(argv, stdin=subprocess.DEVNULL, capture_output=True, timeout=timeout,
                              **popen)
    except subprocess.TimeoutExpired:
        return None
    return done.returncode, done.stdout, done.stderr


def failed_probe(what, argv, outcome):
    """The reason to skip after a probe that failed: what it means, the
    command, and how it ended."""
    if outcome is None:
        return f"{what}: `{shlex.join(argv)}` did not end within its time limit"
    code, stdout, stderr = outcome
    said = (stderr or stdout).decode(errors="replace").strip().splitlines()
    ending = f"signal {-code}" if code < 0 else f"exit code {code}"
    said = f" ({said[0][:120]})" if said else ""
    return f"{what}: `{shlex.join(argv)}` ended with {ending}{said}"


def _strace_works(path):
    # Some containers forbid ptrace.
    argv = [path, "-qq", "-e", "trace=none", "true"]
    outcome = probe_run(argv)
    if outcome and outcome[0] == 0:
        return None
    return failed_probe("strace may not trace here", argv, outcome)


def _faketime_works(path):
    # The tests set the clock a program reads; "date" reads it the same way.
    argv = [path, "-f", "@2000-01-02 03:04:05", "date", "+%Y-%m-%d %H:%M"]
    outcome = probe_run(argv, env={**os.environ, "TZ": "UTC0"})
    if outcome and outcome[0] == 0 and outcome[1].strip() == b"2000-01-02 03:04":
        return None
    if outcome and outcome[0] == 0:
        return (f"faketime did not set the clock (date showed {outcome[1].strip()!r}): "
                f"{shlex.join(argv)}")
    return failed_probe("faketime does not work", argv, outcome)


def _primesieve_works(path):
    argv = [path, "30", "-p"]
    outcome = probe_run(argv)
    if outcome and outcome[0] == 0 and outcome[1].split() == b"2 3 5 7 11 13 17 19 23 29".split():
        return None
    if outcome and outcome[0] == 0:
        return (f"primesieve printed {outcome[1][:80]!r}, not the primes up to 30: "
                f"{shlex.join(argv)}")
    return failed_probe("primesieve does not work", argv, outcome)


def starts(name):
    """A probe for a tool the tests only start: its --version succeeds."""
    def probe(path):
        argv = [path, "--version"]
        outcome = probe_run(argv)
        if outcome and outcome[0] == 0:
            return None
        return failed_probe(f"{name} does not work", argv, outcome)
    return probe


STRACE = Tool("strace", _strace_works, "Debian: apt-get install strace")
FAKETIME = Tool("faketime", _faketime_works, "Debian: apt-get install faketime")
PRIMESIEVE = Tool("primesieve", _primesieve_works, "Debian: apt-get install primesieve")


# ---------------------------------------------------------------------------
# Runs on a pseudo-terminal and under strace (POSIX hosts only).

class Terminal:
    """A program with its standard output (and, if asked, its standard input)
    on a pseudo-terminal in raw mode, so that bytes pass without line-end
    translation or echo; or, not raw, in the mode a user's terminal has, with
    echo and line editing."""

    def __init__(self, args=(), build=1, cwd=None, wrapper=(), env=None, stdin_on_terminal=False,
                 raw=True):
        import pty
        import tty

        self.master, slave = pty.openpty()
        if raw:
            tty.setraw(slave)
        self._stderr = tempfile.TemporaryFile()
        try:
            self.proc = subprocess.Popen(
                [*wrapper, *command(build, list(args))],
                stdin=slave if stdin_on_terminal else subprocess.DEVNULL,
                stdout=slave,
                stderr=self._stderr,
                cwd=cwd,
                env=env,
            )
        finally:
            os.close(slave)
        self.shown = b""

    def _read_some(self, deadline):
        remaining = deadline - time.monotonic()
        if remaining <= 0:
            raise TimeoutError(f"program still running; shown so far: {self.shown[-400:]!r}")
        ready, _, _ = select.select([self.master], [], [], remaining)
        if not ready:
            return True
        try:
            data = os.read(self.master, 65536)
        except OSError as error:  # EIO: every holder of the terminal has closed it
            if error.errno != errno.EIO:
                raise
            data = b""
        self.shown += data
        return bool(data)

    def read_until(self, expected, timeout=60):
        """Reads until the screen shows `expected`; returns everything shown."""
        deadline = time.monotonic() + timeout
        while expected not in self.shown:
            if not self._read_some(deadline):
                raise AssertionError(f"the terminal closed before showing {expected!r}: "
                                     f"{self.shown[-400:]!r}")
        return self.shown

    def send(self, data):
        os.write(self.master, data)

    def finish(self, timeout=600):
        """Reads to the end of the output and waits for the exit."""
        deadline = time.monotonic() + timeout
        try:
            while self._read_some(deadline):
                pass
            self.proc.wait(timeout=max(1, deadline - time.monotonic()))
        except BaseException:
            self.proc.kill()
            self.proc.wait()
            raise
        finally:
            os.close(self.master)
        self._stderr.seek(0)
        stderr = self._stderr.read()
        self._stderr.close()
        return Run(self.proc.returncode, self.shown, stderr)


def run_on_terminal(args=(), build=1, cwd=None, wrapper=(), env=None, timeout=600):
    """Runs one program to its end with standard output on a terminal."""
    return Terminal(args, build, cwd=cwd, wrapper=wrapper, env=env).finish(timeout)


def strace_wrapper(log_path):
    """strace logging every write in full, bytes in hex, descriptors with their paths."""
    return [STRACE.path, "-qq", "-e", "trace=write", "-e", "signal=none", "-xx", "-s", "1000000",
            "-y", "-o", str(log_path)]


@dataclass
class Write:
    fd: int
    target: str  # the path strace shows for the descriptor, e.g. /dev/pts/3 or pipe:[123]
    data: bytes
    result: int


_WRITE_CALL = re.compile(r'^write\((\d+)(?:<([^>]*)>)?, "((?:\\x[0-9a-f]{2})*)", (\d+)\) = (-?\d+)')


def _unhex(text):
    return bytes.fromhex(text.replace("\\x", ""))


def traced_writes(log_path):
    """Every write call in an strace log made with strace_wrapper, in order."""
    writes = []
    for line in Path(log_path).read_text().splitlines():
        match = _WRITE_CALL.match(line)
        if match is None:
            if line.startswith("write("):
                raise AssertionError(f"unreadable strace line: {line[:200]}")
            continue
        fd, target, data, length, result = match.groups()
        data = _unhex(data)
        assert len(data) == int(length), line[:200]
        target = _unhex(target or "").decode(errors="replace")
        writes.append(Write(int(fd), target, data, int(result)))
    return writes


def block_sizes(total):
    """The write sizes of `total` bytes that go out in blocks of 128 and a shorter rest."""
    return [128] * (total // 128) + ([total % 128] if total % 128 else [])


def prime_file_sha256(limit):
    """SHA-256 of the expected prime list: from primesieve where it works
    (a peer that shares no code with us), else from our own sieve."""
    digest = hashlib.sha256()
    if PRIMESIEVE.path is None or limit < 3:
        digest.update(prime_file_bytes(limit))
        return digest.hexdigest()
    with subprocess.Popen([PRIMESIEVE.path, str(limit), "-p"], stdout=subprocess.PIPE) as peer:
        while chunk := peer.stdout.read(1 << 20):
            digest.update(chunk.replace(b"\n", b"\r\n"))
    if peer.returncode != 0:
        raise AssertionError(f"primesieve failed with {peer.returncode}")
    return digest.hexdigest()


@dataclass
class FileFacts:
    size: int
    lines: int  # LF bytes
    last_line: bytes
    sha256: str
    only_digit_lines: bool  # digits only, each line ended by CR LF, the last one too


def file_facts(path):
    """Size, line count, last line and hash of a (possibly very large) file, read once."""
    digest = hashlib.sha256()
    size = lines = crs = crlfs = 0
    other_bytes = empty_line = False
    tail = b""
    with open(path, "rb") as file:
        while chunk := file.read(1 << 24):
            digest.update(chunk)
            size += len(chunk)
            lines += chunk.count(b"\n")
            crs += chunk.count(b"\r")
            crlfs += (tail[-1:] + chunk).count(b"\r\n")
            other_bytes = other_bytes or bool(chunk.translate(None, b"0123456789\r\n"))
            empty_line = (empty_line or b"\n\r" in tail[-1:] + chunk
                          or (size == len(chunk) and chunk[:1] == b"\r"))
            tail = (tail + chunk)[-32:]
    clean = not other_bytes and not empty_line and crs == crlfs == lines and tail.endswith(b"\r\n")
    last = tail[:-2].rsplit(b"\n", 1)[-1]
    return FileFacts(size, lines, last, digest.hexdigest(), clean)


# ---------------------------------------------------------------------------
# What some tests need beside a tool: a host (not Wine), a permission, a
# kind of terminal. `needs` takes these as it takes tools.

class Condition:
    """A circumstance a test needs; `check()` returns why it does not hold
    here, or None where it does. Checked once, on first use."""

    def __init__(self, name, check):
        self.name = name
        self._check = check

    @functools.cached_property
    def _reason(self):
        return self._check()

    def missing(self):
        return self._reason


def not_on_windows(reason):
    """A condition that holds everywhere but under Wine, where `reason` says why not."""
    return Condition("POSIX host", lambda: reason if ON_WINDOWS else None)
