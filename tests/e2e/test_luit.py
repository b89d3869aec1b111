"""The programs on a UTF-8 terminal through luit, as the README and the
manual page show them: luit runs the program on a pseudo-terminal of its own
and converts both ways, so that the program still writes to a terminal (the
prompts on screen before it waits) while the user reads and types UTF-8, and
a file name typed in UTF-8 reaches the program as Shift-JIS bytes."""
import os
import pty
import re
import select
import shutil
import signal
import subprocess
import time
import unittest

import harness
from harness import CRLF, ON_WINDOWS, ProgramTestCase, sjis

LUIT = shutil.which("luit")
# 表 ends in the byte 0x5C, the ASCII backslash: it must pass both ways whole.
FILE_NAME = "素数表.txt"


def default_signals():
    for number in (signal.SIGPIPE, signal.SIGXFSZ):
        signal.signal(number, signal.SIG_DFL)


class UserTerminal:
    """A UTF-8 terminal as a user has it (line editing and echo left on), with
    luit and a program behind it."""

    def __init__(self, args, cwd):
        self.master, slave = pty.openpty()
        env = {**os.environ, "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}
        try:
            self.proc = subprocess.Popen([LUIT, "-encoding", "SJIS", "--", str(harness.program(1)), *args],
                                         stdin=slave, stdout=slave, stderr=slave, cwd=cwd, env=env,
                                         start_new_session=True, preexec_fn=default_signals)
        finally:
            os.close(slave)
        self.shown = b""

    def _read_some(self, deadline):
        ready, _, _ = select.select([self.master], [], [], max(0, deadline - time.monotonic()))
        if not ready:
            raise TimeoutError(f"nothing more on the screen; shown so far: {self.shown[-400:]!r}")
        try:
            data = os.read(self.master, 65536)
        except OSError:  # EIO: luit and the program have closed the terminal
            data = b""
        self.shown += data
        return bool(data)

    def read_until(self, text, timeout=20):
        deadline = time.monotonic() + timeout
        while text.encode() not in self.shown:
            if not self._read_some(deadline):
                raise AssertionError(f"the terminal closed before showing {text!r}: {self.shown[-400:]!r}")

    def type(self, text):
        os.write(self.master, text.encode())

    def finish(self, timeout=120):
        """Reads to the end of the session; returns luit's exit code."""
        deadline = time.monotonic() + timeout
        try:
            while self._read_some(deadline):
                pass
            return self.proc.wait(timeout=max(1, deadline - time.monotonic()))
        finally:
            self.close()

    def close(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        os.close(self.master)


def screen_text(data):
    """Terminal bytes as text, each line end as one LF: the terminal shows the
    program's CR LF as CR CR LF and an echoed Enter as CR LF."""
    return re.sub("\r+\n", "\n", data.decode("utf-8"))


@unittest.skipIf(ON_WINDOWS or harness.RUNNER, "luit runs the native programs")
@unittest.skipIf(LUIT is None, "luit is not installed (Debian: apt-get install luit)")
class LuitSessionTest(ProgramTestCase):
    def test_prompts_answers_and_run_read_and_typed_in_utf8(self):
        term = UserTerminal([], cwd=self.dir)
        try:
            # Each prompt is on screen, readable, before the program waits for its answer.
            term.read_until("出力ファイル名を入れてください：")
            term.type(FILE_NAME + "\r")
            term.read_until("限界値を入れてください：")
            term.type("100\r")
        except BaseException:
            term.close()
            raise
        self.assertEqual(0, term.finish())

        checkpoints = harness.report_checkpoints(term.shown)
        title, usage, file_name_prompt, limit_prompt = harness.prompt_statements()
        console = b"".join([title, usage, file_name_prompt, sjis(FILE_NAME), CRLF, limit_prompt, b"100", CRLF,
                            *harness.run_statements(1, 100, checkpoints)])
        self.assertEqual(screen_text(console.decode("cp932").encode()), screen_text(term.shown))
        # The name typed in UTF-8 arrived as Shift-JIS bytes.
        self.assertEqual([sjis(FILE_NAME)], os.listdir(bytes(self.dir)))
        self.assertEqual(harness.prime_file_bytes(100), (self.dir / os.fsdecode(sjis(FILE_NAME))).read_bytes())


if __name__ == "__main__":
    unittest.main()
