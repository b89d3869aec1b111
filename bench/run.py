#!/usr/bin/env python3
"""The benchmark's measurement: the programs beside a plain program of the same shape.

    python3 bench/run.py                      # about ten minutes, into build/bench/results/
    python3 bench/run.py --quick              # about a minute at small limits,
                                              # into build/bench/quick/
    python3 bench/run.py --out bench/results  # new committed figures

It builds the programs and the helpers of bench/ in build/bench (Release),
checks that the plain program writes the same file as the programs, then,
for pellarn-1 at 100,000,000 and pellarn-15 at 1,500,000,000, runs in
rounds, each round every line once:

  - the program, writing its prime list to a file in build/bench/scratch;
  - the plain program of the same shape (pellarn_bench_plain_run): the same
    steps as plain loops, the same file; it prints the time of each step;
  - the write floor: the same number of bytes to a file in the same
    directory, in 128-byte writes (pellarn_bench_write_floor);
  - with --baseline DIR, the program of another build directory;
  - where installed, primesieve N -p > file and primes 2 N+1 > file
    (Debian: apt-get install primesieve bsdgames; primes is in /usr/games).

Then it runs every build at every limit it accepts among 1,000,000,
10,000,000, 100,000,000 and the builds' largest limits, for the chart of the
phases. Each run's wall time is taken around the process, its peak resident
memory from wait4; the program's phases are the checkpoint differences of its
own report. Every run goes into runs.csv and the machine's conditions into
conditions.json, both in the output directory; bench/report.py makes the
tables and the chart of them (see bench/README.md).
"""
import argparse
import csv
import datetime
import hashlib
import json
import os
import platform as host
import re
import shutil
import subprocess
import sys
from dataclasses import dataclass
from pathlib import Path

from builds_table import builds

ROOT = Path(__file__).resolve().parents[1]
BUILD_DIR = ROOT / "build" / "bench"


@dataclass(frozen=True)
class Plan:
    cases: tuple  # (build, limit) pairs, measured in rounds against the plain program
    rounds: int
    phase_limits: tuple  # every build at each of these it accepts, for the chart
    phase_runs: int
    out: Path


FULL = Plan(cases=((1, 100_000_000), (15, 1_500_000_000)), rounds=7,
            phase_limits=(1_000_000, 10_000_000, 100_000_000, *builds.MAX_LIMITS.values()),
            phase_runs=3, out=BUILD_DIR / "results")
QUICK = Plan(cases=((1, 10_000_000), (15, 100_000_000)), rounds=2, phase_limits=(1_000_000,),
             phase_runs=1, out=BUILD_DIR / "quick")
# Limits at which the plain program must write the programs' file byte for byte.
CHECK_LIMITS = (0, 17, 1000, 1_000_000)
RUNS_COLUMNS = ("tool", "build", "limit", "run", "wall_s", "maxrss", *builds.PHASES)

MEASURE_LINE = re.compile(rb"^measure wall_s=([\d.]+) maxrss_kb=(\d+) exit=(-?\d+)$", re.M)
PLAIN_LINE = re.compile(rb"^plain_ms (.*)$", re.M)


def find_tool(name):
    found = shutil.which(name)
    if found is None and Path("/usr/games", name).exists():
        found = str(Path("/usr/games", name))
    return found


class Bench:
    def __init__(self, baseline):
        self.scratch = BUILD_DIR / "scratch"
        self.baseline = baseline
        self.records = []  # one dict per run, the columns of runs.csv
        self.first_digests = {}  # (build, limit): SHA-256 of the first list written

    # -- running one process ----------------------------------------------

    def timed(self, argv, stdout_file=None):
        """Runs argv to its end under the launcher; returns (wall seconds,
        peak resident bytes, standard output)."""
        os.sync()  # the previous run's dirty pages are not this run's work
        launcher = [str(BUILD_DIR / "pellarn_bench_measure")]
        if stdout_file:
            launcher += ["--stdout", str(stdout_file)]
        done = subprocess.run(launcher + argv, stdin=subprocess.DEVNULL, capture_output=True,
                              cwd=self.scratch, check=True)
        measured = MEASURE_LINE.findall(done.stderr)
        if not measured:
            raise RuntimeError(f"{argv}: no measurement in {done.stderr[-500:]!r}")
        wall, rss_kb, code = measured[-1]
        if int(code) != 0:
            raise RuntimeError(f"{argv} ended with {int(code)}: {done.stderr[-500:]!r}")
        return float(wall), int(rss_kb) * 1024, done.stdout

    def output_file(self, tag):
        path = self.scratch / f"{tag}.txt"
        path.unlink(missing_ok=True)
        return path

    def check_output(self, path, tool, build, limit, run):
        """Every list has the size of the table; in the first round the
        program's and the plain program's are the same bytes."""
        size, expected = path.stat().st_size, builds.PRIME_LISTS[limit].size
        if size != expected:
            raise RuntimeError(f"{tool} at {limit} wrote {size} bytes, not {expected}")
        if run == 0 and tool in ("program", "plain"):
            with open(path, "rb") as file:
                digest = hashlib.file_digest(file, "sha256").hexdigest()
            if self.first_digests.setdefault((build, limit), digest) != digest:
                raise RuntimeError(f"the plain program's list differs from pellarn-{build}'s "
                                   f"at {limit}")

    def record(self, **fields):
        self.records.append(fields)
        print("  " + " ".join(f"{k}={v}" for k, v in fields.items()), flush=True)

    # -- the lines of a round ------------------------------------------------

    def program_argv(self, build, limit, name, directory=BUILD_DIR):
        return [str(directory / f"pellarn-{build}"), name, str(limit)]

    def plain_argv(self, build, limit, name):
        return [str(BUILD_DIR / "pellarn_bench_plain_run"), name, str(limit),
                str(builds.BITMAP_BYTES[build])]

    def run_program(self, build, limit, run, tool="program", directory=BUILD_DIR):
        path = self.output_file(tool)
        wall, rss, console = self.timed(self.program_argv(build, limit, path.name, directory))
        self.check_output(path, tool, build, limit, run)
        path.unlink()
        phases = builds.phase_ms(builds.report_checkpoints(console))
        self.record(tool=tool, build=build, limit=limit, run=run, wall_s=round(wall, 3),
                    maxrss=rss, **phases)

    def run_plain(self, build, limit, run):
        path = self.output_file("plain")
        wall, rss, out = self.timed(self.plain_argv(build, limit, path.name))
        self.check_output(path, "plain", build, limit, run)
        path.unlink()
        steps = dict(item.split("=") for item in PLAIN_LINE.search(out).group(1).decode().split())
        self.record(tool="plain", build=build, limit=limit, run=run, wall_s=round(wall, 3),
                    maxrss=rss, **{name: float(steps[name]) for name in builds.PHASES})

    def run_write_floor(self, build, limit, run):
        path = self.output_file("floor")
        wall, rss, _ = self.timed([str(BUILD_DIR / "pellarn_bench_write_floor"), path.name,
                                   str(builds.PRIME_LISTS[limit].size)])
        path.unlink()
        self.record(tool="write_floor", build=build, limit=limit, run=run, wall_s=round(wall, 3),
                    maxrss=rss)

    def run_peer(self, name, argv, build, limit, run):
        path = self.output_file(name)
        wall, rss, _ = self.timed(argv, stdout_file=path)
        path.unlink()
        self.record(tool=name, build=build, limit=limit, run=run, wall_s=round(wall, 3),
                    maxrss=rss)

    # -- the benchmark -------------------------------------------------------

    def check_plain_program(self, numbers):
        """The plain program must write exactly the programs' file, or the
        comparison compares different work."""
        for build in numbers:
            for limit in CHECK_LIMITS:
                program = self.output_file("check-program")
                plain = self.output_file("check-plain")
                self.timed(self.program_argv(build, limit, program.name))
                self.timed(self.plain_argv(build, limit, plain.name))
                same = program.read_bytes() == plain.read_bytes()
                program.unlink()
                plain.unlink()
                if not same:
                    raise RuntimeError(f"the plain program's file differs from pellarn-{build}'s "
                                       f"at {limit}")
        print("the plain program writes the programs' file at limits "
              f"{', '.join(map(str, CHECK_LIMITS))}", flush=True)

    def main_cases(self, cases, rounds):
        peers = {name: find_tool(name) for name in ("primesieve", "primes")}
        for build, limit in cases:
            print(f"pellarn-{build} at {limit:,}: {rounds} rounds", flush=True)
            lines = [lambda run: self.run_program(build, limit, run),
                     lambda run: self.run_plain(build, limit, run),
                     lambda run: self.run_write_floor(build, limit, run)]
            if self.baseline:
                lines.append(lambda run: self.run_program(build, limit, run, tool="baseline",
                                                          directory=self.baseline))
            if peers["primesieve"]:
                lines.append(lambda run: self.run_peer(
                    "primesieve", [peers["primesieve"], str(limit), "-p"], build, limit, run))
            if peers["primes"]:
                lines.append(lambda run: self.run_peer(
                    "primes", [peers["primes"], "2", str(limit + 1)], build, limit, run))
            for run in range(rounds):
                # One round runs every line once, so that each figure sees the
                # same conditions as the ones it is compared with; every other
                # round in the reverse order, so that no line always follows
                # the same one.
                for line in lines if run % 2 == 0 else reversed(lines):
                    line(run)

    def phase_cases(self, limits, runs):
        done = {(r["build"], r["limit"]) for r in self.records if r["tool"] == "program"}
        for limit in sorted(set(limits)):
            for build, max_limit in builds.MAX_LIMITS.items():
                if limit > max_limit or (build, limit) in done:
                    continue
                print(f"phases of pellarn-{build} at {limit:,}: {runs} runs", flush=True)
                for run in range(runs):
                    self.run_program(build, limit, run)


def cpu_name():
    """The CPU's model and its architecture, e.g. "Intel(R) Xeon(R) Processor
    (x86_64)". An ARM64 kernel names no model in /proc/cpuinfo: then the
    architecture alone."""
    model = ""
    try:
        for line in Path("/proc/cpuinfo").read_text().splitlines():
            if line.startswith("model name"):
                model = " ".join(line.split(":", 1)[1].split())
                break
    except OSError:
        pass
    machine = host.machine()
    if model and machine:
        return f"{model} ({machine})"
    return model or (f"an {machine} CPU" if machine else "an unknown CPU")


def huge_pages():
    try:
        text = Path("/sys/kernel/mm/transparent_hugepage/enabled").read_text()
        return re.search(r"\[(\w+)\]", text).group(1)
    except (OSError, AttributeError):
        return "?"


def conditions(load_before, load_after, baseline):
    """What the figures depend on besides the programs; bench/report.py
    writes them under the tables."""
    return {
        "date": datetime.date.today().isoformat(),
        "cpu": cpu_name(),
        "cores": os.cpu_count(),
        "linux": host.release(),
        "transparent_huge_pages": huge_pages(),
        "load_before": round(load_before, 2),
        "load_after": round(load_after, 2),
        "baseline": str(baseline) if baseline else None,
    }


def build():
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(BUILD_DIR), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DPELLARN_TESTS=OFF", "-DPELLARN_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(BUILD_DIR), "--parallel", str(os.cpu_count() or 1)],
                   check=True, stdout=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    where = parser.add_mutually_exclusive_group()
    where.add_argument("--quick", action="store_true",
                       help="a check of the whole pipeline: "
                            f"{', '.join(f'pellarn-{b} at {l:,}' for b, l in QUICK.cases)}, "
                            f"{QUICK.rounds} rounds, phases at 1,000,000 only, into "
                            f"{QUICK.out.relative_to(ROOT)}/")
    where.add_argument("--out", type=Path, metavar="DIR",
                       help=f"where runs.csv and conditions.json go (default "
                            f"{FULL.out.relative_to(ROOT)}/; the committed ones are in "
                            "bench/results/)")
    parser.add_argument("--baseline", metavar="DIR", type=Path,
                        help="also run the programs of another build directory in every round, "
                             "to measure a change beside the build before it")
    args = parser.parse_args()
    plan = QUICK if args.quick else FULL
    out = args.out.resolve() if args.out else plan.out
    bench = Bench(args.baseline.resolve() if args.baseline else None)

    build()
    bench.scratch.mkdir(parents=True, exist_ok=True)
    load_before = os.getloadavg()[0]
    try:
        bench.check_plain_program(sorted({b for b, _ in plan.cases}))
        bench.main_cases(plan.cases, plan.rounds)
        bench.phase_cases(plan.phase_limits, plan.phase_runs)
    finally:
        for leftover in bench.scratch.glob("*.txt"):
            leftover.unlink()
    load_after = os.getloadavg()[0]

    out.mkdir(parents=True, exist_ok=True)
    with open(out / "runs.csv", "w", newline="") as file:
        writer = csv.DictWriter(file, fieldnames=RUNS_COLUMNS, lineterminator="\n")
        writer.writeheader()
        writer.writerows(bench.records)
    (out / "conditions.json").write_text(
        json.dumps(conditions(load_before, load_after, bench.baseline), indent=2) + "\n")
    shown = out.relative_to(ROOT) if out.is_relative_to(ROOT) else out
    print(f"wrote {shown}/runs.csv and conditions.json; the tables and the chart: "
          f"python3 bench/report.py {shown}", flush=True)


if __name__ == "__main__":
    sys.exit(main())
