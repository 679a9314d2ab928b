#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""A stand-in benchmark program for the test of scripts/bench --apart: it takes the flags of a
Google Benchmark program that the harness passes, makes runs of 1, 10, 100 and 150 iterations
as the library does when it chooses a count (one run of one iteration with
--benchmark_min_time=0), logs each with --v=2, and reports the last in JSON. Its CPU costs are
known:
  - start-up: 100 ms, in every process;
  - BM_Work: 1 ms an iteration, half on the measuring thread and half on a helper thread; its
    reported cpu_time is the measuring thread's alone, as the library's is;
  - BM_Work/vs_plain: 1 ms an iteration on the measuring thread;
  - BM_Wall/real_time and BM_Wall/vs_other/real_time: report 2 ms and 4 ms of wall-clock time,
    a counter "items" of 3 and 6 and a counter "zero" of 0 and 1, whatever they take;
  - BM_Broken: exits 3; BM_Broken/vs_x works.
  - BM_Fixed and BM_Fixed/vs_y: one run of 5 iterations whatever the minimum time, as a
    benchmark that sets its own does.
  - BM_Idle and BM_Idle/vs_z: iterations that cost nothing, in a process whose one-iteration
    run spends 50 ms more at start-up than the full run (as a noisy machine can make it).
"""
import json
import re
import sys
import threading
import time

NAMES = ["BM_Work", "BM_Work/vs_plain", "BM_Wall/real_time", "BM_Wall/vs_other/real_time",
         "BM_Broken", "BM_Broken/vs_x", "BM_Fixed", "BM_Fixed/vs_y",
         "BM_Idle", "BM_Idle/vs_z"]


def burn(seconds):
    """Spends seconds of the calling thread's CPU time."""
    end = time.thread_time() + seconds
    while time.thread_time() < end:
        pass


def iteration(name):
    """One iteration of name: the measuring thread's CPU seconds it spent."""
    if name == "BM_Work":
        helper = threading.Thread(target=burn, args=(0.0005,))
        helper.start()
        burn(0.0005)
        helper.join()
        return 0.0005
    if name.startswith("BM_Idle"):
        return 0.0
    burn(0.001)
    return 0.001


def main():
    flags = dict(a.split("=", 1) for a in sys.argv[1:] if "=" in a)
    burn(0.1)
    if flags.get("--benchmark_list_tests") == "true":
        print("\n".join(NAMES))
        return 0
    pattern = flags.get("--benchmark_filter", "")
    wanted = [n for n in NAMES if re.search(pattern, n)]
    if len(wanted) != 1:
        print(f"this fixture runs one benchmark at a time, not {pattern!r}", file=sys.stderr)
        return 2
    name = wanted[0]
    if name == "BM_Broken":
        return 3
    counts = [1] if float(flags.get("--benchmark_min_time", "0.5")) == 0 else [1, 10, 100, 150]
    if name.startswith("BM_Fixed"):
        counts = [5]
    if name.startswith("BM_Idle") and counts == [1]:
        burn(0.05)
    for n in counts:
        if flags.get("--v") == "2":
            print(f"-- LOG(2): Running {name} for {n}", file=sys.stderr)
        measuring = sum(iteration(name) for _ in range(n))
    report = {"name": name, "run_type": "iteration", "iterations": counts[-1], "threads": 1,
              "time_unit": "ns", "real_time": measuring * 1e9 / counts[-1],
              "cpu_time": measuring * 1e9 / counts[-1]}
    if "BM_Wall" in name:
        other = "vs_other" in name
        report.update(real_time=4e6 if other else 2e6, items=6 if other else 3,
                      zero=1 if other else 0)
    print(json.dumps({"context": {}, "benchmarks": [report]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
