"""The other programs some tests run, and the circumstances some tests need
beside them, with `needs`, which skips a test where one is missing.

Each tool is tried once, on the kind of job the tests give it, before a test
relies on it: a tool that is missing, or installed but unable to do that job
here, skips the tests that need it, with the reason. PELLARN_REQUIRE_TOOLS
names tools (separated by commas or blanks) whose skip is a failure instead,
so that a machine set up to run every test cannot pass by skipping one. A
name there that is no tool of the suite fails test_harness, which alone sees
every module's tools.
"""
import functools
import os
import re
import shlex
import shutil
import subprocess
import tempfile
from dataclasses import dataclass
from pathlib import Path

from harness import ON_WINDOWS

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


def needs(*needed):
    """Decorates a test, or every test of a class, to skip (or fail, where
    required) unless each tool works and each condition holds. A class's own
    setUpClass and tearDownClass do nothing where a test of it would skip."""
    def missing():
        for need in needed:
            reason = need.missing()
            if reason:
                return reason
        return None

    def class_method(method):
        @classmethod
        @functools.wraps(method.__func__)
        def unless_missing(cls):
            if missing() is None:
                method.__func__(cls)
        return unless_missing

    def decorate(target):
        if isinstance(target, type):
            for name, member in list(vars(target).items()):
                if name in ("setUpClass", "tearDownClass"):
                    setattr(target, name, class_method(member))
                elif name.startswith("test") and callable(member):
                    setattr(target, name, decorate(member))
            return target

        @functools.wraps(target)
        def test(self, *args, **kwargs):
            reason = missing()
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


def _prints(argv, right, wrong, broken, **popen):
    """None where `argv` exits 0 and `right(output)` holds; otherwise why
    not: `wrong(output)` where it printed something else, `broken` where it
    failed."""
    outcome = probe_run(argv, **popen)
    if outcome and outcome[0] == 0:
        return None if right(outcome[1]) else f"{wrong(outcome[1])}: {shlex.join(argv)}"
    return failed_probe(broken, argv, outcome)


def _faketime_works(path):
    # The tests set the clock a program reads; "date" reads it the same way.
    return _prints([path, "-f", "@2000-01-02 03:04:05", "date", "+%Y-%m-%d %H:%M"],
                   lambda output: output.strip() == b"2000-01-02 03:04",
                   lambda output: ("faketime did not set the clock "
                                   f"(date showed {output.strip()!r})"),
                   "faketime does not work", env={**os.environ, "TZ": "UTC0"})


def _primesieve_works(path):
    return _prints([path, "30", "-p"],
                   lambda output: output.split() == b"2 3 5 7 11 13 17 19 23 29".split(),
                   lambda output: f"primesieve printed {output[:80]!r}, not the primes up to 30",
                   "primesieve does not work")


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


# strace's log of a run's writes.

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


# The hosts some tests cannot run on; a test skips on them through `needs`.
WINDOWS = Condition("Windows build", lambda: None if ON_WINDOWS else "Windows programs only")
PSEUDO_TERMINAL = not_on_windows("pseudo-terminals are POSIX only")


POSIX = not_on_windows(
    "a POSIX fault (device, rlimit, namespace or descriptor trick) that Wine cannot stand in for")
