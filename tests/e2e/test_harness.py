"""The harness itself: what run_module.py tells CTest, how a tool that cannot
serve skips (or fails, where required), the lines left for the end of a
CTest run, and that PELLARN_REQUIRE_TOOLS names only tools of the suite.
Each case runs run_module.py in a child on a small fixture module, with a
PATH of its own where a tool is faked."""
import importlib
import os
import shutil
import subprocess
import sys
import tempfile
import textwrap
import unittest
from pathlib import Path

import harness
import tools

HERE = Path(__file__).resolve().parent
RUN_MODULE = HERE / "run_module.py"


def run_module(args, folder, env=None):
    """run_module.py with args, modules taken from folder: (exit code, its
    output). The harness's own settings come from env alone."""
    environment = {name: value for name, value in os.environ.items()
                   if name not in ("PELLARN_REQUIRE_TOOLS", "PELLARN_TOOL_NOTES")}
    environment.update(PYTHONPATH=str(folder), PYTHONDONTWRITEBYTECODE="1", **(env or {}))
    # restore_signals: the child starts with SIGPIPE and SIGXFSZ at their defaults.
    done = subprocess.run([sys.executable, str(RUN_MODULE), *args], cwd=folder, env=environment,
                          stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, timeout=120, restore_signals=True)
    return done.returncode, done.stdout.decode(errors="replace")


class FolderTestCase(unittest.TestCase):
    def setUp(self):
        tmp = tempfile.TemporaryDirectory(prefix="pellarn-harness-")
        self.addCleanup(tmp.cleanup)
        self.folder = Path(tmp.name)

    def module(self, name, source):
        (self.folder / f"{name}.py").write_text(textwrap.dedent(source))
        return name


# Module sources, and the exit code run_module.py gives for them.
EXIT_CODES = [
    ("one test passes, one skips", 0, """
        import unittest
        class T(unittest.TestCase):
            def test_passes(self): pass
            def test_skips(self): self.skipTest("no reason to run")
        """),
    ("every test skips", 77, """
        import unittest
        class T(unittest.TestCase):
            def test_skips(self): self.skipTest("no reason to run")
            @unittest.skip("nor here")
            def test_skipped(self): pass
        """),
    ("a class skipped whole", 77, """
        import unittest
        @unittest.skip("not on this machine")
        class T(unittest.TestCase):
            def test_one(self): pass
            def test_two(self): pass
        """),
    ("one subtest passes, the other skips", 0, """
        import unittest
        class T(unittest.TestCase):
            def test_cases(self):
                for case in (1, 2):
                    with self.subTest(case=case):
                        if case == 2:
                            self.skipTest("case 2 needs a tool")
        """),
    ("every subtest skips", 77, """
        import unittest
        class T(unittest.TestCase):
            def test_cases(self):
                for case in (1, 2):
                    with self.subTest(case=case):
                        self.skipTest("each case needs a tool")
        """),
    ("one test fails, one passes, one skips", 1, """
        import unittest
        class T(unittest.TestCase):
            def test_passes(self): pass
            def test_skips(self): self.skipTest("no reason to run")
            def test_fails(self): self.assertEqual(1, 2)
        """),
    ("a test fails where the others skip", 1, """
        import unittest
        class T(unittest.TestCase):
            def test_skips(self): self.skipTest("no reason to run")
            def test_fails(self): self.assertEqual(1, 2)
        """),
    ("a test ends with an exception", 1, """
        import unittest
        class T(unittest.TestCase):
            def test_raises(self): raise OSError("gone")
        """),
    ("a subtest fails where the others skip", 1, """
        import unittest
        class T(unittest.TestCase):
            def test_cases(self):
                for case in (1, 2):
                    with self.subTest(case=case):
                        if case == 1:
                            self.skipTest("case 1 needs a tool")
                        self.fail("case 2 is wrong")
        """),
    ("the module cannot be imported", 1, """
        import unittest
        raise ImportError("a module this one needs is missing")
        """),
]


class RunModuleExitCodeTest(FolderTestCase):
    def test_exit_code_tells_passed_from_all_skipped_from_failed(self):
        for case, code, source in EXIT_CODES:
            with self.subTest(case=case):
                returned, output = run_module([self.module("fixture_exit", source)], self.folder)
                self.assertEqual(code, returned, output)
                said_skipped = "every test of fixture_exit skipped (exit code 77)" in output
                self.assertEqual(code == 77, said_skipped, output)


# A test that needs faketime, as the suite's tests do.
NEEDS_FAKETIME = """
    import unittest
    import tools

    class T(unittest.TestCase):
        @tools.needs(tools.FAKETIME)
        def test_with_faketime(self):
            print("ran with", tools.FAKETIME.path)
    """

PROBE = "`{path}/faketime -f '@2000-01-02 03:04:05' date '+%Y-%m-%d %H:%M'`"
HINT = "(Debian: apt-get install faketime)"

# The faketime on PATH (a shell script, or none), PELLARN_REQUIRE_TOOLS, the
# exit code, what the output says, and the line left for the run's end.
FAKETIMES = [
    ("not installed", None, "", 77, f"skipped 'faketime is not installed {HINT}'",
     f"faketime is not installed {HINT}"),
    ("not installed, required", None, "strace faketime", 1,
     f"faketime is not installed {HINT}; PELLARN_REQUIRE_TOOLS requires faketime",
     f"faketime is not installed {HINT}"),
    ("fails", 'echo "faketime: cannot preload" >&2; exit 3', "", 77,
     f"faketime does not work: {PROBE} ended with exit code 3 (faketime: cannot preload)",
     f"faketime does not work: {PROBE} ended with exit code 3 (faketime: cannot preload) {HINT}"),
    ("fails, required", 'echo "faketime: cannot preload" >&2; exit 3', "primesieve,faketime", 1,
     "ended with exit code 3 (faketime: cannot preload); PELLARN_REQUIRE_TOOLS requires faketime",
     "faketime does not work"),
    ("ends by a signal", "kill -KILL $$", "", 77,
     f"faketime does not work: {PROBE} ended with signal 9", "ended with signal 9"),
    ("exits 0 without setting the clock", 'shift 2; exec "$@"', "", 77,
     "faketime did not set the clock (date showed b'", "faketime did not set the clock"),
    ("exits 0 without setting the clock, required", 'shift 2; exec "$@"', "faketime", 1,
     "PELLARN_REQUIRE_TOOLS requires faketime", "faketime did not set the clock"),
    ("sets the clock", 'echo "2000-01-02 03:04"', "faketime", 0, "ran with {path}/faketime", None),
]


class ToolTest(FolderTestCase):
    def path_with(self, faketime):
        """A folder for PATH with date, and a faketime of the given body."""
        folder = self.folder / "bin"
        if not folder.exists():
            folder.mkdir()
            (folder / "date").symlink_to(shutil.which("date"))
        (folder / "faketime").unlink(missing_ok=True)
        if faketime is not None:
            (folder / "faketime").write_text(f"#!/bin/sh\n{faketime}\n")
            (folder / "faketime").chmod(0o755)
        return folder

    def test_a_tool_that_cannot_serve_skips_with_the_reason_and_fails_where_required(self):
        if shutil.which("date") is None:
            self.skipTest("date is not installed (Debian: coreutils)")
        name = self.module("fixture_tool", NEEDS_FAKETIME)
        for case, faketime, required, code, said, note in FAKETIMES:
            with self.subTest(case=case):
                path = self.path_with(faketime)
                notes = self.folder / f"notes {case}"
                returned, output = run_module([name], self.folder, env={
                    "PATH": str(path), "PELLARN_REQUIRE_TOOLS": required,
                    "PELLARN_TOOL_NOTES": str(notes)})
                self.assertEqual(code, returned, output)
                self.assertIn(said.format(path=path), output)
                self.assertEqual([] if note is None else ["faketime"],
                                 sorted(p.name for p in notes.glob("*")))
                if note is not None:
                    self.assertIn(note.format(path=path), (notes / "faketime").read_text())


class UnusableToolsSummaryTest(FolderTestCase):
    def test_lines_from_processes_at_once_stand_each_once_at_the_end(self):
        # Six module processes note at the same time, each a tool of its own
        # and one tool they share, many times over.
        notes = self.folder / "notes"
        name = self.module("fixture_notes", """
            import os
            import unittest
            import tools

            class T(unittest.TestCase):
                def test_notes(self):
                    k = os.environ["FIXTURE_PROCESS"]
                    for _ in range(40):
                        tools.note_unusable_tool(f"tool{k}",
                                                   f"tool{k} is not installed (hint {k})")
                        tools.note_unusable_tool("shared", "shared does not work (its hint)")
            """)
        env = {**os.environ, "PELLARN_TOOL_NOTES": str(notes), "PYTHONPATH": str(self.folder)}
        children = [subprocess.Popen([sys.executable, str(RUN_MODULE), name], cwd=self.folder,
                                     env={**env, "FIXTURE_PROCESS": str(k)},
                                     stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                     restore_signals=True)
                    for k in range(6)]
        self.assertEqual([0] * 6, [child.wait(timeout=120) for child in children])
        code, output = run_module(["--unusable-tools", str(notes)], self.folder)
        self.assertEqual(0, code)
        expected = ["The tests that need these tools skipped:", "  shared does not work (its hint)",
                    *(f"  tool{k} is not installed (hint {k})" for k in range(6))]
        self.assertEqual(expected, output.splitlines())

    def test_nothing_is_printed_where_every_tool_served(self):
        for folder in (self.folder, self.folder / "never made"):
            with self.subTest(folder=folder.name):
                self.assertEqual((0, ""),
                                 run_module(["--unusable-tools", str(folder)], self.folder))

    @unittest.skipUnless(tools.TOOL_NOTES,
                         "PELLARN_TOOL_NOTES is set only where CTest runs the tests")
    def test_ctest_empties_and_prints_the_folder_the_tests_write_to(self):
        custom = (harness.BIN_DIR / "CTestCustom.cmake").read_text()
        self.assertRegex(custom, rf'CTEST_CUSTOM_PRE_TEST .*-E rm -rf "{tools.TOOL_NOTES}"')
        self.assertRegex(custom, rf'CTEST_CUSTOM_POST_TEST .*run_module.py" --unusable-tools '
                                 rf'"{tools.TOOL_NOTES}"')


class RequiredToolsTest(unittest.TestCase):
    def test_every_required_tool_is_one_the_suite_knows(self):
        # The suite's tools are made where its modules are imported.
        for module in sorted(HERE.glob("test_*.py")):
            importlib.import_module(module.stem)
        unknown = tools.unknown_required_tools()
        self.assertFalse(unknown, f"PELLARN_REQUIRE_TOOLS names {', '.join(unknown)}, which no "
                                  f"test uses; the tools the tests use: "
                                  f"{', '.join(sorted(tools.KNOWN_TOOLS))}")

    def test_an_unknown_name_fails_and_the_message_lists_the_known_ones(self):
        check = "test_harness.RequiredToolsTest.test_every_required_tool_is_one_the_suite_knows"
        for required, code, said in (
                ("fake-time", 1, "PELLARN_REQUIRE_TOOLS names fake-time, which no test uses"),
                ("faketime,groff strace fake-time x", 1, "names fake-time, x, which"),
                ("faketime,strace luit man groff dpkg-deb primesieve", 0, "OK")):
            with self.subTest(required=required):
                returned, output = run_module([check], HERE,
                                              env={"PELLARN_REQUIRE_TOOLS": required})
                self.assertEqual(code, returned, output)
                self.assertIn(said, output)
                if code:
                    self.assertRegex(output, "the tools the tests use: .*faketime, .*strace")


if __name__ == "__main__":
    unittest.main()
