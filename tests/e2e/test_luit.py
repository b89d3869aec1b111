"""The programs on a UTF-8 terminal through luit, as the README and the
manual page show them: luit runs the program on a pseudo-terminal of its own
and converts both ways, so that the program still writes to a terminal (the
prompts on screen before it waits) while the user reads and types UTF-8, and
a file name typed in UTF-8 reaches the program as Shift-JIS bytes."""
import os
import re
import shutil
import unittest

import harness
from harness import CRLF, ON_WINDOWS, ProgramTestCase, sjis

LUIT = shutil.which("luit")
# 表 ends in the byte 0x5C, the ASCII backslash: it must pass both ways whole.
FILE_NAME = "素数表.txt"


def screen_text(data):
    """Terminal bytes as text, each line end as one LF: the terminal shows the
    program's CR LF as CR CR LF and an echoed Enter as CR LF."""
    return re.sub("\r+\n", "\n", data.decode("utf-8"))


@unittest.skipIf(ON_WINDOWS, "luit runs the Linux programs; a Windows one writes to Wine's console")
@unittest.skipIf(LUIT is None, "luit is not installed (Debian: apt-get install luit)")
class LuitSessionTest(ProgramTestCase):
    def test_prompts_answers_and_run_read_and_typed_in_utf8(self):
        # luit between the terminal and the program; the terminal as a user
        # has it, echo and line editing on, in UTF-8.
        term = harness.Terminal([], cwd=self.dir, wrapper=[LUIT, "-encoding", "SJIS", "--"],
                                env={**os.environ, "LC_ALL": "C.UTF-8", "LANG": "C.UTF-8"},
                                stdin_on_terminal=True, raw=False)
        try:
            # Each prompt is on screen, readable, before the program waits for its answer.
            term.read_until("出力ファイル名を入れてください：".encode(), timeout=20)
            term.send((FILE_NAME + "\r").encode())
            term.read_until("限界値を入れてください：".encode(), timeout=20)
            term.send(b"100\r")
        except BaseException:
            term.proc.kill()
            term.finish()
            raise
        run = term.finish(timeout=120)
        self.assertEqual((run.returncode, run.stderr), (0, b""))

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
