"""The debug-mode mask dump and bit-operation self-test."""
import os
import unittest

import harness
import oracle
import pellarn_builds
import tools
from harness import ProgramTestCase
from oracle import CRLF
from pellarn_builds import MAX_LIMITS, PRIME_LISTS

LISTING_STATEMENTS = oracle.selftest_statements()
LISTING = b"".join(LISTING_STATEMENTS)


class ListingTest(ProgramTestCase):
    def assertDebugRun(self, result, build, limit, before=()):
        self.assertEqual(result.returncode, 0, result.stdout[-400:])
        checkpoints = oracle.report_checkpoints(result.stdout)
        lines = len(oracle.prime_lines(limit))
        expected = oracle.run_statements(build, limit, checkpoints, line_count=lines,
                                         before=[*before, *LISTING_STATEMENTS])
        self.assertEqual(result.stdout, b"".join(expected))
        self.assertEqual(sorted(p.name for p in self.dir.iterdir()), [oracle.DEBUG_FILE_NAME])
        self.assertEqual((self.dir / oracle.DEBUG_FILE_NAME).read_bytes(),
                         oracle.prime_file_bytes(limit))

    def test_listing_is_byte_for_byte_the_same_in_every_build_for_both_switches(self):
        self.assertEqual((len(LISTING), LISTING.count(CRLF)), (6732, 134))
        for build in pellarn_builds.BUILDS:
            for switch in ("-d", "-D"):
                with self.subTest(build=build, switch=switch):
                    self.assertDebugRun(self.run_program([switch, "100"], build=build), build, 100)

    def test_switch_typed_at_the_prompt_selects_debug_mode(self):
        for answer in (b"-d", b"-D"):
            with self.subTest(answer=answer):
                result = self.run_program([], stdin=answer + CRLF + b"30" + CRLF)
                self.assertDebugRun(result, 1, 30, before=oracle.prompt_statements())

    def test_limit_above_max_limit_prints_only_the_refusal_line(self):
        kept = self.dir / oracle.DEBUG_FILE_NAME
        kept.write_bytes(b"kept\r\n")
        os.utime(kept, (1_000_000_000, 1_000_000_000))
        for build in pellarn_builds.BUILDS:
            for switch in ("-d", "-D"):
                with self.subTest(build=build, switch=switch):
                    result = self.run_program([switch, str(MAX_LIMITS[build] + 1)], build=build)
                    self.assertEqual(result.returncode, 1)
                    self.assertEqual(result.stdout, oracle.REFUSAL + CRLF)
                    self.assertEqual(kept.read_bytes(), b"kept\r\n")
                    self.assertEqual(kept.stat().st_mtime, 1_000_000_000)


@tools.needs(tools.PSEUDO_TERMINAL, tools.STRACE)
class ListingWritesTest(ProgramTestCase):
    def test_terminal_gets_one_write_per_statement_of_the_listing(self):
        log = self.dir.parent / (self.dir.name + ".strace")
        self.addCleanup(log.unlink, missing_ok=True)
        result = harness.run_on_terminal(["-d", "100"], cwd=self.dir,
                                         wrapper=tools.strace_wrapper(log))
        self.assertEqual(result.returncode, 0)
        console = [w.data for w in tools.traced_writes(log) if w.fd == 1]
        expected = oracle.run_statements(1, 100, oracle.report_checkpoints(result.stdout),
                                         line_count=PRIME_LISTS[100].lines,
                                         before=LISTING_STATEMENTS)
        self.assertEqual(console, expected)

    def test_pipe_gets_the_listing_in_blocks_of_128_bytes(self):
        log = self.dir.parent / (self.dir.name + ".strace")
        self.addCleanup(log.unlink, missing_ok=True)
        result = self.run_program(["-d", "100"], wrapper=tools.strace_wrapper(log))
        self.assertEqual(result.returncode, 0)
        console = [w.data for w in tools.traced_writes(log) if w.fd == 1]
        self.assertEqual([len(d) for d in console], oracle.block_sizes(len(result.stdout)))
        self.assertEqual(b"".join(console), result.stdout)
        self.assertTrue(result.stdout.startswith(LISTING))


if __name__ == "__main__":
    unittest.main()
