"""What the programs must show and write, built from the rules of their
texts, so that a test can compare a run's whole output byte for byte: the
console lines, the failure report, the debug listing and the prime lists.
The times of day are the only values a test cannot know in advance: it
reads them from the report and rebuilds every line around them.
"""
import hashlib
import re
import subprocess
import time

import pellarn_builds
from harness import exe_name
from tools import PRIMESIEVE


def sjis(text):
    return text.encode("cp932")


def prime_file_bytes(limit):
    """The expected prime list, from a sieve of our own in Python."""
    if limit < 5:
        primes = [2, 3]
    else:
        sieve = bytearray([1]) * (limit + 1)
        sieve[0:2] = b"\x00\x00"
        for i in range(2, int(limit ** 0.5) + 1):
            if sieve[i]:
                sieve[i * i::i] = bytes(len(range(i * i, limit + 1, i)))
        primes = [i for i in range(limit + 1) if sieve[i]]
    return b"".join(b"%d\r\n" % p for p in primes)


TITLE = sjis("ザンテロ・バージョン５")
USAGE = b"usage: <Exec-filename> [OutPutFileName] LimitCount"
FILE_NAME_PROMPT = sjis("出力ファイル名を入れてください：")
LIMIT_PROMPT = sjis("限界値を入れてください：")
REFUSAL = sjis("素数上限値が大きすぎるので中止します !")
START = sjis("  開始 ")
END = sjis("  終了 ")
ELAPSED_BEFORE = sjis("実行時間は")
ELAPSED_AFTER = sjis(" 秒でした。")
DEBUG_FILE_NAME = "$sosuu$.txt"
CRLF = b"\r\n"


def fixed_seconds(ms):
    """A whole number of milliseconds as seconds: 3 decimals, right-aligned in 10."""
    sign = "-" if ms < 0 else ""
    whole, frac = divmod(abs(ms), 1000)
    return f"{sign}{whole}.{frac:03d}".rjust(10).encode()


def banner(build, limit):
    return TITLE + pellarn_builds.SUBTITLES[build] + b"(%d)" % limit + CRLF


def prompt_statements():
    """What a run without arguments writes before it has read both answers."""
    return [TITLE + CRLF, USAGE + CRLF, FILE_NAME_PROMPT, LIMIT_PROMPT]


def report_statements(checkpoints, line_count=None):
    statements = []
    if line_count is not None:
        statements.append(b"Line Count   = %d lines\r\n" % line_count)
    statements.append(CRLF)
    statements.append(b"StartOfProg  = %d ms\r\n" % checkpoints[0])
    for slot in range(1, 7):
        label = pellarn_builds.CHECKPOINT_NAMES[slot].ljust(13).encode() + b"= "
        statements.append(label + b"%d ms" % checkpoints[slot])
        statements.append(b"   (%d ms)\r\n" % (checkpoints[slot] - checkpoints[slot - 1]))
    return statements


def run_statements(build, limit, checkpoints, line_count=None, before=(), primes_on_console=()):
    """The console statements of a complete run, in order; joined, its whole output."""
    start, end = checkpoints[0], checkpoints[6]
    return [
        *before,
        banner(build, limit),
        START + b"%d" % start + CRLF,
        *primes_on_console,
        END + b"%d" % end + CRLF,
        ELAPSED_BEFORE,
        fixed_seconds(end - start),
        ELAPSED_AFTER + CRLF,
        CRLF,
        *report_statements(checkpoints, line_count),
    ]


def report_pattern(message=None, build=1, class_name="EInOutError"):
    """The two lines of the failure report as a pattern: the first ends with
    LF alone, the second with CR LF. Its groups: exe (the program's file
    name), offset and message (with its final "."). A message given (without
    the ".") matches that one alone; a build of None, any program's name."""
    exe_pattern = rb".+" if build is None else re.escape(sjis(exe_name(build)))
    message_pattern = rb".*" if message is None else re.escape(sjis(message) + b".")
    return (re.escape(sjis(f"{class_name}がモジュール ")) + rb"(?P<exe>" + exe_pattern + rb")"
            + re.escape(sjis(" の ")) + rb"(?P<offset>[0-9A-F]{8})" + re.escape(sjis(" で発生しました。"))
            + rb"\n(?P<message>" + message_pattern + rb")\r\n")


def report_checkpoints(stdout):
    """The seven checkpoint values as the report shows them (loosely read: the
    exact form is checked by comparing with run_statements)."""
    try:
        return pellarn_builds.report_checkpoints(stdout)
    except ValueError as missing:
        raise AssertionError(str(missing)) from None


def prime_lines(limit):
    """The expected prime list, one entry per line (one statement each)."""
    return prime_file_bytes(limit).splitlines(keepends=True)


def selftest_statements():
    """The debug listing, one entry per statement (every digit, separator and
    line end is one), written out from the listing's description: positions
    count from 0 at the left and position p shows bit p."""
    def digits(text):
        return [c.encode() for c in text]

    def one_at(i):
        return "0" * i + "1" + "0" * (31 - i)

    def zero_at(i):
        return "1" * i + "0" + "1" * (31 - i)

    statements = []
    for heading in ("Dm[i],Dmx[i] " + "-" * 22, "-Clr/Set test " + "-" * 25):
        statements.append(heading.encode() + CRLF)
        for i in range(32):
            statements += digits(zero_at(i)) + [b"  "] + digits(one_at(i)) + [CRLF]
    statements.append(b"-Clr test" + b"-" * 30 + CRLF)
    for i in range(32):
        statements += digits("0" * (i + 1) + "1" * (31 - i)) + [CRLF]
    statements.append(b"-Set test" + b"-" * 30 + CRLF)
    for i in range(32):
        statements += digits("0" * (31 - i) + "1" * (i + 1)) + [CRLF]
    statements.append(b"-" * 40 + CRLF)
    statements.append(CRLF)
    return statements


def local_ms_of_day(seconds=None):
    """The local time of day in whole milliseconds, as the program reads it."""
    if seconds is None:
        seconds = time.time()
    local = time.localtime(seconds)
    seconds_of_day = (local.tm_hour * 60 + local.tm_min) * 60 + local.tm_sec
    return seconds_of_day * 1000 + int(seconds % 1 * 1000)


def block_sizes(total):
    """The write sizes of `total` bytes that go out in blocks of 128 and a shorter rest."""
    return [128] * (total // 128) + ([total % 128] if total % 128 else [])


def prime_file_sha256(limit):
    """SHA-256 of the expected prime list: from primesieve where it works
    (a peer that shares no code with us), else from our own sieve."""
    digest = hashlib.sha256()
    if PRIMESIEVE.path is None or limit < 3:
        digest.update(prime_file_bytes(limit))
        return digest.hexdigest()
    with subprocess.Popen([PRIMESIEVE.path, str(limit), "-p"], stdout=subprocess.PIPE) as peer:
        while chunk := peer.stdout.read(1 << 20):
            digest.update(chunk.replace(b"\n", b"\r\n"))
    if peer.returncode != 0:
        raise AssertionError(f"primesieve failed with {peer.returncode}")
    return digest.hexdigest()


# What stands on the console before the report, as patterns.
def nothing():
    return b""


def first_prompt():
    return re.escape(TITLE + CRLF + USAGE + CRLF + FILE_NAME_PROMPT)


def both_prompts():
    return first_prompt() + re.escape(LIMIT_PROMPT)


def start_lines(build, limit):
    return re.escape(banner(build, limit) + START) + rb"\d{1,8}" + re.escape(CRLF)


def end_lines():
    """The end line, the elapsed line and the empty line of a finished run."""
    return (re.escape(END) + rb"\d{1,8}" + re.escape(CRLF + ELAPSED_BEFORE)
            + rb"[ 0-9.\-]{10}" + re.escape(ELAPSED_AFTER + CRLF + CRLF))


def listing():
    return re.escape(b"".join(selftest_statements()))
