#!/usr/bin/env python3
# SPDX-License-Identifier: Apache-2.0
"""The instruction gate of scripts/bench at its limit: a pair whose instruction ratio is exactly
1.05 times its record passes, one a hair above fails, and so do a pair without a record and a
count that cannot be read. The counts come from a CSV (--counts) and the records from a
targets file of the test's own (--targets), so no benchmark runs and no valgrind is needed.

    bench_gate_test.py [path/to/scripts/bench]
"""
import csv
import math
import os
import subprocess
import sys
import tempfile
import unittest
from pathlib import Path

BENCH = Path(sys.argv.pop(1) if len(sys.argv) > 1 else
             Path(__file__).resolve().parents[2] / "scripts" / "bench")
PROGRAM = "demo_bench"
# The baseline's count per iteration: with a record of four decimals, ours = record * 1.05 *
# BASE is a whole number, so the ratio ours / BASE is exactly 1.05 times the record.
BASE = 10000.0


def at_limit(record):
    """Ours' count per iteration whose ratio to BASE is exactly 1.05 times record (text)."""
    tenths_of_thousandths = round(float(record) * 10000)
    assert (tenths_of_thousandths * 105) % 100 == 0, record
    return float(tenths_of_thousandths * 105 // 100)


class Gate(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.TemporaryDirectory(prefix="bench_gate_")
        self.addCleanup(self.dir.cleanup)
        self.root = Path(self.dir.name)

    def check(self, records, counts):
        """Runs the gate over records [(ours, baseline, ratio text)] and counts [(ours,
        baseline, ours per iteration, baseline per iteration)]: (exit status, stdout,
        stderr)."""
        targets = self.root / "targets.tsv"
        lines = ["# program\tours\tbaseline\tlimit\tmetric",
                 f"{PROGRAM}\tBM_Timed\tother\t1.1"]  # a timed row, which the gate ignores
        lines += [f"{PROGRAM}\t{o}\t{b}\t{r}\tinstructions" for o, b, r in records]
        targets.write_text("\n".join(lines) + "\n")
        counts_csv = self.root / "counts.csv"
        with open(counts_csv, "w", newline="") as f:
            w = csv.writer(f)
            w.writerow(["program", "ours", "baseline", "ours_per_iteration",
                        "baseline_per_iteration", "ratio", "recorded_ratio", "status"])
            for o, b, oc, bc in counts:
                # repr keeps every bit of the count, as the script's own CSV does.
                w.writerow([PROGRAM, o, b, repr(oc) if isinstance(oc, float) else oc,
                            repr(bc) if isinstance(bc, float) else bc, "", "", ""])
        res = subprocess.run(
            [sys.executable, str(BENCH), "--no-build", "--instructions", "--check",
             "--counts", str(counts_csv), "--targets", str(targets),
             "--out", str(self.root / "out")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        return res.returncode, res.stdout, res.stderr

    def test_limit(self):
        # Records around 1 and below it; 0.5680, 0.1420 and 0.2840 are among those whose
        # product with 1.05 rounds below the ratio in binary floating point.
        for record in ("1.0000", "2.0000", "0.5680", "0.1420", "0.2840", "0.8000", "0.0240"):
            limit = at_limit(record)
            cases = [  # (ours per iteration, exit status, status in the table)
                (limit, 0, "ok"),
                (limit - 1, 0, "ok"),
                (math.nextafter(limit, math.inf), 1, "ROSE"),
                (limit + 1, 1, "ROSE"),
            ]
            for ours, code, status in cases:
                with self.subTest(record=record, ours=ours):
                    rc, out, err = self.check([("BM_Pair", "base", record)],
                                              [("BM_Pair", "base", ours, BASE)])
                    self.assertEqual(rc, code, out + err)
                    row = [line for line in out.splitlines() if line.startswith(PROGRAM)]
                    self.assertEqual(len(row), 1, out)
                    self.assertEqual(row[0].split()[-1], status, out)
                    risen = f"bench: ROSE: {PROGRAM}: BM_Pair vs base"
                    self.assertEqual(risen in err.splitlines(), code == 1, err)

    def test_one_pair_fails_the_run_and_is_named(self):
        rc, out, err = self.check(
            [("BM_A", "x", "1.0000"), ("BM_B", "y", "1.0000"), ("BM_C", "z", "0.5000")],
            [("BM_A", "x", 10500.0, BASE), ("BM_B", "y", 10501.0, BASE),
             ("BM_C", "z", 5250.0, BASE)])
        self.assertEqual(rc, 1, out + err)
        named = [line for line in err.splitlines() if line.startswith("bench: ROSE: ")]
        self.assertEqual(named, [f"bench: ROSE: {PROGRAM}: BM_B vs y"], err)
        self.assertIn("bench: instruction gate failed", err)

    def test_unrecorded_and_unreadable(self):
        cases = [  # (records, counts, the line the gate prints)
            ([], [("BM_New", "base", 100.0, BASE)],
             f"bench: unrecorded: {PROGRAM}: BM_New vs base"),
            # A record of another pair's baseline does not stand in.
            ([("BM_New", "other", "1.0000")], [("BM_New", "base", 100.0, BASE)],
             f"bench: unrecorded: {PROGRAM}: BM_New vs base"),
            ([("BM_Pair", "base", "1.0000")], [("BM_Pair", "base", "many", BASE)],
             "line 2: could not convert string to float: 'many'"),
            ([("BM_Pair", "base", "1.0000")], [("BM_Pair", "base", 100.0, 0.0)],
             "line 2: a name is empty or a count is not above zero"),
        ]
        for records, counts, line in cases:
            with self.subTest(line=line):
                rc, out, err = self.check(records, counts)
                self.assertEqual(rc, 1, out + err)
                self.assertTrue(any(e.endswith(line) for e in err.splitlines()), err)

    def test_missing_counts_file(self):
        res = subprocess.run(
            [sys.executable, str(BENCH), "--no-build", "--instructions", "--check",
             "--counts", str(self.root / "absent.csv"), "--out", str(self.root / "out")],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=60)
        self.assertEqual(res.returncode, 1, res.stderr)
        self.assertIn("bench: cannot read the counts:", res.stderr)
        self.assertNotIn("Traceback", res.stderr)


if __name__ == "__main__":
    os.environ.pop("BENCH_CPUS", None)
    unittest.main(verbosity=2)
