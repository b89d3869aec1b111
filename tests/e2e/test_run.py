"""A whole run: the prime list file and the console lines around it."""
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

import harness
import oracle
import pellarn_builds
import tools
from harness import ON_WINDOWS, ProgramTestCase
from oracle import CRLF
from pellarn_builds import MAX_LIMITS, PRIME_LISTS

# The small limits, each with the whole list it must give.
SMALL_LIMITS = [
    ((0, 1, 2, 3, 4), [2, 3]),
    ((5, 6), [2, 3, 5]),
    ((7, 8, 9, 10), [2, 3, 5, 7]),
    ((11, 12), [2, 3, 5, 7, 11]),
    ((13, 14, 15, 16), [2, 3, 5, 7, 11, 13]),
    ((17, 18), [2, 3, 5, 7, 11, 13, 17]),
    ((23, 24, 25, 26), [2, 3, 5, 7, 11, 13, 17, 19, 23]),
    ((37,), [2, 3, 5, 7, 11, 13, 17, 19, 23, 29, 31, 37]),
]

# Limits where the passes change hands: an even SieveBound (the tail scan
# starts above it), an odd composite one (9), a square limit (49, 121).
BOUNDARY_LIMITS = (27, 36, 49, 50, 64, 65, 81, 82, 100, 121, 1000)


def lines_of(primes):
    return b"".join(b"%d\r\n" % p for p in primes)


class PrimeFileTest(ProgramTestCase):
    def run_to_file(self, limit, build=1, name="primes.txt"):
        result = self.run_program([name, str(limit)], build=build)
        self.assertEqual(result.returncode, 0, result.stdout[-400:])
        return (self.dir / name).read_bytes()

    def test_small_limits_give_exactly_the_listed_lines(self):
        for limits, primes in SMALL_LIMITS:
            for limit in limits:
                with self.subTest(limit=limit):
                    self.assertEqual(self.run_to_file(limit), lines_of(primes))

    def test_limits_where_the_passes_meet_give_every_prime_once(self):
        for limit in BOUNDARY_LIMITS:
            with self.subTest(limit=limit):
                self.assertEqual(self.run_to_file(limit), oracle.prime_file_bytes(limit))

    def test_file_sizes_up_to_ten_million_match_the_table_and_an_independent_sieve(self):
        for limit in (100, 1_000, 10_000, 100_000, 1_000_000, 10_000_000):
            with self.subTest(limit=limit):
                content = self.run_to_file(limit)
                expected = PRIME_LISTS[limit]
                self.assertEqual(len(content), expected.size)
                self.assertEqual(content.count(b"\n"), expected.lines)
                self.assertEqual(content.rsplit(CRLF, 2)[-2], expected.last_line)
                self.assertEqual(content, oracle.prime_file_bytes(limit))

    def test_every_build_writes_the_same_file(self):
        expected = oracle.prime_file_bytes(1_000_000)
        for build in pellarn_builds.BUILDS:
            with self.subTest(build=build):
                written = self.run_to_file(1_000_000, build=build, name=f"p{build}.txt")
                self.assertEqual(written, expected)

    def test_an_existing_file_is_emptied_and_rewritten(self):
        (self.dir / "primes.txt").write_bytes(b"x" * 5000)
        self.assertEqual(self.run_to_file(10), lines_of([2, 3, 5, 7]))


@harness.slow
class DebugRunAtMaxLimitOfPellarn1Test(unittest.TestCase):
    """One run of pellarn-1 -d 100000000 serves several checks."""

    @classmethod
    def setUpClass(cls):
        cls._tmp = tempfile.TemporaryDirectory(prefix="pellarn-e2e-")
        cls.dir = Path(cls._tmp.name)
        cls.result = harness.run(["-d", str(MAX_LIMITS[1])], build=1, cwd=cls.dir)
        cls.facts = harness.file_facts(cls.dir / oracle.DEBUG_FILE_NAME)

    @classmethod
    def tearDownClass(cls):
        cls._tmp.cleanup()

    def test_max_limit_is_accepted_and_the_run_completes(self):
        self.assertEqual(self.result.returncode, 0)
        self.assertEqual(self.result.stderr, b"")

    def test_the_file_of_one_hundred_million_matches_the_table_and_an_independent_generator(self):
        expected = PRIME_LISTS[MAX_LIMITS[1]]
        self.assertEqual((self.facts.size, self.facts.lines, self.facts.last_line),
                         (expected.size, expected.lines, expected.last_line))
        self.assertTrue(self.facts.only_digit_lines)
        self.assertEqual(self.facts.sha256, oracle.prime_file_sha256(MAX_LIMITS[1]))

    def test_console_shows_listing_run_lines_and_the_line_count(self):
        checkpoints = oracle.report_checkpoints(self.result.stdout)
        expected = oracle.run_statements(1, MAX_LIMITS[1], checkpoints,
                                         line_count=PRIME_LISTS[MAX_LIMITS[1]].lines,
                                         before=oracle.selftest_statements())
        self.assertEqual(self.result.stdout, b"".join(expected))


@harness.slow
class RunAtMaxLimitTest(ProgramTestCase):
    """The larger builds at their MaxLimit: slow (tens of seconds each)."""

    def check_run(self, build, stdout):
        limit = MAX_LIMITS[build]
        checkpoints = oracle.report_checkpoints(stdout)
        self.assertEqual(stdout, b"".join(oracle.run_statements(build, limit, checkpoints)))
        facts = harness.file_facts(self.dir / "primes.txt")
        expected = PRIME_LISTS[limit]
        self.assertEqual((facts.size, facts.lines, facts.last_line),
                         (expected.size, expected.lines, expected.last_line))
        self.assertTrue(facts.only_digit_lines)

    def test_pellarn_5_and_10_accept_their_max_limit_and_write_every_prime(self):
        for build in (5, 10):
            with self.subTest(build=build):
                result = self.run_program(["primes.txt", str(MAX_LIMITS[build])], build=build)
                self.assertEqual(result.returncode, 0)
                self.check_run(build, result.stdout)

    def test_pellarn_15_at_max_limit_writes_every_prime_in_little_more_memory_than_the_bitmap(self):
        # ru_maxrss of the children of a fresh interpreter: the program's own
        # peak, since the high-water mark it inherits at exec is the wrapper's
        # (some 15 MB), not this test process's, and far below the bitmap.
        wrapper = ("import resource, subprocess, sys;"
                   "code = subprocess.run(sys.argv[2:]).returncode;"
                   "peak = resource.getrusage(resource.RUSAGE_CHILDREN).ru_maxrss;"
                   "open(sys.argv[1], 'w').write('%d %d' % (code, peak))")
        measured = self.dir.parent / (self.dir.name + ".rss")
        self.addCleanup(measured.unlink, missing_ok=True)
        completed = subprocess.run([sys.executable, "-c", wrapper, str(measured),
                                    *harness.command(15, ["primes.txt", str(MAX_LIMITS[15])])],
                                   cwd=self.dir, stdout=subprocess.PIPE, check=True, timeout=900)
        code, peak_kib = map(int, measured.read_text().split())
        self.assertEqual(code, 0)
        self.check_run(15, completed.stdout)
        if not ON_WINDOWS:  # under Wine the peak is the emulator's, not the program's
            bitmap = pellarn_builds.BITMAP_BYTES[15]
            self.assertGreaterEqual(peak_kib * 1024, bitmap)
            # Under qemu the emulator's own code and buffers count as well.
            if not harness.EMULATED:
                self.assertLessEqual(peak_kib * 1024, bitmap + 4 * 1024 * 1024)


class ConsoleLinesTest(ProgramTestCase):
    def expected_output(self, stdout, build, limit):
        checkpoints = oracle.report_checkpoints(stdout)
        return oracle.run_statements(build, limit, checkpoints)

    def test_console_lines_to_a_pipe(self):
        for build, limit in ((1, 1000), (1, 0), (5, 4294967296), (10, 2), (15, 100)):
            with self.subTest(build=build, limit=limit):
                result = self.run_program(["p.txt", str(limit)], build=build)
                self.assertEqual(result.returncode, 0)
                self.assertEqual(result.stderr, b"")
                shown = limit % 2**32
                expected = self.expected_output(result.stdout, build, shown)
                self.assertEqual(result.stdout, b"".join(expected))

    @tools.needs(tools.PSEUDO_TERMINAL)
    def test_console_lines_to_a_terminal(self):
        for build in pellarn_builds.BUILDS:
            with self.subTest(build=build):
                result = harness.run_on_terminal(["p.txt", "100"], build=build, cwd=self.dir)
                self.assertEqual(result.returncode, 0)
                expected = self.expected_output(result.stdout, build, 100)
                self.assertEqual(result.stdout, b"".join(expected))


@tools.needs(tools.PSEUDO_TERMINAL, tools.STRACE)
class PlatformWritesTest(ProgramTestCase):
    def traced(self, args, on_terminal):
        log = self.dir / "strace.log"
        wrapper = tools.strace_wrapper(log)
        if on_terminal:
            result = harness.run_on_terminal(args, cwd=self.dir, wrapper=wrapper)
        else:
            result = self.run_program(args, wrapper=wrapper)
        self.assertEqual(result.returncode, 0)
        return result, tools.traced_writes(log)

    def test_prime_file_gets_whole_blocks_of_128_bytes_and_one_shorter_last(self):
        for limit in (1000, 100_000, 2):
            with self.subTest(limit=limit):
                _, writes = self.traced(["primes.txt", str(limit)], on_terminal=False)
                path = str((self.dir / "primes.txt").resolve())
                written = [w.data for w in writes if w.target == path]
                expected = oracle.prime_file_bytes(limit)
                self.assertEqual([len(d) for d in written], oracle.block_sizes(len(expected)))
                self.assertEqual(b"".join(written), expected)

    def test_terminal_console_gets_one_write_per_statement(self):
        result, writes = self.traced(["primes.txt", "1000"], on_terminal=True)
        console = [w.data for w in writes if w.fd == 1]
        checkpoints = oracle.report_checkpoints(result.stdout)
        self.assertEqual(console, oracle.run_statements(1, 1000, checkpoints))

    def test_piped_console_gets_blocks_of_128_bytes(self):
        result, writes = self.traced(["primes.txt", "1000"], on_terminal=False)
        console = [w.data for w in writes if w.fd == 1]
        self.assertEqual([len(d) for d in console], oracle.block_sizes(len(result.stdout)))
        self.assertEqual(b"".join(console), result.stdout)


if __name__ == "__main__":
    unittest.main()
