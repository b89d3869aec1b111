"""The programs on a UTF-8 terminal through luit, as the README and the
manual page show them: luit runs the program on a pseudo-terminal of its own
and converts both ways, so that the program still writes to a terminal (the
prompts on screen before it waits) while the user reads and types UTF-8, and
a file name typed in UTF-8 reaches the program as Shift-JIS bytes."""
import os
import pty
import re
import select
import subprocess
import time
import unittest

import harness
import oracle
import tools
from harness import ProgramTestCase
from oracle import CRLF, sjis

UTF8_ENV = {**os.environ, "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"}
# 表 ends in the byte 0x5C, the ASCII backslash: it must pass both ways whole.
FILE_NAME = "素数表.txt"


def screen_text(data):
    """Terminal bytes as text, each line end as one LF: the terminal shows the
    program's CR LF as CR CR LF and an echoed Enter as CR LF."""
    return re.sub("\r+\n", "\n", data.decode("utf-8"))


def on_terminal(argv, timeout):
    """Runs argv on a pseudo-terminal of its own: (exit code or None where it
    did not end in time, everything the terminal showed)."""
    master, slave = pty.openpty()
    try:
        proc = subprocess.Popen(argv, stdin=slave, stdout=slave, stderr=slave, env=UTF8_ENV)
    finally:
        os.close(slave)
    shown = b""
    deadline = time.monotonic() + timeout
    try:
        while (remaining := deadline - time.monotonic()) > 0:
            if select.select([master], [], [], remaining)[0]:
                try:
                    data = os.read(master, 4096)
                except OSError:  # EIO: the terminal's last holder has gone
                    data = b""
                if not data:
                    break
                shown += data
        proc.wait(timeout=max(0.1, deadline - time.monotonic()))
        return proc.returncode, shown
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None, shown
    finally:
        os.close(master)


def luit_converts(path):
    """The job the test gives luit: the Shift-JIS bytes of あ from the
    program, shown in UTF-8. The luit of Debian's x11-utils reads its
    conversion tables from xfonts-encodings and dies without them (by SIGSEGV,
    which luit 1.1 does on "-encoding SJIS")."""
    argv = [path, "-encoding", "SJIS", "--", "printf", "\\202\\240"]
    code, shown = on_terminal(argv, timeout=10)
    if code == 0 and "あ".encode() in shown:
        return None
    cause = ("this luit cannot convert Shift-JIS (x11-utils' luit needs xfonts-encodings): "
             f"`{' '.join(argv)}` ")
    if code is None:
        return cause + "did not end within 10 s"
    if code < 0:
        return cause + f"was killed by signal {-code}"
    return cause + f"ended with {code}, showing {shown[-80:]!r}"


LUIT = tools.Tool("luit", luit_converts,
                  "Debian: x11-utils with xfonts-encodings, or the package luit")


@tools.needs(tools.not_on_windows(
    "luit runs the Linux programs; a Windows one writes to Wine's console"))
@tools.needs(LUIT)
class LuitSessionTest(ProgramTestCase):
    def test_prompts_answers_and_run_read_and_typed_in_utf8(self):
        # luit between the terminal and the program; the terminal as a user
        # has it, echo and line editing on, in UTF-8.
        with harness.Terminal([], cwd=self.dir, wrapper=[LUIT.path, "-encoding", "SJIS", "--"],
                              env=UTF8_ENV, stdin_on_terminal=True, raw=False) as term:
            # Each prompt is on screen, readable, before the program waits for its answer.
            term.read_until("出力ファイル名を入れてください：".encode(), timeout=20)
            term.send((FILE_NAME + "\r").encode())
            term.read_until("限界値を入れてください：".encode(), timeout=20)
            term.send(b"100\r")
            run = term.finish(timeout=120)
        self.assertEqual((run.returncode, run.stderr), (0, b""))

        checkpoints = oracle.report_checkpoints(term.shown)
        title, usage, file_name_prompt, limit_prompt = oracle.prompt_statements()
        console = b"".join([title, usage, file_name_prompt, sjis(FILE_NAME), CRLF, limit_prompt,
                            b"100", CRLF, *oracle.run_statements(1, 100, checkpoints)])
        self.assertEqual(screen_text(console.decode("cp932").encode()), screen_text(term.shown))
        # The name typed in UTF-8 arrived as Shift-JIS bytes.
        self.assertEqual([sjis(FILE_NAME)], os.listdir(bytes(self.dir)))
        written = (self.dir / os.fsdecode(sjis(FILE_NAME))).read_bytes()
        self.assertEqual(oracle.prime_file_bytes(100), written)


if __name__ == "__main__":
    unittest.main()
