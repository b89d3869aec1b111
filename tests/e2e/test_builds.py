"""The builds' table has one source, `Builds[]` in src/build/build.hpp: the
scripts read it through tools/pellarn_builds.py, and the unit tests hold its
values against the programs' texts. Here: the reader reads the one form a
row keeps, which CMake reads too, and refuses any other; and what no code
derives from the table agrees with it: the programs the build made, and the
row each of them acts on."""
import re
import unittest

import harness
import oracle
import pellarn_builds

# A header in the shape of build.hpp, with {rows} for the table's rows.
HEADER = """\
#pragma once
#include <cstdint>
#include <string_view>

struct Build {
  std::string_view program;
  std::uint32_t maxLimit;     // the largest limit; {"not", 1, a, "row"}
  std::uint32_t bitmapWords;
  std::uint32_t bitmapBytes;
  std::string_view subtitle;  // Shift-JIS
};

inline constexpr Build Builds[] = {
{rows}
};
static_assert(Builds[0].maxLimit % 64 == 0, "{1, 2}");
"""

ONE = pellarn_builds.Build(1, "pellarn-1", 100_000_000, 6_250_004, b"(\x82\x50\x89\xAD)")
SEVEN = pellarn_builds.Build(7, "pellarn-7", 64, 8, b"(7 x/y)")

READABLE_ROWS = [
    ("as build.hpp writes them",
     '    {"pellarn-1", 100\'000\'000, 1\'562\'501, 6\'250\'004,\n'
     '     "(\\x82\\x50\\x89\\xAD)"},  // (１億)\n'
     '    {"pellarn-7", 64, 2, 8, "(7 x/y)"},  // a comment after the last row',
     [ONE, SEVEN]),
    ("on one line each, without digit separators or a last comma",
     '{"pellarn-1", 100000000, 1562501, 6250004, "(\\x82\\x50\\x89\\xAD)"},\n'
     '{"pellarn-7",64,2,8,"(7 x/y)"}',
     [ONE, SEVEN]),
]

UNREADABLE_ROWS = [
    ("no subtitle", '{"pellarn-1", 100, 2, 8}', "not of the form"),
    ("a number computed", '{"pellarn-1", 64 * 2, 3, 12, "x"}', "not of the form"),
    ("a program of another name", '{"pellarn", 64, 2, 8, "x"}', "not of the form"),
    ("a row after one it cannot read", '{"pellarn-1", 64, 2, 8, "x"}, {"pellarn", 64, 2, 8, "x"}',
     "not of the form"),
    ("designated members",
     '{.program = "pellarn-7", .maxLimit = 64, .bitmapWords = 2, .bitmapBytes = 8, '
     '.subtitle = "x"}',
     "not of the form"),
    ("one program twice", '{"pellarn-1", 64, 2, 8, "x"}, {"pellarn-1", 128, 3, 12, "y"}',
     "named twice"),
    ("a letter as is", '{"pellarn-1", 64, 2, 8, "(１億)"}', "not of the form"),
    ("an escape other than \\xHH", '{"pellarn-1", 64, 2, 8, "\\211"}', "not of the form"),
    ("more values than a row has", '{"pellarn-1", 64, 2, 8, "x", 9}', "not of the form"),
    ("a row by name", 'PELLARN_ROW(1)', "not of the form"),
    ("no row", '', "empty"),
]


class BuildsReaderTest(unittest.TestCase):
    def test_reads_the_form_the_header_promises(self):
        for form, rows, expected in READABLE_ROWS:
            with self.subTest(form=form):
                read = pellarn_builds.read_builds(HEADER.replace("{rows}", rows))
                self.assertEqual(list(read), expected)

    def test_refuses_what_it_cannot_read_and_says_what(self):
        for form, rows, message in UNREADABLE_ROWS:
            with self.subTest(form=form):
                with self.assertRaisesRegex(ValueError, re.escape(message)):
                    pellarn_builds.read_builds(HEADER.replace("{rows}", rows))

    def test_refuses_a_header_without_the_table(self):
        header = HEADER.replace("{rows}", '{"pellarn-1", 64, 2, 8, "x"}')
        header = header.replace("Builds[]", "Rows[]")
        with self.assertRaisesRegex(ValueError, re.escape("no `Builds[] = {...};` table")):
            pellarn_builds.read_builds(header)


class BuildsAgreeTest(harness.ProgramTestCase):
    def test_the_build_made_exactly_the_programs_of_the_table(self):
        program = re.compile(rf"pellarn-(\d+){re.escape(harness.EXE_SUFFIX)}")
        made = sorted(int(match.group(1)) for path in harness.BIN_DIR.iterdir()
                      if (match := program.fullmatch(path.name)))
        self.assertEqual(made, sorted(pellarn_builds.BUILDS))

    def test_each_program_shows_the_caption_of_the_row_of_its_name(self):
        captions = list(pellarn_builds.SUBTITLES.values())
        self.assertEqual(len(set(captions)), len(captions),
                         "two rows with one caption tell no program apart")
        for build in pellarn_builds.BUILDS:
            with self.subTest(build=build):
                stdout = self.run_program(["p.txt", "10"], build=build).stdout
                first_line = stdout.split(oracle.CRLF)[0]
                self.assertTrue(first_line.startswith(oracle.TITLE)
                                and first_line.endswith(b"(10)"), first_line)
                shown = first_line[len(oracle.TITLE):-len(b"(10)")]
                self.assertEqual([n for n, caption in pellarn_builds.SUBTITLES.items()
                                  if caption == shown], [build],
                                 shown.decode("cp932", errors="replace"))


if __name__ == "__main__":
    unittest.main()
