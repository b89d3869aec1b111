#!/usr/bin/env python3
"""The benchmark's report: the tables and the chart of what bench/run.py measured.

    python3 bench/report.py                    # the committed results, bench/results/
    python3 bench/report.py build/bench/quick  # those of python3 bench/run.py --quick
    python3 bench/report.py --check            # do the committed files match? (writes nothing)

It measures nothing. From DIR/runs.csv and DIR/conditions.json it writes
DIR/phases.csv, the program's phase medians per build and limit;
DIR/summary.md, the tables of medians and the conditions; and the chart of
phases.csv, drawn by bench/chart.py with gnuplot (Debian: gnuplot-nox). For
the committed results the summary is also the body of bench/README.md's
"## Performance" section and the chart is docs/phases.png, the README's; for
any other directory the chart is DIR/phases.png and no README changes.

With --check it writes nothing and exits with 1 where phases.csv,
summary.md or the README section is not what the report would write.
"""
import argparse
import csv
import json
import re
import shutil
import statistics
import sys
from pathlib import Path

import chart
from builds_table import builds

ROOT = Path(__file__).resolve().parents[1]
COMMITTED = ROOT / "bench" / "results"
README = ROOT / "bench" / "README.md"
CHART = ROOT / "docs" / "phases.png"

PHASES = builds.PHASES

# The program's total wall time at most this many times the plain program's.
TARGETS = {(1, 100_000_000): 0.90, (15, 1_500_000_000): 0.85}
# Peak memory: the block and at most this much besides.
RSS_SLACK = 2 * 1024 * 1024
# Below this many milliseconds a step of the plain program is too short for a
# ratio to the program's report, which counts whole milliseconds.
SHORTEST_STEP_MS = 5
PHASES_COLUMNS = ("build", "limit", "runs", *PHASES, "total")
TOOL_LABELS = {
    "program": "program",
    "baseline": "baseline",
    "plain": "plain program",
    "write_floor": "write floor",
}


class Runs:
    """The rows of runs.csv."""

    def __init__(self, records):
        self.records = records

    def select(self, tool, build, limit):
        return [r for r in self.records
                if r["tool"] == tool and r["build"] == build and r["limit"] == limit]

    def median(self, tool, build, limit, key):
        values = [r[key] for r in self.select(tool, build, limit)]
        return statistics.median(values) if values else None

    def cases(self):
        """The (build, limit) pairs measured in rounds against the plain program."""
        return sorted({(r["build"], r["limit"]) for r in self.records if r["tool"] == "plain"})

    def rounds(self):
        return len({r["run"] for r in self.records if r["tool"] == "plain"})


def read_runs(path):
    records = []
    with open(path, newline="") as file:
        for row in csv.DictReader(file):
            record = {k: v for k, v in row.items() if v != ""}
            for key in ("build", "limit", "run", "maxrss"):
                record[key] = int(record[key])
            for key in ("wall_s", *PHASES):
                if key in record:
                    record[key] = float(record[key])
            records.append(record)
    return Runs(records)


def phase_rows(runs):
    """The program's phase medians per build and limit, by limit, then build.
    The total is the median of the runs' totals, not the sum of the medians."""
    keys = sorted({(r["build"], r["limit"]) for r in runs.records if r["tool"] == "program"},
                  key=lambda key: (key[1], key[0]))
    rows = []
    for build, limit in keys:
        selected = runs.select("program", build, limit)
        row = {"build": f"pellarn-{build}", "limit": limit, "runs": len(selected)}
        for phase in PHASES:
            row[phase] = round(statistics.median(r[phase] for r in selected))
        row["total"] = round(statistics.median(sum(r[p] for p in PHASES) for r in selected))
        rows.append(row)
    return rows


def phases_csv(rows):
    lines = [",".join(PHASES_COLUMNS)]
    lines += [",".join(str(row[column]) for column in PHASES_COLUMNS) for row in rows]
    return "\n".join(lines) + "\n"


def mib(n):
    return f"{n / 1048576:.1f} MiB"


def summary(runs, conditions):
    """The tables of medians, measured figures only, and the conditions."""
    cases = runs.cases()
    baseline = conditions.get("baseline")
    lines = []
    lines.append("| run | wall time | peak memory | ÷ plain program | ÷ write floor |")
    lines.append("|---|---:|---:|---:|---:|")
    for build, limit in cases:
        plain = runs.median("plain", build, limit, "wall_s")
        floor = runs.median("write_floor", build, limit, "wall_s")
        entries = [
            (f"`pellarn-{build} FILE {limit}`", "program"),
            *([(f"`pellarn-{build}` of {baseline}", "baseline")] if baseline else []),
            (f"plain program of the same shape, {limit:,}", "plain"),
            (f"write floor: {builds.PRIME_LISTS[limit].size:,} bytes in 128-byte writes",
             "write_floor"),
            (f"`primesieve {limit} -p > FILE`", "primesieve"),
            (f"`primes 2 {limit + 1} > FILE`", "primes"),
        ]
        for label, tool in entries:
            wall = runs.median(tool, build, limit, "wall_s")
            if wall is None:
                lines.append(f"| {label} | not installed | | | |")
                continue
            rss = runs.median(tool, build, limit, "maxrss")
            lines.append(f"| {label} | {wall:.2f} s | {mib(rss)} | {wall / plain:.2f} "
                         f"| {wall / floor:.2f} |")

    lines.append("")
    lines.append("Phases, median milliseconds: the program's own report (each checkpoint minus "
                 "the one before) and the plain program's timing of the same steps; the ratio is "
                 "the program's over the plain program's, where the plain step takes "
                 f"{SHORTEST_STEP_MS} ms or more.")
    lines.append("")
    lines.append("| build, limit | run | " + " | ".join(PHASES) + " |")
    lines.append("|---|---|" + "---:|" * len(PHASES))
    for build, limit in cases:
        plain = [runs.median("plain", build, limit, p) for p in PHASES]
        measured = {tool: [runs.median(tool, build, limit, p) for p in PHASES]
                    for tool in ("program", "baseline")}
        measured = {tool: row for tool, row in measured.items() if None not in row}
        label = f"`pellarn-{build}`, {limit:,}"
        for tool, row in measured.items():
            lines.append(f"| {label} | {TOOL_LABELS[tool]} | "
                         + " | ".join(f"{v:g}" for v in row) + " |")
            label = ""
        lines.append("| | plain program | " + " | ".join(f"{p:.1f}" for p in plain) + " |")
        for tool, row in measured.items():
            lines.append(f"| | {TOOL_LABELS[tool]} ÷ plain | " + " | ".join(
                f"{v / p:.2f}" if p >= SHORTEST_STEP_MS else "–" for v, p in zip(row, plain))
                + " |")

    lines.append("")
    lines.append("| measure | program | plain program | ratio | target |")
    lines.append("|---|---:|---:|---:|---|")
    for build, limit in cases:
        wall = runs.median("program", build, limit, "wall_s")
        plain = runs.median("plain", build, limit, "wall_s")
        ratio = wall / plain
        target = TARGETS.get((build, limit))
        verdict = ("–" if target is None
                   else f"≤ {target:.2f}, {'met' if ratio <= target else 'not met'}")
        lines.append(f"| `pellarn-{build}` at {limit:,}: total wall time | {wall:.2f} s "
                     f"| {plain:.2f} s | {ratio:.2f} | {verdict} |")
    lines.append("")
    lines.append("| measure | largest of the runs | BitmapBytes + 2 MiB | ratio | target |")
    lines.append("|---|---:|---:|---:|---|")
    for build, limit in cases:
        worst = max(r["maxrss"] for r in runs.select("program", build, limit))
        bound = builds.BITMAP_BYTES[build] + RSS_SLACK
        lines.append(f"| `pellarn-{build}` at {limit:,}: peak memory | {mib(worst)} "
                     f"| {mib(bound)} | {worst / bound:.3f} "
                     f"| ≤ 1, {'met' if worst <= bound else 'not met'} |")
    lines.append("")
    c = conditions
    lines.append(f"Measured {c['date']} on {c['cpu']}, {c['cores']} cores, Linux {c['linux']}, "
                 f"transparent huge pages `{c['transparent_huge_pages']}`; medians of "
                 f"{runs.rounds()} rounds, each round running every line once in turn, output "
                 "files in one directory of the same disk; load average "
                 f"{c['load_before']:.2f} before, {c['load_after']:.2f} after.")
    return "\n".join(lines) + "\n"


def with_section(content, text):
    """The README with the body of its "## Performance" section replaced by
    text (or the section added at the end); nothing else of it changes."""
    body = "## Performance\n\n" + text
    match = re.search(r"^## Performance[ \t]*\n", content, re.M)
    if match is None:
        return content.rstrip("\n") + "\n\n" + body
    following = re.search(r"^## ", content[match.end():], re.M)
    end = match.end() + following.start() if following else len(content)
    rest = content[end:]
    return content[:match.start()] + body + ("\n" + rest if rest else "")


def making_command(directory):
    """The command that measures into directory, for the message that its
    input is missing."""
    if directory == ROOT / "build" / "bench" / "results":
        return "python3 bench/run.py"
    if directory == ROOT / "build" / "bench" / "quick":
        return "python3 bench/run.py --quick"
    shown = directory.relative_to(ROOT) if directory.is_relative_to(ROOT) else directory
    return f"python3 bench/run.py --out {shown}"


def shown(path):
    """path as the user would write it from where the command runs."""
    return path.relative_to(Path.cwd()) if path.is_relative_to(Path.cwd()) else path


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("directory", nargs="?", type=Path, default=COMMITTED,
                        help="where runs.csv and conditions.json are, and the report goes "
                             "(default bench/results)")
    parser.add_argument("--check", action="store_true",
                        help="write nothing; exit with 1 where a file differs from the report")
    args = parser.parse_args()
    directory = args.directory.resolve()

    try:
        runs = read_runs(directory / "runs.csv")
        conditions = json.loads((directory / "conditions.json").read_text())
    except FileNotFoundError as error:
        sys.exit(f"{shown(Path(error.filename))}: no such file; "
                 f"{making_command(directory)} writes it")
    rows = phase_rows(runs)
    text = summary(runs, conditions)
    outputs = {directory / "phases.csv": phases_csv(rows), directory / "summary.md": text}
    # The committed results are the ones the READMEs show.
    if directory == COMMITTED:
        outputs[README] = with_section(README.read_text(), text)

    if args.check:
        stale = [path for path, content in outputs.items()
                 if not path.exists() or path.read_text() != content]
        for path in stale:
            print(f"{shown(path)}: not what bench/report.py writes from runs.csv and "
                  "conditions.json", file=sys.stderr)
        return 1 if stale else 0

    for path, content in outputs.items():
        path.write_text(content)
        print(f"wrote {shown(path)}", flush=True)
    picture = CHART if directory == COMMITTED else directory / "phases.png"
    if shutil.which("gnuplot") is None:
        print(f"gnuplot is not installed (Debian: gnuplot-nox): {shown(picture)} is not drawn",
              flush=True)
        return 0
    chart.draw(rows, PHASES, picture, f"{conditions['cpu']}, {conditions['date']}")
    print(f"drew {shown(picture)}", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
