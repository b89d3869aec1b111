"""The chart of the phases, for bench/report.py: where each build spends its
time. gnuplot draws the phase medians as stacked bars, one panel per limit,
one bar per build, one segment per phase, named by the checkpoint that ends
it.
"""
import subprocess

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


def build_number(row):
    return int(row["build"].rsplit("-", 1)[1])


def gnuplot_script(rows, phases, out, title):
    """One panel per limit, each as wide as its bars and with a y scale of
    its own; the legend in a strip of its own below them."""
    limits = sorted({row["limit"] for row in rows})
    panels = [sorted((row for row in rows if row["limit"] == limit), key=build_number)
              for limit in limits]
    axis_px, bar_px, gap_px, side_px = 64, 78, 26, 16
    width = 2 * side_px + sum(axis_px + bar_px * len(panel) + gap_px for panel in panels)
    # The legend takes as many rows as its entries, up to 400 pixels each, need.
    key_columns = max(1, min(len(phases), (width - 40) // 400))
    key_rows = -(-len(phases) // key_columns)
    key_px = 54 + 18 * key_rows
    height = 570 + key_px
    top, bottom, key_top = 1 - 120 / height, (80 + key_px) / height, key_px / height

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
    # A panel's data: the build's number, then its phases, then its total.
    phase_columns = range(2, 2 + len(phases))
    total_column = 2 + len(phases)
    x = side_px
    for index, (limit, panel) in enumerate(zip(limits, panels)):
        name = f"$panel{index}"
        lines.append(f"{name} << EOD")
        for row in panel:
            lines.append(" ".join([str(build_number(row)),
                                   *(f"{max(0, row[p]):g}" for p in phases),
                                   f"{row['total']:g}"]))
        lines.append("EOD")
        stacked = max(sum(max(0, row[p]) for p in phases) for row in panel)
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
        for column, phase in zip(phase_columns, phases):
            source = name if column == 2 else "''"
            tic = ":xtic(1)" if column == 2 else ""
            plots.append(f"{source} using {column}{tic} notitle "
                         f"lc rgb '{PHASE_COLOURS[phase]}'")
        # The total above each bar: at the height of the stack, the figure of
        # the total column (the two differ, the one a sum of medians).
        stack = "+".join(f"${c}" for c in phase_columns)
        plots.append(f"'' using 0:({stack}):(sprintf('%.0f', ${total_column})) "
                     "with labels font ',10' offset 0,0.7 notitle")
        lines.append("plot " + ", \\\n     ".join(plots))
        x = right + gap_px

    # The legend, in a strip of its own.
    entries = [f"keyentry with boxes title '{phase} ({PHASE_NOTES[phase]})' "
               f"lc rgb '{PHASE_COLOURS[phase]}'" for phase in phases]
    lines += [
        "unset title", "unset xlabel", "unset ylabel", "unset border", "unset tics", "unset grid",
        "set lmargin at screen 0.02", "set rmargin at screen 0.98",
        f"set tmargin at screen {key_top:.4f}", "set bmargin at screen 0.01",
        "set xrange [0:1]", "set yrange [0:1]",
        f"set key center center horizontal maxrows {key_rows} width 2 samplen 2 reverse Left",
        "set style fill solid 0.9 border rgb '#333333'",
        # keyentry alone trips an assertion of gnuplot 5.4: a line out of range beside it.
        "plot " + ", ".join(entries) + ", 2 with lines notitle",
        "unset multiplot",
    ]
    return "\n".join(lines) + "\n"


def draw(rows, phases, out, machine):
    """Draws rows, the lines of phases.csv as dicts, into the PNG file out;
    machine, the CPU and the date of the measurement, goes under the title."""
    if not rows:
        raise ValueError("no medians to draw")
    runs = {row["runs"] for row in rows}
    runs_text = (f"median of {min(runs)} runs" if len(runs) == 1
                 else f"medians of {min(runs)} to {max(runs)} runs")
    title = (f"pellarn: the phases of a run, by limit and build ({runs_text}, ms of the wall "
             f"clock)\\n{machine}")
    out.parent.mkdir(parents=True, exist_ok=True)
    subprocess.run(["gnuplot"], input=gnuplot_script(rows, phases, out, title).encode(),
                   check=True)
