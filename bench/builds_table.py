"""The builds' table and the reading of their report, tools/pellarn_builds.py,
which the benchmark's scripts share with the end-to-end tests: `builds`."""
import importlib
import sys
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parents[1] / "tools"))
builds = importlib.import_module("pellarn_builds")
