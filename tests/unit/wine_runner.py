#!/usr/bin/env python3
"""Runs the unit tests' Windows program under Wine for CTest: the emulator
and its arguments, then the program and its own.

Wine itself, not the program under it, now and then dies of a Linux signal
as a process ends (Wine 8.0: seen once in a whole run of the suite, after
the test had passed; not again in 1,400 runs by hand). A Windows program's
own crash never does: Wine ends it with its exception code as the exit
status (5 for an access violation). Only such a death of Wine is tried once
more, and the second outcome stands, a signal passed on as the same
signal."""
import os
import signal
import subprocess
import sys

status = subprocess.call(sys.argv[1:])
if status < 0:
    print(f"wine_runner.py: Wine died of signal {-status}; running it once more",
          file=sys.stderr, flush=True)
    status = subprocess.call(sys.argv[1:])
if status < 0:
    signal.signal(-status, signal.SIG_DFL)
    os.kill(os.getpid(), -status)
sys.exit(status)
