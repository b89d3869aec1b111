#!/usr/bin/env python3
"""The chart of the phases: where each build spends its time.

    python3 bench/chart.py          # draw build/bench/phases.png from the
                                    # committed medians
    python3 bench/chart.py --out docs/phases.png   # replace the committed chart

It measures nothing: it draws the phase medians of bench/results/phases.csv
(--csv; the format is in bench/README.md), which bench/run.py writes and
after which it draws this chart itself. Like bench/run.py, it writes under
build/bench/ unless told otherwise, so that no committed file changes by
accident. gnuplot (Debian: apt-get install
gnuplot-nox) draws them as stacked bars, one panel per limit, one bar per
build, one segment per phase, named by the checkpoint that ends it.
"""
import argparse
import csv
import re
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
from pellarn_builds import PHASES  # noqa: E402

# What the interval that ends at each checkpoint holds, for the legend.
PHASE_NOTES = {
    "EndOfMalloc": "allocation",
    "EndOfInit": "setup, file creation, fill",
    "EndOf3": "multiples of 3",
    "EndOfSearch": "crossing-out up to the root",
    "EndOfSave": "tail scan, writing, close",
    "EndOfProg": "release",
}
PHASE_COLOURS = {
    "EndOfMalloc": "#7f7f7f",
    "EndOfInit": "#1f77b4",
    "EndOf3": "#2ca02c",
    "EndOfSearch": "#ff7f0e",
    "EndOfSave": "#d62728",
    "EndOfProg": "#9467bd",
}
CSV_COLUMNS = ("build", "limit", "runs", *PHASES, "total")


def read_csv(path):
    with open(path, newline="") as file:
        rows = list(csv.DictReader(file))
    for row in rows:
        row["limit"], row["runs"] = int(row["limit"]), int(row["runs"])
        for column in (*PHASES, "total"):
            row[column] = float(row[column])
    return rows


def build_number(row):
    return int(row["build"].rsplit("-", 1)[1])


def gnuplot_script(rows, out, title):
    """One panel per limit, each as wide as its bars and with a y scale of
    its own; the legend in a strip of its own below them."""
    limits = sorted({row["limit"] for row in rows})
    panels = [sorted((row for row in rows if row["limit"] == limit), key=build_number) for limit in limits]
    axis_px, bar_px, gap_px, side_px = 64, 78, 26, 16
    width = 2 * side_px + sum(axis_px + bar_px * len(panel) + gap_px for panel in panels)
    height = 660
    top, bottom, key_top = 1 - 120 / height, 170 / height, 90 / height

    lines = [
        f"set terminal pngcairo size {width},{height} font 'DejaVu Sans,11' noenhanced",
        f"set output '{out}'",
        "set style data histograms",
        "set style histogram rowstacked",
        "set style fill solid 0.9 border rgb '#333333'",
        "set boxwidth 0.72",
        "set grid ytics lc rgb '#dddddd'",
        "set border 3",
        "set xtics nomirror scale 0",
        "set ytics nomirror",
        "set format y '%.0f'",
        "set xlabel 'pellarn-N' offset 0,0.3",
        "unset key",
        f"set multiplot title \"{title}\"",
    ]
    x = side_px
    for index, (limit, panel) in enumerate(zip(limits, panels)):
        name = f"$panel{index}"
        lines.append(f"{name} << EOD")
        for row in panel:
            lines.append(" ".join([str(build_number(row)), *(f"{max(0, row[p]):g}" for p in PHASES),
                                   f"{row['total']:g}"]))
        lines.append("EOD")
        stacked = max(sum(max(0, row[p]) for p in PHASES) for row in panel)
        left = x + axis_px
        right = left + bar_px * len(panel)
        lines += [
            f"set lmargin at screen {left / width:.4f}",
            f"set rmargin at screen {right / width:.4f}",
            f"set tmargin at screen {top:.4f}",
            f"set bmargin at screen {bottom:.4f}",
            f"set title 'limit {limit:,}'",
            f"set xrange [-0.6:{len(panel) - 0.4}]",
            f"set yrange [0:{max(1, stacked) * 1.12:.1f}]",
            "set ylabel 'ms' offset 1,0" if index == 0 else "unset ylabel",
        ]
        plots = []
        for column, phase in enumerate(PHASES, start=2):
            source = name if column == 2 else "''"
            tic = ":xtic(1)" if column == 2 else ""
            plots.append(f"{source} using {column}{tic} notitle lc rgb '{PHASE_COLOURS[phase]}'")
        sum_expr = "+".join(f"${c}" for c in range(2, 2 + len(PHASES)))
        plots.append(f"'' using 0:({sum_expr}):(sprintf('%.0f', $8)) with labels font ',10' offset 0,0.7 notitle")
        lines.append("plot " + ", \\\n     ".join(plots))
        x = right + gap_px

    # The legend, in a strip of its own.
    lines += [
        "unset title", "unset xlabel", "unset ylabel", "unset border", "unset tics", "unset grid",
        "set lmargin at screen 0.02", "set rmargin at screen 0.98",
        f"set tmargin at screen {key_top:.4f}", "set bmargin at screen 0.01",
        "set xrange [0:1]", "set yrange [0:1]",
        "set key center center horizontal maxrows 2 width 2 samplen 2 reverse Left",
        "set style fill solid 0.9 border rgb '#333333'",
        "plot " + ", ".join(f"keyentry with boxes title '{phase} ({PHASE_NOTES[phase]})' lc rgb '{PHASE_COLOURS[phase]}'"
                            for phase in PHASES)
        + ", 2 with lines notitle",  # keyentry alone trips an assertion of gnuplot 5.4
        "unset multiplot",
    ]
    return "\n".join(lines) + "\n"


def measured_on(csv_path):
    """The machine and the date of the measurement, from the last paragraph of
    the summary that run.py wrote beside the medians ("Measured DATE on CPU,
    N cores, ...")."""
    try:
        conditions = (csv_path.parent / "summary.md").read_text().rstrip("\n").rsplit("\n\n", 1)[-1]
    except OSError:
        return ""
    match = re.match(r"Measured (\S+) on (.*?), \d+ cores", conditions)
    return f"{match.group(2)}, {match.group(1)}" if match else ""


def draw(csv_path, out):
    """Draws the medians of csv_path into the PNG file out."""
    rows = read_csv(csv_path)
    if not rows:
        raise ValueError(f"no medians in {csv_path}")
    runs = {row["runs"] for row in rows}
    runs_text = f"median of {min(runs)} runs" if len(runs) == 1 else f"medians of {min(runs)} to {max(runs)} runs"
    machine = measured_on(csv_path)
    title = (f"pellarn: the phases of a run, by limit and build ({runs_text}, ms of the wall clock)"
             + (f"\\n{machine}" if machine else ""))
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["gnuplot"], input=gnuplot_script(rows, out, title).encode(), check=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--csv", type=Path, default=ROOT / "bench" / "results" / "phases.csv",
                        help="the medians to draw (default bench/results/phases.csv)")
    parser.add_argument("--out", type=Path, default=ROOT / "build" / "bench" / "phases.png",
                        help="the PNG file to write (default build/bench/phases.png; "
                             "the committed chart is docs/phases.png)")
    args = parser.parse_args()
    if shutil.which("gnuplot") is None:
        sys.exit("gnuplot is needed (Debian: apt-get install gnuplot-nox)")
    draw(args.csv, args.out)
    print(f"wrote {args.out}", file=sys.stderr)


if __name__ == "__main__":
    main()
