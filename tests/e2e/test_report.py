"""The checkpoint clock and the run report, seen from outside."""
import datetime
import os
import subprocess
import time
import unittest
from pathlib import Path

import fault_matrix
import harness
import oracle
import tools
from harness import ON_WINDOWS, ProgramTestCase
from pellarn_builds import PRIME_LISTS

DAY_MS = 86_400_000

# A POSIX program reads the clock faketime sets; a Windows one under Wine does not.
FAKE_CLOCK = (tools.not_on_windows("faketime works on POSIX programs only"), tools.FAKETIME)


class CheckpointClockTest(ProgramTestCase):
    # Wine alone takes seconds to start a program.
    START_SLACK_MS = 5000 if ON_WINDOWS else 1000

    def run_between_clock_readings(self, args, **kw):
        before = oracle.local_ms_of_day()
        result = self.run_program(args, **kw)
        after = oracle.local_ms_of_day()
        if after < before:
            self.skipTest("local midnight passed during the run")
        self.assertEqual(result.returncode, 0)
        return before, result, after

    def test_checkpoints_are_local_times_of_day_taken_in_order_during_the_run(self):
        before, result, after = self.run_between_clock_readings(["p.txt", "1000000"])
        checkpoints = oracle.report_checkpoints(result.stdout)
        # Start, end and elapsed lines agree with the report.
        self.assertEqual(result.stdout, b"".join(oracle.run_statements(1, 1_000_000, checkpoints)))
        self.assertEqual(checkpoints, sorted(checkpoints))
        self.assertGreaterEqual(checkpoints[0], before)
        self.assertLessEqual(checkpoints[0] - before, self.START_SLACK_MS)
        self.assertLessEqual(checkpoints[-1], after)

    @tools.needs(tools.not_on_windows("Wine takes its time zone from its own settings"))
    def test_the_time_zone_of_the_environment_applies(self):
        # Half an hour east and five hours west of UTC, without daylight saving.
        for zone, offset_ms in (("XST-5:30", 19_800_000), ("YST+5", -18_000_000)):
            with self.subTest(zone=zone):
                utc_before = int(time.time() * 1000)
                result = self.run_program(["p.txt", "10"], env={**os.environ, "TZ": zone})
                utc_after = int(time.time() * 1000)
                self.assertEqual(result.returncode, 0)
                start = oracle.report_checkpoints(result.stdout)[0]
                elapsed_since = (start - (utc_before + offset_ms)) % DAY_MS
                self.assertLessEqual(elapsed_since, utc_after - utc_before)

    @tools.needs(tools.PSEUDO_TERMINAL)
    def test_time_spent_at_the_prompts_lies_between_end_of_malloc_and_end_of_init(self):
        with harness.Terminal([], cwd=self.dir, stdin_on_terminal=True) as term:
            term.read_until(oracle.FILE_NAME_PROMPT, timeout=20)
            prompt_seen = oracle.local_ms_of_day()
            time.sleep(0.5)
            answered = oracle.local_ms_of_day()
            term.send(b"p.txt\r\n1000\r\n")
            result = term.finish()
        if answered < prompt_seen:
            self.skipTest("local midnight passed during the run")
        checkpoints = oracle.report_checkpoints(result.stdout)
        self.assertEqual(result.stdout, b"".join(oracle.run_statements(
            1, 1000, checkpoints, before=oracle.prompt_statements())))
        start, malloc, init = checkpoints[:3]
        self.assertLessEqual(malloc, prompt_seen)
        self.assertGreaterEqual(init, answered)
        # Only the interval holding Setup grows with the wait.
        self.assertGreaterEqual(init - malloc, answered - prompt_seen)

    @tools.needs(*FAKE_CLOCK)
    def test_a_run_across_local_midnight_shows_negative_elapsed_seconds(self):
        # The fake clock starts five seconds before midnight, room for a slow
        # start on a loaded or emulated host, and runs at real speed; the run
        # waits at its prompts until midnight has passed.
        wrapper = [tools.FAKETIME.path, "-f", "@2026-12-11 23:59:55"]
        env = {**os.environ, "TZ": "UTC0"}
        proc = subprocess.Popen([*wrapper, *harness.command(1, [])], cwd=self.dir, env=env,
                                stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                stderr=subprocess.PIPE)
        time.sleep(6)
        stdout, stderr = proc.communicate(b"p.txt\r\n1000\r\n", timeout=120)
        self.assertEqual(proc.returncode, 0, stdout[-400:])
        checkpoints = oracle.report_checkpoints(stdout)
        start, end = checkpoints[0], checkpoints[-1]
        self.assertGreaterEqual(start, DAY_MS - 5000)
        self.assertLess(end, 60_000)
        expected = oracle.run_statements(1, 1000, checkpoints, before=oracle.prompt_statements())
        self.assertEqual(stdout, b"".join(expected))
        self.assertLess(end - start, -86_300_000)
        differences = [b - a for a, b in zip(checkpoints, checkpoints[1:])]
        self.assertLess(differences[1], 0)  # EndOfInit: the first stamp after midnight
        self.assertTrue(all(d >= 0 for i, d in enumerate(differences) if i != 1), differences)


def seconds_until(year):
    """Seconds from now to 1 July of a year, beyond 9999 as well (the calendar
    repeats every 400 years, 146,097 days)."""
    cycles = max(0, (year - 2000) // 400)
    first_of_july = datetime.datetime(year - 400 * cycles, 7, 1, tzinfo=datetime.timezone.utc)
    return int(first_of_july.timestamp() - time.time()) + cycles * 146_097 * 86_400


@tools.needs(*FAKE_CLOCK)
class FakeClockTest(fault_matrix.FaultCase):
    """A clock set far from today, or into a leap second."""

    RIGHT_UTC = Path("/usr/share/zoneinfo/right/UTC")

    def run_at(self, clock, limit=1000, zone=None):
        env = os.environ if zone is None else {**os.environ, "TZ": zone}
        return fault_matrix.run_with(self, ["primes.txt", str(limit)],
                                     wrapper=[tools.FAKETIME.path, "-f", clock], env=env)

    def test_a_clock_in_the_year_67599_ends_with_the_conversion_failure(self):
        outcome = self.run_at(f"+{seconds_until(67599)}")
        self.assert_ends_with_report(outcome, "日付に変換できない値が渡されました", class_name="EConvertError")
        fault_matrix.nothing_created(self, outcome)

    def test_a_clock_in_the_year_1800_gives_times_of_day_from_0(self):
        # Stopped at 06:00 on 1 January 1800, a day number far below zero.
        outcome = self.run_at("@1800-01-01 06:00:00 x0", zone="UTC")
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""), outcome.console[-300:])
        self.assertEqual(outcome.console,
                         b"".join(oracle.run_statements(1, 1000, [21_600_000] * 7)))

    def test_a_run_in_a_leap_second_reads_it_as_the_second_before(self):
        if not self.RIGHT_UTC.exists():
            self.skipTest("tzdata's right/ zones are not installed")
        # The clock starts at the leap second and runs at a tenth of real
        # speed, so that the whole run stays inside it.
        limit = 10_000_000
        outcome = self.run_at("@2016-12-31 23:59:60 x0.1", limit, zone="right/UTC")
        self.assertEqual((outcome.returncode, outcome.stderr), (0, b""), outcome.console[-300:])
        checkpoints = oracle.report_checkpoints(outcome.console)
        self.assertEqual(outcome.console, b"".join(oracle.run_statements(1, limit, checkpoints)))
        # 23:59:59 with the milliseconds of the leap second, in order.
        self.assertEqual(checkpoints, sorted(checkpoints))
        self.assertGreaterEqual(checkpoints[0], 86_399_000)
        self.assertLess(checkpoints[0], checkpoints[-1])
        self.assertLessEqual(checkpoints[-1], 86_399_999)
        self.assertEqual(harness.file_facts(self.cwd / "primes.txt").sha256,
                         oracle.prime_file_sha256(limit))


class LineCountTest(ProgramTestCase):
    def test_debug_mode_reports_the_lines_of_the_file_it_wrote(self):
        # Below 5 the list is 2 and 3.
        cases = [(0, 2), *((limit, PRIME_LISTS[limit].lines) for limit in (100, 1000, 100_000))]
        for limit, lines in cases:
            with self.subTest(limit=limit):
                result = self.run_program(["-d", str(limit)])
                self.assertEqual(result.returncode, 0)
                checkpoints = oracle.report_checkpoints(result.stdout)
                expected = oracle.run_statements(1, limit, checkpoints, line_count=lines,
                                                 before=oracle.selftest_statements())
                self.assertEqual(result.stdout, b"".join(expected))
                written = (self.dir / oracle.DEBUG_FILE_NAME).read_bytes()
                self.assertEqual(written, oracle.prime_file_bytes(limit))


if __name__ == "__main__":
    unittest.main()
