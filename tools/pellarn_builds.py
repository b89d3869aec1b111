"""The four builds and their run report, as the scripts around the programs
read them: the benchmark (bench/run.py), its chart (bench/chart.py) and the
end-to-end tests (tests/e2e/harness.py). Written out here once.
"""
import re

# The largest limit of each build, by the N of its name pellarn-N.
MAX_LIMITS = {1: 100_000_000, 5: 500_000_000, 10: 1_000_000_000, 15: 1_500_000_000}
BUILDS = tuple(MAX_LIMITS)
# One bit per odd number up to the largest limit, plus one spare word.
BITMAP_BYTES = {build: limit // 16 + 4 for build, limit in MAX_LIMITS.items()}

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
