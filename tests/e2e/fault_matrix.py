"""The parts of a table of faults: a row, what its run gave, the check that
it ends with the failure report, and a test case class with one test per
row; and a debug run held by its console, for the faults met between two
of its steps.

Every failure ends the same way: the two-line failure report on standard
output, exit code 1, nothing on standard error, and on disk only what had
been written out before it. A row names what the console shows before the
report (as a pattern: times of day cannot be known in advance) and checks
what survived on disk.
"""
import os
import re
import signal
import subprocess
import termios
import time
from contextlib import contextmanager
from dataclasses import dataclass, field
from pathlib import Path
from typing import Callable, Optional

import harness
import oracle
import tools


@dataclass
class Outcome:
    returncode: int
    console: bytes  # what the console shows, or for a vanished reader the report attempted
    stderr: bytes
    facts: dict = field(default_factory=dict)  # what a row's check looks at


@dataclass
class Fault:
    key: str  # the test's name is test_<key>
    name: str
    produce: Callable[["FaultCase"], Outcome]
    message: Optional[str]  # without the final "." that the report adds; None: no report at all
    before: bytes  # pattern of the console text before the report
    survives: Callable[["FaultCase", Outcome], None]
    build: int = 1
    class_name: str = "EInOutError"
    needs: tuple = ()  # tools and conditions, as tools.needs takes them


def run_with(case, args, build=1, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
             stderr=subprocess.PIPE, wrapper=(), **popen):
    completed = subprocess.run([*wrapper, *harness.command(build, list(args))], stdin=stdin,
                               stdout=stdout, stderr=stderr, cwd=case.cwd,
                               timeout=300, **popen)
    return Outcome(completed.returncode, completed.stdout or b"", completed.stderr)


def wait_until(condition, what, seconds=60):
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            raise TimeoutError(f"waited in vain for {what}")
        time.sleep(0.001)


def nothing_created(case, outcome):
    case.assertEqual(sorted(os.listdir(case.cwd)), [])


class FaultCase(harness.ProgramTestCase):
    """Runs in run/, with what a fault needs beside it in fixtures/."""

    def setUp(self):
        super().setUp()
        self.fixtures = self.dir / "fixtures"
        self.cwd = self.dir / "run"
        self.fixtures.mkdir()
        self.cwd.mkdir()

    def assert_ends_with_report(self, outcome, message, before=b"", build=1,
                                class_name="EInOutError"):
        # A signal death would show as a negative code.
        self.assertEqual(outcome.returncode, 1, outcome.console[-400:])
        self.assertEqual(outcome.stderr, b"")
        if message is None:
            self.assertEqual(outcome.console, b"")
        else:
            pattern = before + oracle.report_pattern(message, build, class_name)
            self.assertRegex(outcome.console, b"\\A" + pattern + b"\\Z")

    def check_row(self, fault):
        outcome = fault.produce(self)
        self.assert_ends_with_report(outcome, fault.message, fault.before, fault.build,
                                     fault.class_name)
        fault.survives(self, outcome)


def one_test_per_row(faults):
    """Gives a FaultCase class a test_<key> for each row, so that one row can
    be run alone; its description is the row's name."""
    def decorate(cls):
        for fault in faults:
            name = "test_" + fault.key
            if hasattr(cls, name):
                raise ValueError(f"two rows named {fault.key}")

            def test(self, fault=fault):
                self.check_row(fault)
            test.__name__, test.__qualname__ = name, f"{cls.__qualname__}.{name}"
            test.__doc__ = fault.name
            setattr(cls, name, tools.needs(*fault.needs)(test))
        return cls
    return decorate


# ---------------------------------------------------------------------------
# A debug run held between two of its steps by its console.

# The start line is the last console output before the prime file is
# created; stopping the console earlier would hold the program before it.
START_LINE = re.compile(re.escape(harness.as_shown(oracle.START)) + rb"\d+\r\n")


def process_state(pid):
    return Path(f"/proc/{pid}/stat").read_text().rsplit(")", 1)[1].split()[0]


def console_host(terminal):
    """Under Wine, the conhost.exe that serves the run's console: of Wine's
    processes, the one of that name that holds the run's terminal."""
    tty = os.readlink(f"/proc/{terminal.proc.pid}/fd/1")
    hosts = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            if Path(f"/proc/{pid}/comm").read_text() != "conhost.exe\n":
                continue
            descriptors = os.listdir(f"/proc/{pid}/fd")
            if any(os.readlink(f"/proc/{pid}/fd/{fd}") == tty for fd in descriptors):
                hosts.append(int(pid))
        except OSError:  # gone meanwhile, or another user's
            pass
    if len(hosts) != 1:
        raise AssertionError(f"{len(hosts)} conhost.exe processes hold {tty}")
    return hosts[0]


@contextmanager
def console_stopped(terminal, past_its_last_write):
    """Natively the terminal's output is stopped; the run's next write to it
    hangs. Under Wine the console takes writes whatever the terminal does, so
    its host process is stopped (SIGSTOP) instead, and the run hangs in its
    next write until the host goes on. The host shows a line on the terminal
    before it answers the write, so it is stopped only once
    `past_its_last_write()` says the run has gone on from the write shown."""
    if harness.ON_WINDOWS:
        host = console_host(terminal)
        wait_until(past_its_last_write, "the run to go on from its last console write")
        os.kill(host, signal.SIGSTOP)
        try:
            wait_until(lambda: process_state(host) == "T", "the console host to stop")
            yield
        finally:
            os.kill(host, signal.SIGCONT)
        return
    slave = os.open(os.readlink(f"/proc/{terminal.proc.pid}/fd/1"), os.O_RDWR | os.O_NOCTTY)
    try:
        termios.tcflow(slave, termios.TCOOFF)
        yield
        termios.tcflow(slave, termios.TCOON)
    finally:
        os.close(slave)


@contextmanager
def debug_run_with_its_console_stopped(case, limit):
    """A debug run on a terminal whose console the test stops once the start
    line is shown: the run goes on to its next console write and hangs there
    until the block ends."""
    terminal = case.enterContext(harness.Terminal(["-d", str(limit)], cwd=case.cwd))
    terminal.read_until(START_LINE)
    # The run creates its file once the start line's write has returned.
    with console_stopped(terminal, (case.cwd / oracle.DEBUG_FILE_NAME).exists):
        yield terminal
