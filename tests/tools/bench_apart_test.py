#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""scripts/bench --apart against a stand-in benchmark program of known costs
(bench_apart_fixture.py): a side's time is the CPU time of its whole process per iteration
(a helper thread's included; start-up and the runs that choose the iteration count taken
out), real time and counters are taken as reported, and a side that fails is reported
without stopping the other pairs.

    bench_apart_test.py [path/to/scripts/bench]
"""
import csv
import os
import shutil
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

HERE = Path(__file__).resolve().parent
BENCH = Path(sys.argv.pop(1) if len(sys.argv) > 1 else HERE.parents[1] / "scripts" / "bench")
# Exit status that ctest reads as "skipped".
SKIP = 77


class Apart(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory(prefix="bench_apart_")
        root = Path(cls.dir.name)
        (root / "bin").mkdir()
        program = root / "bin" / "demo_bench"
        shutil.copy(HERE / "bench_apart_fixture.py", program)
        program.chmod(0o755)
        targets = root / "targets.tsv"
        targets.write_text("demo_bench\tBM_Wall/real_time\tother\t0.6\n"
                           "demo_bench\tBM_Wall/real_time\tother\t-\titems\n"
                           "demo_bench\tBM_Wall/real_time\tother\t-\tzero\n")
        cls.core = str(min(os.sched_getaffinity(0)))
        env = dict(os.environ, BENCH_CPUS=cls.core)
        res = subprocess.run(
            [sys.executable, str(BENCH), "--no-build", "--apart", "--rounds", "2",
             "--min-time", "0.01", "--filter", "demo", "--bin", str(root / "bin"),
             "--out", str(root / "out"), "--targets", str(targets)],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=300, env=env)
        cls.root = root
        cls.rc, cls.out, cls.err = res.returncode, res.stdout, res.stderr
        with open(root / "out" / "results-apart.csv", newline="") as f:
            cls.rows = {(r["ours"], r["baseline"], r["metric"]): r for r in csv.DictReader(f)}

    @classmethod
    def tearDownClass(cls):
        cls.dir.cleanup()

    def test_whole_process_cpu_per_iteration(self):
        row = self.rows[("BM_Work", "plain", "cpu_time")]
        # 1 ms an iteration on both sides. Wrong figures are far off: the measuring thread's
        # alone gives 0.5 ms for ours; the difference of the two processes over the reported
        # iterations alone gives 260 / 149 ms, about 1.75 ms; the whole process over the
        # reported iterations about 2.5 ms, and over all the iterations about 1.5 ms.
        for side in ("ours_value", "baseline_value"):
            with self.subTest(side=side):
                self.assertTrue(0.8e6 <= float(row[side]) <= 1.3e6, row)
        self.assertTrue(0.7 <= float(row["ratio_median"]) <= 1.4, row)

    def test_real_time_and_counters_as_reported(self):
        cases = [  # (metric, ours, baseline, verdict)
            ("real_time", 2e6, 4e6, "yes"),
            ("items", 3.0, 6.0, "-"),
            # A ratio of zero, which the chart leaves out (it has no place on a log scale).
            ("zero", 0.0, 1.0, "-"),
        ]
        for metric, ours, base, met in cases:
            with self.subTest(metric=metric):
                row = self.rows[("BM_Wall/real_time", "other", metric)]
                self.assertEqual((float(row["ours_value"]), float(row["baseline_value"]),
                                  float(row["ratio_median"]), row["met"]),
                                 (ours, base, ours / base, met))
        self.assertTrue((self.root / "out" / "ratios-apart.svg").is_file())

    def test_table(self):
        lines = self.out.splitlines()
        self.assertTrue(lines[0].startswith(f"# 2 rounds apart (each side in a process of its "
                                            f"own) on cores {self.core};"), lines[0])
        wall = [line.split() for line in lines if "BM_Wall/real_time vs other" in line
                and "[" not in line]
        self.assertEqual(wall, [["demo_bench:", "BM_Wall/real_time", "vs", "other", "2", "ms",
                                 "4", "ms", "0.500", "(0.500-0.500)", "<=", "0.6", "yes"]])

    def test_failed_sides_reported_and_others_measured(self):
        self.assertEqual(self.rc, 1, self.err)
        cases = [  # (ours, baseline, the start of its failure's first line, a part of it)
            ("BM_Broken", "x", "demo_bench BM_Broken: exited 3", ""),
            # The same iterations with and without a minimum time leave nothing to divide.
            ("BM_Fixed", "y", "demo_bench BM_Fixed: 5 iterations, and 5 in the one-iteration "
             "process: nothing to divide the difference by", ""),
            # No more CPU in the full process than in the one-iteration one: no figure at all.
            ("BM_Idle", "z", "demo_bench BM_Idle: ",
             " s of CPU in 261 iterations, no more than the "),
        ]
        for ours, base, start, part in cases:
            with self.subTest(ours=ours):
                failed = [e for e in self.err.splitlines() if e.startswith("bench: round ")
                          and f" {ours}:" in e]
                self.assertEqual([e[:len(f"bench: round 1: {start}")] for e in failed],
                                 [f"bench: round {r}: {start}" for r in (1, 2)], self.err)
                self.assertTrue(all(part in e for e in failed), failed)
                self.assertNotIn((ours, base, "cpu_time"), self.rows)
        self.assertIn("# 6 measurement(s) failed (above); their rounds are left out", self.err)


def cannot_run_here():
    """Why the stand-in cannot run here, or None."""
    if shutil.which("taskset") is None:
        return "taskset (util-linux) is not installed"
    with tempfile.TemporaryDirectory(prefix="bench_apart_") as d:
        probe = Path(d) / "probe"
        probe.write_text("#!/bin/sh\n")
        probe.chmod(0o755)
        try:
            subprocess.run([str(probe)], check=True)
        except OSError as e:
            return f"programs in the temporary directory cannot be run ({e.strerror})"
    return None


if __name__ == "__main__":
    problem = cannot_run_here()
    if problem:
        print(f"bench_apart_test: skipped: {problem}")
        sys.exit(SKIP)
    unittest.main(verbosity=2)
