#!/usr/bin/env python3
"""The benchmark: the programs beside a plain program of the same shape.

    python3 bench/run.py                 # build, measure, write the results
                                         # and the chart into build/bench/
    python3 bench/run.py --write-readme  # the same into bench/results/, the
                                         # performance section of bench/README.md and
                                         # the phase chart docs/phases.png
    python3 bench/run.py --quick         # a check in a minute, at small limits,
                                         # into build/bench/quick/ only

It builds the programs and the helpers of bench/ in their own binary
directory (Release), checks that the plain program writes the same file as
the programs, then, for pellarn-1 at 100,000,000 and pellarn-15 at
1,500,000,000, runs in rounds, each round every line once:

  - the program, writing its prime list to a file in the scratch directory;
  - the plain program of the same shape (pellarn_bench_plain_run): the same
    steps as plain loops, the same file; it prints the time of each step;
  - the write floor: the same number of bytes to a file in the same
    directory, in 128-byte writes (pellarn_bench_write_floor);
  - where installed, primesieve N -p > file and primes 2 N+1 > file
    (Debian: apt-get install primesieve bsdgames; primes is in /usr/games).

Then it runs every build at every limit it accepts among 1,000,000,
10,000,000, 100,000,000 and the builds' largest limits, for the chart of the
phases. Each run's wall time is taken around the process, its peak resident
memory from wait4; the program's phases are the checkpoint differences of its
own report. Every run is kept in runs.csv, the phase medians per build and
limit in phases.csv, and the tables of medians in summary.md, which with
--write-readme also replaces the body of bench/README.md's "## Performance"
section; the chart is drawn from phases.csv by bench/chart.py (see
bench/README.md).
"""
import argparse
import csv
import datetime
import hashlib
import os
import platform as host
import re
import shutil
import statistics
import subprocess
import sys
from pathlib import Path

import chart

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
from pellarn_builds import BITMAP_BYTES, MAX_LIMITS, PHASES, phase_ms, report_checkpoints  # noqa: E402

# Bytes of the prime list at the limits measured here.
LIST_BYTES = {
    1_000_000: 616_966,
    10_000_000: 5_891_695,
    100_000_000: 56_860_455,
    500_000_000: 283_398_987,
    1_000_000_000: 552_807_324,
    1_500_000_000: 839_355_252,
}
CASES = [(1, 100_000_000), (15, 1_500_000_000)]
QUICK_CASES = [(1, 10_000_000), (15, 100_000_000)]
# The program's total wall time at most this many times the plain program's.
TARGETS = {(1, 100_000_000): 0.90, (15, 1_500_000_000): 0.85}
# Peak memory: the block and at most this much besides.
RSS_SLACK = 2 * 1024 * 1024
# Below this many milliseconds a step of the plain program is too short for a
# ratio to the program's report, which counts whole milliseconds.
SHORTEST_STEP_MS = 5
# Limits at which the plain program must write the programs' file byte for byte.
CHECK_LIMITS = (0, 17, 1000, 1_000_000)

TOOL_LABELS = {
    "program": "program",
    "baseline": "baseline",
    "plain": "plain program",
    "write_floor": "write floor",
}

MEASURE_LINE = re.compile(rb"^measure wall_s=([\d.]+) maxrss_kb=(\d+) exit=(-?\d+)$", re.M)
PLAIN_LINE = re.compile(rb"^plain_ms (.*)$", re.M)


def find_tool(name):
    found = shutil.which(name)
    if found is None and Path("/usr/games", name).exists():
        found = str(Path("/usr/games", name))
    return found


class Bench:
    def __init__(self, args):
        self.build_dir = Path(args.build_dir).resolve()
        self.scratch = Path(args.scratch).resolve() if args.scratch else self.build_dir / "scratch"
        self.runs = args.runs
        self.baseline = Path(args.baseline).resolve() if args.baseline else None
        self.records = []  # one dict per run
        self.first_digests = {}  # (build, limit): SHA-256 of the first list written

    # -- running one process ----------------------------------------------

    def timed(self, argv, stdout_file=None):
        """Runs argv to its end under the launcher; returns (wall seconds,
        peak resident bytes, standard output)."""
        os.sync()  # the previous run's dirty pages are not this run's work
        launcher = [str(self.build_dir / "pellarn_bench_measure")]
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
        size = path.stat().st_size
        if limit in LIST_BYTES and size != LIST_BYTES[limit]:
            raise RuntimeError(f"{tool} at {limit} wrote {size} bytes, not {LIST_BYTES[limit]}")
        if run == 0 and tool in ("program", "plain"):
            with open(path, "rb") as file:
                digest = hashlib.file_digest(file, "sha256").hexdigest()
            other = self.first_digests.setdefault((build, limit), digest)
            if other != digest:
                raise RuntimeError(f"the plain program's list differs from pellarn-{build}'s at {limit}")

    def record(self, **fields):
        self.records.append(fields)
        print("  " + " ".join(f"{k}={v}" for k, v in fields.items()), flush=True)

    # -- the lines of a round ------------------------------------------------

    def program_argv(self, build, limit, name, directory=None):
        return [str((directory or self.build_dir) / f"pellarn-{build}"), name, str(limit)]

    def plain_argv(self, build, limit, name):
        return [str(self.build_dir / "pellarn_bench_plain_run"), name, str(limit), str(BITMAP_BYTES[build])]

    def run_program(self, build, limit, run, tool="program", directory=None):
        path = self.output_file(tool)
        wall, rss, console = self.timed(self.program_argv(build, limit, path.name, directory))
        self.check_output(path, tool, build, limit, run)
        path.unlink()
        phases = phase_ms(report_checkpoints(console))
        self.record(tool=tool, build=build, limit=limit, run=run, wall_s=round(wall, 3), maxrss=rss, **phases)

    def run_plain(self, build, limit, run):
        path = self.output_file("plain")
        wall, rss, out = self.timed(self.plain_argv(build, limit, path.name))
        self.check_output(path, "plain", build, limit, run)
        path.unlink()
        steps = dict(item.split("=") for item in PLAIN_LINE.search(out).group(1).decode().split())
        self.record(tool="plain", build=build, limit=limit, run=run, wall_s=round(wall, 3), maxrss=rss,
                    **{name: float(steps[name]) for name in PHASES})

    def run_write_floor(self, build, limit, run):
        path = self.output_file("floor")
        wall, rss, _ = self.timed([str(self.build_dir / "pellarn_bench_write_floor"), path.name,
                                   str(LIST_BYTES[limit])])
        path.unlink()
        self.record(tool="write_floor", build=build, limit=limit, run=run, wall_s=round(wall, 3), maxrss=rss)

    def run_peer(self, name, argv, build, limit, run):
        path = self.output_file(name)
        wall, rss, _ = self.timed(argv, stdout_file=path)
        path.unlink()
        self.record(tool=name, build=build, limit=limit, run=run, wall_s=round(wall, 3), maxrss=rss)

    # -- the benchmark -------------------------------------------------------

    def check_plain_program(self, builds):
        """The plain program must write exactly the programs' file, or the
        comparison compares different work."""
        for build in builds:
            for limit in CHECK_LIMITS:
                program, plain = self.output_file("check-program"), self.output_file("check-plain")
                self.timed(self.program_argv(build, limit, program.name))
                self.timed(self.plain_argv(build, limit, plain.name))
                same = program.read_bytes() == plain.read_bytes()
                program.unlink()
                plain.unlink()
                if not same:
                    raise RuntimeError(f"the plain program's file differs from pellarn-{build}'s at {limit}")
        print(f"the plain program writes the programs' file at limits {', '.join(map(str, CHECK_LIMITS))}",
              flush=True)

    def main_cases(self, cases):
        peers = {name: find_tool(name) for name in ("primesieve", "primes")}
        for build, limit in cases:
            print(f"pellarn-{build} at {limit:,}: {self.runs} rounds", flush=True)
            lines = [lambda run: self.run_program(build, limit, run),
                     lambda run: self.run_plain(build, limit, run),
                     lambda run: self.run_write_floor(build, limit, run)]
            if self.baseline:
                lines.append(lambda run: self.run_program(build, limit, run, tool="baseline",
                                                          directory=self.baseline))
            if peers["primesieve"]:
                lines.append(lambda run: self.run_peer("primesieve", [peers["primesieve"], str(limit), "-p"],
                                                       build, limit, run))
            if peers["primes"]:
                lines.append(lambda run: self.run_peer("primes", [peers["primes"], "2", str(limit + 1)],
                                                       build, limit, run))
            for run in range(self.runs):
                # One round runs every line once, so that each figure sees the
                # same conditions as the ones it is compared with; every other
                # round in the reverse order, so that no line always follows
                # the same one.
                for line in lines if run % 2 == 0 else reversed(lines):
                    line(run)

    def phase_cases(self, limits, runs):
        done = {(r["build"], r["limit"]) for r in self.records if r["tool"] == "program"}
        for limit in sorted(limits):
            for build in MAX_LIMITS:
                if limit > MAX_LIMITS[build] or (build, limit) in done:
                    continue
                print(f"phases of pellarn-{build} at {limit:,}: {runs} runs", flush=True)
                for run in range(runs):
                    self.run_program(build, limit, run)

    # -- results -------------------------------------------------------------

    def select(self, tool, build, limit):
        return [r for r in self.records if r["tool"] == tool and r["build"] == build and r["limit"] == limit]

    def median(self, tool, build, limit, key):
        values = [r[key] for r in self.select(tool, build, limit)]
        return statistics.median(values) if values else None


def mib(n):
    return f"{n / 1048576:.1f} MiB"


def write_runs_csv(bench, path):
    fields = ["tool", "build", "limit", "run", "wall_s", "maxrss", *PHASES]
    with open(path, "w", newline="") as f:
        w = csv.DictWriter(f, fieldnames=fields, lineterminator="\n")
        w.writeheader()
        for r in bench.records:
            w.writerow(r)


def write_phases_csv(bench, path):
    keys = sorted({(r["build"], r["limit"]) for r in bench.records if r["tool"] == "program"},
                  key=lambda key: (key[1], key[0]))
    with open(path, "w", newline="") as f:
        w = csv.writer(f, lineterminator="\n")
        w.writerow(chart.CSV_COLUMNS)
        for build, limit in keys:
            rows = bench.select("program", build, limit)
            medians = [round(statistics.median(r[p] for r in rows)) for p in PHASES]
            total = round(statistics.median(sum(r[p] for p in PHASES) for r in rows))
            w.writerow([f"pellarn-{build}", limit, len(rows), *medians, total])


def summary(bench, cases, conditions):
    """The tables of medians: measured figures only."""
    lines = []
    lines.append("| run | wall time | peak memory | ÷ plain program | ÷ write floor |")
    lines.append("|---|---:|---:|---:|---:|")
    for build, limit in cases:
        plain = bench.median("plain", build, limit, "wall_s")
        floor = bench.median("write_floor", build, limit, "wall_s")
        entries = [
            (f"`pellarn-{build} FILE {limit}`", "program"),
            *([(f"`pellarn-{build}` of {bench.baseline}", "baseline")] if bench.baseline else []),
            (f"plain program of the same shape, {limit:,}", "plain"),
            (f"write floor: {LIST_BYTES[limit]:,} bytes in 128-byte writes", "write_floor"),
            (f"`primesieve {limit} -p > FILE`", "primesieve"),
            (f"`primes 2 {limit + 1} > FILE`", "primes"),
        ]
        for label, tool in entries:
            wall = bench.median(tool, build, limit, "wall_s")
            if wall is None:
                lines.append(f"| {label} | not installed | | | |")
                continue
            rss = bench.median(tool, build, limit, "maxrss")
            lines.append(f"| {label} | {wall:.2f} s | {mib(rss)} | {wall / plain:.2f} | {wall / floor:.2f} |")

    lines.append("")
    lines.append("Phases, median milliseconds: the program's own report (each checkpoint minus the one "
                 "before) and the plain program's timing of the same steps; the ratio is the program's "
                 f"over the plain program's, where the plain step takes {SHORTEST_STEP_MS} ms or more.")
    lines.append("")
    lines.append("| build, limit | run | " + " | ".join(PHASES) + " |")
    lines.append("|---|---|" + "---:|" * len(PHASES))
    for build, limit in cases:
        plain = [bench.median("plain", build, limit, p) for p in PHASES]
        measured = {tool: [bench.median(tool, build, limit, p) for p in PHASES] for tool in ("program", "baseline")}
        measured = {tool: row for tool, row in measured.items() if None not in row}
        label = f"`pellarn-{build}`, {limit:,}"
        for tool, row in measured.items():
            lines.append(f"| {label} | {TOOL_LABELS[tool]} | " + " | ".join(f"{v:g}" for v in row) + " |")
            label = ""
        lines.append("| | plain program | " + " | ".join(f"{p:.1f}" for p in plain) + " |")
        for tool, row in measured.items():
            lines.append(f"| | {TOOL_LABELS[tool]} ÷ plain | " + " | ".join(
                f"{v / p:.2f}" if p >= SHORTEST_STEP_MS else "–" for v, p in zip(row, plain)) + " |")

    lines.append("")
    lines.append("| measure | program | plain program | ratio | target |")
    lines.append("|---|---:|---:|---:|---|")
    for build, limit in cases:
        wall = bench.median("program", build, limit, "wall_s")
        plain = bench.median("plain", build, limit, "wall_s")
        ratio = wall / plain
        target = TARGETS.get((build, limit))
        verdict = "–" if target is None else f"≤ {target:.2f}, {'met' if ratio <= target else 'not met'}"
        lines.append(f"| `pellarn-{build}` at {limit:,}: total wall time | {wall:.2f} s | {plain:.2f} s "
                     f"| {ratio:.2f} | {verdict} |")
    lines.append("")
    lines.append("| measure | largest of the runs | BitmapBytes + 2 MiB | ratio | target |")
    lines.append("|---|---:|---:|---:|---|")
    for build, limit in cases:
        worst = max(r["maxrss"] for r in bench.select("program", build, limit))
        bound = BITMAP_BYTES[build] + RSS_SLACK
        lines.append(f"| `pellarn-{build}` at {limit:,}: peak memory | {mib(worst)} | {mib(bound)} "
                     f"| {worst / bound:.3f} | ≤ 1, {'met' if worst <= bound else 'not met'} |")
    lines.append("")
    lines.append(conditions)
    return "\n".join(lines) + "\n"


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
    return model or (f"an {machine} CPU" if machine else "")


def describe_host(runs, load_before, load_after):
    date = datetime.date.today().isoformat()
    thp = "?"
    try:
        thp = re.search(r"\[(\w+)\]", Path("/sys/kernel/mm/transparent_hugepage/enabled").read_text()).group(1)
    except (OSError, AttributeError):
        pass
    return (f"Measured {date} on {cpu_name() or 'an unknown CPU'}, {os.cpu_count()} cores, "
            f"Linux {host.release()}, transparent huge pages `{thp}`; medians of {runs} rounds, each "
            f"round running every line once in turn, output files in one directory of the same disk; "
            f"load average {load_before:.2f} before, {load_after:.2f} after. Regenerate with "
            f"`python3 bench/run.py --write-readme`.")


def update_readme(readme, text):
    """Replaces the body of the README's "## Performance" section (or adds
    the section at the end); nothing else of the README is touched."""
    content = readme.read_text()
    body = "## Performance\n\n" + text
    match = re.search(r"^## Performance[ \t]*\n", content, re.M)
    if match is None:
        content = content.rstrip("\n") + "\n\n" + body
    else:
        following = re.search(r"^## ", content[match.end():], re.M)
        end = match.end() + following.start() if following else len(content)
        rest = content[end:]
        content = content[: match.start()] + body + ("\n" + rest if rest else "")
    readme.write_text(content)


def draw_chart(results, out):
    if shutil.which("gnuplot") is None:
        print(f"gnuplot is not installed (Debian: gnuplot-nox): {out} is not redrawn", flush=True)
        return
    chart.draw(results / "phases.csv", out)
    print(f"drew {out}", flush=True)


def build(build_dir):
    subprocess.run(["cmake", "-S", str(ROOT), "-B", str(build_dir), "-G", "Ninja",
                    "-DCMAKE_BUILD_TYPE=Release", "-DPELLARN_TESTS=OFF", "-DPELLARN_BENCH=ON"],
                   check=True, stdout=subprocess.DEVNULL)
    subprocess.run(["cmake", "--build", str(build_dir), "--parallel", str(os.cpu_count() or 1)], check=True,
                   stdout=subprocess.DEVNULL)


def summarize_saved(args):
    """The summary and the README section again, from the runs of runs.csv."""
    bench = Bench(args)
    with open(args.results / "runs.csv", newline="") as f:
        for row in csv.DictReader(f):
            record = {k: v for k, v in row.items() if v != ""}
            for key in ("build", "limit", "run", "maxrss"):
                record[key] = int(record[key])
            for key in ("wall_s", *PHASES):
                if key in record:
                    record[key] = float(record[key])
            bench.records.append(record)
    if any(r["tool"] == "baseline" for r in bench.records):
        bench.baseline = Path("baseline")
    cases = sorted({(r["build"], r["limit"]) for r in bench.records if r["tool"] == "plain"})
    # The conditions are those of the measurement: the last paragraph of its summary.
    conditions = (args.results / "summary.md").read_text().rstrip("\n").rsplit("\n\n", 1)[-1]
    return bench, cases, conditions


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--quick", action="store_true",
                        help=f"a check of the whole pipeline: {', '.join(f'{b}:{l}' for b, l in QUICK_CASES)}, "
                             "2 rounds, phases at 1,000,000 only, everything written into "
                             "build/bench/quick/ (a copy of the README included)")
    parser.add_argument("--runs", type=int, help="rounds per case (default 7)")
    parser.add_argument("--phase-runs", type=int,
                        help="runs per build and limit for phases.csv (default 3; 0 skips them)")
    parser.add_argument("--phase-limits",
                        help="limits for phases.csv, 'max' for the builds' largest "
                             "(default 1000000,10000000,100000000,max)")
    parser.add_argument("--case", action="append", metavar="BUILD:LIMIT",
                        help="instead of 1:100000000 and 15:1500000000")
    parser.add_argument("--build-dir", default=str(ROOT / "build" / "bench"))
    parser.add_argument("--scratch", help="directory for the output files (default: BUILD_DIR/scratch)")
    parser.add_argument("--write-readme", action="store_true",
                        help="write the committed figures: bench/results/, the README's performance "
                             "section and docs/phases.png (otherwise BUILD_DIR/results/ and "
                             "BUILD_DIR/phases.png, and no README)")
    parser.add_argument("--results", type=Path, help="where runs.csv, phases.csv and summary.md go "
                                                     "(default BUILD_DIR/results, or bench/results)")
    parser.add_argument("--readme", type=Path, help="a README whose performance section is replaced "
                                                    "(with --write-readme: bench/README.md)")
    parser.add_argument("--chart", type=Path, help="the chart drawn from phases.csv "
                                                   "(default BUILD_DIR/phases.png, or docs/phases.png)")
    parser.add_argument("--no-build", action="store_true", help="use the programs already built")
    parser.add_argument("--no-readme", action="store_true", help="replace no README's section")
    parser.add_argument("--baseline", metavar="DIR",
                        help="also run the programs of another build directory in every round, for comparison")
    parser.add_argument("--summary-only", action="store_true",
                        help="measure nothing: rebuild the summary (with --write-readme, the README section too) "
                             "from runs.csv")
    args = parser.parse_args()
    if args.quick and args.write_readme:
        parser.error("--quick writes into build/bench/quick/ only, never the committed figures")

    build_dir = Path(args.build_dir).resolve()
    quick_dir = build_dir / "quick"
    # The committed figures change only when asked: a run on another machine,
    # or beside other work, would replace them with its own.
    defaults = {"runs": 7, "phase_runs": 3, "phase_limits": "1000000,10000000,100000000,max",
                "results": build_dir / "results", "readme": None, "chart": build_dir / "phases.png"}
    if args.write_readme:
        defaults.update(results=ROOT / "bench" / "results", readme=ROOT / "bench" / "README.md",
                        chart=ROOT / "docs" / "phases.png")
    if args.quick:
        defaults.update(runs=2, phase_runs=1, phase_limits="1000000", results=quick_dir,
                        readme=quick_dir / "README.md", chart=quick_dir / "phases.png")
    for name, value in defaults.items():
        if getattr(args, name) is None:
            setattr(args, name, value)
    args.results.mkdir(parents=True, exist_ok=True)
    if args.no_readme:
        args.readme = None
    if args.quick and args.readme:
        shutil.copyfile(ROOT / "bench" / "README.md", args.readme)

    if args.summary_only:
        bench, cases, conditions = summarize_saved(args)
    else:
        cases = QUICK_CASES if args.quick else CASES
        if args.case:
            cases = [tuple(int(x) for x in c.split(":")) for c in args.case]
        phase_limits = set()
        for text in args.phase_limits.split(","):
            phase_limits |= set(MAX_LIMITS.values()) if text == "max" else {int(text)} if text else set()
        bench = Bench(args)
        if not args.no_build:
            build(bench.build_dir)
        bench.scratch.mkdir(parents=True, exist_ok=True)

        load_before = os.getloadavg()[0]
        try:
            bench.check_plain_program(sorted({b for b, _ in cases}))
            bench.main_cases(cases)
            if args.phase_runs > 0:
                bench.phase_cases(phase_limits, args.phase_runs)
        finally:
            for leftover in bench.scratch.glob("*.txt"):
                leftover.unlink()
        load_after = os.getloadavg()[0]
        conditions = describe_host(args.runs, load_before, load_after)
        write_runs_csv(bench, args.results / "runs.csv")
        write_phases_csv(bench, args.results / "phases.csv")

    text = summary(bench, cases, conditions)
    (args.results / "summary.md").write_text(text)
    print()
    print(text)
    if args.readme:
        update_readme(args.readme, text)
        print(f"replaced the performance section of {args.readme}", flush=True)
    if not args.summary_only:
        draw_chart(args.results, args.chart)


if __name__ == "__main__":
    sys.exit(main())
