"""The builds and their run report, as the scripts around the programs read
them: the benchmark (bench/run.py and bench/report.py) and the end-to-end
tests (tests/e2e/).

The builds come from the programs' own table, `Builds[]` in
src/build/build.hpp, read when this module is imported. Each row keeps the
one form the header promises, which cmake/Builds.cmake reads as well:

    {"pellarn-N", maxLimit, bitmapWords, bitmapBytes,
     "subtitle"},  // a comment

the numbers decimal with or without digit separators, the subtitle printable
ASCII and \\xHH escapes (its Shift-JIS bytes).

The scripts import it by name, with this directory put on sys.path:
tests/e2e/run_module.py does so for the tests, bench/builds_table.py for the
benchmark.
"""
import re
from dataclasses import dataclass
from pathlib import Path

BUILD_HEADER = Path(__file__).resolve().parents[1] / "src" / "build" / "build.hpp"


@dataclass(frozen=True)
class Build:
    number: int  # the N of pellarn-N
    program: str
    max_limit: int
    bitmap_bytes: int
    subtitle: bytes  # the banner's caption, Shift-JIS


_TABLE = re.compile(r"\bBuilds\s*\[\s*\]\s*=\s*\{(.*?)\n\};", re.S)
_NUMBER = r"([0-9][0-9']*)"
# One row, its blanks and line breaks each made one blank. The subtitle holds
# printable ASCII but for the quote and the backslash, and \xHH escapes.
_SUBTITLE = r'"((?:\\x[0-9A-Fa-f]{2}|[ !#-\[\]-~])*)"'
_ROW = re.compile(r'\{"(pellarn-[1-9][0-9]*)", ?%s, ?%s, ?%s, ?%s\}'
                  % (_NUMBER, _NUMBER, _NUMBER, _SUBTITLE))


def _subtitle(text):
    return re.sub(rb"\\x([0-9A-Fa-f]{2})", lambda m: bytes([int(m.group(1), 16)]),
                  text.encode("ascii"))


def read_builds(header_text):
    """The rows of `Builds[]` in the text of build.hpp, in order. ValueError,
    naming what it could not read, for a table of another form."""
    table = _TABLE.search(header_text)
    if table is None:
        raise ValueError("no `Builds[] = {...};` table")
    text = " ".join(re.sub(r"//[^\n]*", "", table.group(1)).split())
    rows, at = [], 0
    for row in _ROW.finditer(text):
        if text[at:row.start()].strip(" ,"):
            break
        program, max_limit, _, bitmap_bytes, subtitle = row.groups()
        rows.append(Build(int(program[len("pellarn-"):]), program, int(max_limit.replace("'", "")),
                          int(bitmap_bytes.replace("'", "")), _subtitle(subtitle)))
        at = row.end()
    if text[at:].strip(" ,"):
        raise ValueError(f'a row not of the form {{"pellarn-N", maxLimit, bitmapWords, '
                         f'bitmapBytes, "subtitle"}}: {text[at:].strip(" ,")[:120]}')
    if not rows:
        raise ValueError("an empty `Builds[]` table")
    if len({row.number for row in rows}) != len(rows):
        raise ValueError(f"a program named twice: {[row.program for row in rows]}")
    return tuple(rows)


def _read_header():
    try:
        return read_builds(BUILD_HEADER.read_text(encoding="utf-8"))
    except ValueError as error:
        raise ValueError(f"{BUILD_HEADER}: {error}") from None


ROWS = _read_header()
BUILDS = tuple(row.number for row in ROWS)
# By the N of each build's name pellarn-N.
MAX_LIMITS = {row.number: row.max_limit for row in ROWS}
BITMAP_BYTES = {row.number: row.bitmap_bytes for row in ROWS}
SUBTITLES = {row.number: row.subtitle for row in ROWS}


@dataclass(frozen=True)
class PrimeList:
    """The prime list up to a limit: its lines, its last line and its size in
    bytes (every line ends in CR LF)."""
    lines: int
    last_line: bytes
    size: int


# At each limit the tests and the benchmark use.
PRIME_LISTS = {
    100: PrimeList(25, b"97", 96),
    1_000: PrimeList(168, b"997", 811),
    10_000: PrimeList(1_229, b"9973", 7_177),
    100_000: PrimeList(9_592, b"99991", 65_718),
    1_000_000: PrimeList(78_498, b"999983", 616_966),
    10_000_000: PrimeList(664_579, b"9999991", 5_891_695),
    100_000_000: PrimeList(5_761_455, b"99999989", 56_860_455),
    500_000_000: PrimeList(26_355_867, b"499999993", 283_398_987),
    1_000_000_000: PrimeList(50_847_534, b"999999937", 552_807_324),
    1_500_000_000: PrimeList(74_726_528, b"1499999957", 839_355_252),
}

# The report's seven checkpoints, in order. A phase is named by the
# checkpoint that ends it, so the six phases are the names after the first.
CHECKPOINT_NAMES = ("StartOfProg", "EndOfMalloc", "EndOfInit", "EndOf3", "EndOfSearch", "EndOfSave",
                    "EndOfProg")
PHASES = CHECKPOINT_NAMES[1:]

_REPORT_VALUE = re.compile(rb"^(%s) *= *(-?\d+) ms"
                           % b"|".join(name.encode() for name in CHECKPOINT_NAMES), re.M)


def report_checkpoints(console):
    """The seven checkpoint values (ms of the day) that a run's console
    output, as bytes, shows in its report. Read loosely: where a name stands
    twice the last one counts, and the form of the lines is not checked.
    ValueError when a checkpoint is missing."""
    found = {name.decode(): int(value) for name, value in _REPORT_VALUE.findall(console)}
    missing = [name for name in CHECKPOINT_NAMES if name not in found]
    if missing:
        raise ValueError(f"no report line for {missing} in {console[-600:]!r}")
    return [found[name] for name in CHECKPOINT_NAMES]


def phase_ms(checkpoints):
    """Each phase's milliseconds, by name: a checkpoint minus the one before,
    as the report prints it in parentheses."""
    return {name: later - earlier
            for name, earlier, later in zip(PHASES, checkpoints, checkpoints[1:])}
