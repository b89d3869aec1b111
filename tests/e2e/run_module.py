"""Runs the tests of one module, as `python3 -m unittest -v MODULE` does,
and ends with SKIPPED_EXIT_CODE where every test of the module skipped, so
that CTest (its SKIP_RETURN_CODE) shows the module as skipped rather than
passed. The reasons stay in the output, one per test.

    python3 run_module.py test_luit
    python3 run_module.py test_faults.FaultMatrixTest

With --unusable-tools FOLDER it prints instead the lines the tests left in
FOLDER for each tool that was missing or could not serve (PELLARN_TOOL_NOTES;
CTest runs it after the tests).
"""
import sys
import unittest
from pathlib import Path

# The one place that makes tools/ importable for the tests (pellarn_builds).
sys.path.insert(1, str(Path(__file__).resolve().parents[2] / "tools"))

# Automake's code for a skipped test; CMakeLists.txt names the same.
SKIPPED_EXIT_CODE = 77


class OutcomeResult(unittest.TextTestResult):
    """Also notes each test that did more than skip: one that passed, or
    whose subtests passed in part while others skipped."""

    def __init__(self, *args, **kwargs):
        super().__init__(*args, **kwargs)
        self.ran_through = set()

    def addSuccess(self, test):
        super().addSuccess(test)
        self.ran_through.add(test.id())

    def addSubTest(self, test, subtest, err):
        super().addSubTest(test, subtest, err)
        if err is None:
            self.ran_through.add(test.id())


def exit_code(result):
    if not result.wasSuccessful():
        return 1
    if result.testsRun == 0 or result.ran_through or result.expectedFailures:
        return 0
    return SKIPPED_EXIT_CODE


def print_unusable_tools(folder):
    lines = sorted(note.read_text(encoding="utf-8").strip()
                   for note in Path(folder).glob("*") if not note.name.startswith("."))
    if lines:
        print("The tests that need these tools skipped:")
        for line in lines:
            print(f"  {line}")
    return 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--unusable-tools":
        return print_unusable_tools(argv[2])
    if len(argv) != 2 or argv[1].startswith("-"):
        print(__doc__, file=sys.stderr)
        return 2
    suite = unittest.defaultTestLoader.loadTestsFromName(argv[1])
    result = unittest.TextTestRunner(verbosity=2, resultclass=OutcomeResult).run(suite)
    code = exit_code(result)
    if code == SKIPPED_EXIT_CODE:
        print(f"every test of {argv[1]} skipped (exit code {SKIPPED_EXIT_CODE})", file=sys.stderr)
    return code


if __name__ == "__main__":
    sys.exit(main(sys.argv))
