"""The builds and their run report, as the scripts around the programs read
them: the benchmark (bench/run.py), its chart (bench/chart.py) and the
end-to-end tests (tests/e2e/).

The builds come from the programs' own table, `Builds[]` in
src/build/build.hpp, read when this module is imported: each row is a brace
initializer of `struct Build`, its values given in the order of the struct's
members or by designator (`.maxLimit = ...`). The values read are the
program's name pellarn-N, maxLimit, bitmapBytes and subtitle; the numbers are
integer literals (digit separators and suffixes allowed), the strings narrow
literals (adjacent ones joined) of ASCII and escapes.

A script that runs directly puts this directory on sys.path before it
imports the module: tests/e2e/run_module.py for the tests, bench/run.py and
bench/chart.py for the benchmark.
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


# The members of a row this module needs, by their names in struct Build.
_NEEDED = {"program": bytes, "maxLimit": int, "bitmapBytes": int, "subtitle": bytes}

_TOKEN = re.compile(r'"(?:[^"\\\n]|\\.)*"|//[^\n]*|/\*.*?\*/', re.S)
_STRING = re.compile(r'"((?:[^"\\\n]|\\.)*)"')
_ESCAPES = {"n": 10, "t": 9, "r": 13, "0": 0, "\\": 92, '"': 34, "'": 39, "?": 63, "a": 7, "b": 8, "f": 12, "v": 11}


def _without_comments(text):
    return _TOKEN.sub(lambda m: m.group() if m.group().startswith('"') else " ", text)


def _literal_bytes(body):
    """The bytes of the inside of one narrow string literal."""
    out = bytearray()
    at = 0
    while at < len(body):
        char = body[at]
        if char != "\\":
            if not char.isascii():
                raise ValueError(f"a letter other than ASCII written as is in \"{body}\": "
                                 "its bytes would depend on the compiler")
            out += char.encode("ascii")
            at += 1
            continue
        escape = re.match(r"\\(x[0-9A-Fa-f]+|[0-7]{1,3}|.)", body[at:])
        code = escape.group(1)
        if code[0] == "x":
            value = int(code[1:], 16)
        elif code[0] in "01234567":
            value = int(code, 8)
        elif code in _ESCAPES:
            value = _ESCAPES[code]
        else:
            raise ValueError(f"unknown escape \\{code} in \"{body}\"")
        if value > 0xFF:
            raise ValueError(f"escape \\{code} in \"{body}\" is not one byte")
        out.append(value)
        at += escape.end()
    return bytes(out)


def _value(text):
    """A row's value: bytes for string literals (adjacent ones joined), int
    for an integer literal."""
    text = text.strip()
    if text.startswith('"'):
        if _STRING.sub("", text).strip():
            raise ValueError(f"a value other than string literals: {text}")
        return b"".join(_literal_bytes(body) for body in _STRING.findall(text))
    number = re.fullmatch(r"(0[xX][0-9A-Fa-f']+|[0-9][0-9']*)[uUlLzZ]*", text)
    if number is None:
        raise ValueError(f"a value that is neither an integer nor a string literal: {text}")
    return int(number.group(1).replace("'", ""), 0)


def _split_top_level(text):
    """The parts of text between commas that stand outside braces and strings."""
    parts, depth, start = [], 0, 0
    for match in re.finditer(r'"(?:[^"\\\n]|\\.)*"|[{},]', text):
        symbol = match.group()
        if symbol == "{":
            depth += 1
        elif symbol == "}":
            depth -= 1
        elif symbol == "," and depth == 0:
            parts.append(text[start:match.start()])
            start = match.end()
    parts.append(text[start:])
    return [part for part in (p.strip() for p in parts) if part]


def _braced(text, open_at):
    """The text inside the braces that open at open_at."""
    depth = 0
    for match in re.finditer(r'"(?:[^"\\\n]|\\.)*"|[{}]', text[open_at:]):
        if match.group() == "{":
            depth += 1
        elif match.group() == "}":
            depth -= 1
            if depth == 0:
                return text[open_at + 1:open_at + match.start()]
    raise ValueError("a brace that is never closed")


def _members(text):
    """The data members of struct Build, in order."""
    found = re.search(r"\bstruct\s+Build\s*\{", text)
    if found is None:
        raise ValueError("no `struct Build {...}`")
    names = []
    for declaration in _braced(text, found.end() - 1).split(";"):
        declaration = re.split(r"[={]", declaration, maxsplit=1)[0].strip()
        words = re.findall(r"\w+", declaration)
        if words and "(" not in declaration and words[0] not in ("static", "using", "friend"):
            names.append(words[-1])
    return names


def read_builds(header_text):
    """The rows of `Builds[]` in the text of build.hpp, in order. ValueError,
    naming what it could not read, for a table of another form."""
    text = _without_comments(header_text)
    members = _members(text)
    missing = [name for name in _NEEDED if name not in members]
    if missing:
        raise ValueError(f"struct Build has no member {', '.join(missing)} (it has {', '.join(members)})")
    table = re.search(r"\bBuilds\s*\[\s*\w*\s*\]\s*=\s*\{", text)
    if table is None:
        raise ValueError("no `Builds[] = {...}` table")
    rows = []
    for row_text in _split_top_level(_braced(text, table.end() - 1)):
        if not (row_text.startswith("{") and row_text.endswith("}")):
            raise ValueError(f"a row that is not a brace initializer: {row_text}")
        fields, position = {}, 0
        for item in _split_top_level(row_text[1:-1]):
            designated = re.fullmatch(r"\.(\w+)\s*=\s*(.*)", item, re.S)
            if designated:
                name, item = designated.groups()
            else:
                if position >= len(members):
                    raise ValueError(f"more values than struct Build has members: {row_text}")
                name = members[position]
                position += 1
            fields[name] = _value(item)
        for name, kind in _NEEDED.items():
            if not isinstance(fields.get(name), kind):
                raise ValueError(f"no {'string' if kind is bytes else 'number'} for {name} in {row_text}")
        program = fields["program"].decode("ascii")
        number = re.fullmatch(r"pellarn-([1-9][0-9]*)", program)
        if number is None:
            raise ValueError(f"a program not named pellarn-N: {program}")
        rows.append(Build(int(number.group(1)), program, fields["maxLimit"], fields["bitmapBytes"], fields["subtitle"]))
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

# The report's seven checkpoints, in order. A phase is named by the
# checkpoint that ends it, so the six phases are the names after the first.
CHECKPOINT_NAMES = ("StartOfProg", "EndOfMalloc", "EndOfInit", "EndOf3", "EndOfSearch", "EndOfSave", "EndOfProg")
PHASES = CHECKPOINT_NAMES[1:]

_REPORT_VALUE = re.compile(rb"^(%s) *= *(-?\d+) ms" % b"|".join(n.encode() for n in CHECKPOINT_NAMES), re.M)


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
    return {name: later - earlier for name, earlier, later in zip(PHASES, checkpoints, checkpoints[1:])}
