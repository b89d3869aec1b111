"""The builds' table is written twice: in C++ for the programs
(src/build/build.hpp) and in Python for the scripts around them
(tools/pellarn_builds.py, and the captions in harness.py). Read from the
sources, the two must agree row by row."""
import re
import unittest
from pathlib import Path

import harness
import pellarn_builds

SOURCE_ROOT = Path(__file__).resolve().parents[2] / "src"

# One row of `Builds[]`: {"pellarn-N", maxLimit, bitmapWords, bitmapBytes, "subtitle"},
# the numbers with digit separators, the subtitle a C++ literal of \x escapes.
_ROW = re.compile(r'\{\s*"(pellarn-(\d+))",\s*([\d\']+),\s*([\d\']+),\s*([\d\']+),\s*"((?:[^"\\]|\\.)*)"\s*\}')


def _number(text):
    return int(text.replace("'", ""))


def _literal_bytes(text):
    """The bytes of a C++ narrow string literal that uses only \\xHH escapes."""
    out = bytearray()
    at = 0
    while at < len(text):
        if text[at] == "\\":
            escape = re.match(r"\\x([0-9A-Fa-f]{2})(?![0-9A-Fa-f])", text[at:])
            if escape is None:
                raise AssertionError(f"escape other than \\xHH in {text!r}")
            out.append(int(escape.group(1), 16))
            at += escape.end()
        else:
            out += text[at].encode("ascii")
            at += 1
    return bytes(out)


def header_rows():
    """(N, program, maxLimit, bitmapWords, bitmapBytes, subtitle bytes) of every row of the table."""
    header = (SOURCE_ROOT / "build" / "build.hpp").read_text()
    table = re.search(r"Builds\[\]\s*=\s*\{(.*?)\n\};", header, re.S)
    if table is None:
        raise AssertionError("no `Builds[] = {...};` table in build/build.hpp")
    rows = [(int(n), program, _number(limit), _number(words), _number(size), _literal_bytes(subtitle))
            for program, n, limit, words, size, subtitle in _ROW.findall(table.group(1))]
    # Every row of the table is read, none skipped over by the pattern.
    if len(rows) != table.group(1).count('{"'):
        raise AssertionError(f"unreadable row in {table.group(1)!r}")
    return rows


class BuildsTableTest(unittest.TestCase):
    def test_the_programs_table_and_the_scripts_copy_agree(self):
        rows = header_rows()
        self.assertEqual(tuple(n for n, *_ in rows), pellarn_builds.BUILDS)
        for n, program, max_limit, _words, size, subtitle in rows:
            with self.subTest(program=program):
                self.assertEqual(program, f"pellarn-{n}")
                self.assertEqual(max_limit, pellarn_builds.MAX_LIMITS[n])
                self.assertEqual(size, pellarn_builds.BITMAP_BYTES[n])
                self.assertEqual(subtitle, harness.sjis(harness.SUBTITLES[n]))

    def test_each_program_picks_its_own_row(self):
        rows = header_rows()
        for index, (n, *_) in enumerate(rows):
            with self.subTest(build=n):
                source = (SOURCE_ROOT / "build" / f"pellarn-{n}.cpp").read_text()
                self.assertRegex(source, rf"const Build ThisBuild = Builds\[{index}\];")


if __name__ == "__main__":
    unittest.main()
