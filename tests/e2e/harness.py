"""Runs the real programs for the end-to-end tests: to their end with pipes
or a terminal, and reads what they left on disk. What they must show is in
oracle.py; the other programs the tests run, and what a test needs to run
at all, in tools.py.

The program to run is a parameter, so that one suite serves the native build
and the cross-built Windows one under Wine:
  PELLARN_BIN_DIR     directory holding pellarn-1 ... pellarn-15
  PELLARN_EXE_SUFFIX  "" natively, ".exe" for the Windows build
  PELLARN_RUNNER      command put in front, e.g. "wine", or "qemu-aarch64 -L
                      /usr/aarch64-linux-gnu" for ARM64 (empty natively)
  PELLARN_SKIP_SLOW   "1" skips the runs at the larger builds' MaxLimit
                      (minutes each under an emulator)

The modules run through run_module.py, which also makes the repository's
tools/ importable (pellarn_builds: the builds and the report's names).
"""
import errno
import hashlib
import os
import re
import select
import shlex
import subprocess
import tempfile
import time
import unittest
from dataclasses import dataclass
from pathlib import Path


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
# Runs on a pseudo-terminal.

# Under Wine a program on a terminal writes to Wine's console (conhost.exe),
# which draws each write on the terminal with the cursor hidden meanwhile,
# blanks at a write's end as the line's rest erased and the cursor moved on,
# and the bytes as characters of the console's code page in the terminal's
# encoding. In the locale C.UTF-8 that code page is 437, one character for
# each byte, so what the program wrote is told from what the terminal shows.
WINE_CONSOLE_LOCALE = {"LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}
_CURSOR_HIDDEN_OR_SHOWN = re.compile(rb"\x1b\[\?25[lh]")
_BLANKS_AT_A_WRITES_END = re.compile(rb"\x1b\[K\x1b\[(\d*)C")


def as_shown(written):
    """What the terminal shows of a line the program writes to its console."""
    return written.decode("cp437").encode() if ON_WINDOWS else written


def as_written(shown):
    """The bytes the program wrote, from what its terminal shows."""
    if not ON_WINDOWS:
        return shown
    shown = _CURSOR_HIDDEN_OR_SHOWN.sub(b"", shown)
    shown = _BLANKS_AT_A_WRITES_END.sub(lambda blanks: b" " * int(blanks.group(1) or 1), shown)
    return shown.decode().encode("cp437")


class Terminal:
    """A program with its standard output (and, if asked, its standard input)
    on a pseudo-terminal in raw mode, so that bytes pass without line-end
    translation or echo; or, not raw, in the mode a user's terminal has, with
    echo and line editing. `shown` is what the terminal has shown; `finish()`
    returns what the program wrote (under Wine, through its console).

    A context manager: leaving it ends the program where it still runs and
    closes the terminal. A test whose terminal outlives a block hands it to
    its TestCase.enterContext."""

    def __init__(self, args=(), build=1, cwd=None, wrapper=(), env=None, stdin_on_terminal=False,
                 raw=True):
        import pty
        import tty

        if ON_WINDOWS:
            env = {**(os.environ if env is None else env), **WINE_CONSOLE_LOCALE}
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
        except BaseException:
            os.close(self.master)
            self._stderr.close()
            raise
        finally:
            os.close(slave)
        self.shown = b""

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        if self.master is not None:
            os.close(self.master)
            self.master = None
        self._stderr.close()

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
        """Reads until the screen shows `expected`, bytes or a compiled bytes
        pattern; returns everything shown."""
        def shown():
            if isinstance(expected, re.Pattern):
                return expected.search(self.shown) is not None
            return expected in self.shown

        deadline = time.monotonic() + timeout
        while not shown():
            if not self._read_some(deadline):
                raise AssertionError(f"the terminal closed before showing {expected!r}: "
                                     f"{self.shown[-400:]!r}")
        return self.shown

    def send(self, data):
        os.write(self.master, data)

    def finish(self, timeout=600):
        """Reads to the end of the output, waits for the exit and closes the
        terminal."""
        deadline = time.monotonic() + timeout
        while self._read_some(deadline):
            pass
        self.proc.wait(timeout=max(1, deadline - time.monotonic()))
        self._stderr.seek(0)
        stderr = self._stderr.read()
        self.close()
        return Run(self.proc.returncode, as_written(self.shown), stderr)


def run_on_terminal(args=(), build=1, cwd=None, wrapper=(), env=None, timeout=600):
    """Runs one program to its end with standard output on a terminal."""
    with Terminal(args, build, cwd=cwd, wrapper=wrapper, env=env) as terminal:
        return terminal.finish(timeout)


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
