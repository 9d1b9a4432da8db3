#!/usr/bin/env python3
"""Time and peak memory of `vardelmotrix match` on synthetic distance matrices.

For every size N (N cases by N controls) the input writer makes a distance
matrix file and a table of individuals (five populations = five groups),
then the command runs on it: with the default limits, by the growing network
and by the single network of every pair (--all-pairs, the baseline, up to
--baseline-max); at the largest size of the list also with ratio limits,
an omit fraction, a caliper and groups; and at --large (default 10000) with
a caliper, with groups, and with neither. Time is the shortest of --repeat
runs (wall clock of the whole command: reading the 13-character fields is
most of it); memory the largest peak resident set seen (wait4's ru_maxrss).

    match_bench.py BUILD_DIR [--sizes 500 1000 ...] [--large N|0] [--repeat R] [--work DIR]
"""
import argparse
import math
import os
import shutil
import subprocess
import sys
import time


def run_measured(args):
    start = time.perf_counter()
    proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(proc.pid, 0)
    elapsed = time.perf_counter() - start
    out = proc.stdout.read().decode()
    err = proc.stderr.read().decode()
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit("failed: %s\n%s" % (" ".join(args), err))
    return elapsed, usage.ru_maxrss / 1024.0, out


def solver_line(out):
    found = [line.split(None, 1)[1] for line in out.splitlines() if line.startswith(("solver", "time"))]
    return "; ".join(found)


def total_line(out):
    for line in out.splitlines():
        if line.startswith("distance"):
            return line.split()[2].rstrip(",")
    return ""


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("build")
    ap.add_argument("--sizes", type=int, nargs="+", default=[500, 1000, 1500, 2000, 2500, 5000])
    ap.add_argument("--baseline-max", type=int, default=2500)
    ap.add_argument("--large", type=int, default=10000)
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", default="/tmp/vdx_match_bench")
    a = ap.parse_args()
    exe = os.path.join(a.build, "app", "vardelmotrix")
    writer = os.path.join(a.build, "bench", "full_matching", "write_distance_matrix")
    os.makedirs(a.work, exist_ok=True)
    rows = []

    def case(n, label, extra, repeat):
        ext = "m%04d" % n if n < 10000 else "x%04d" % (n // 10)  # five characters
        matrix = os.path.join(a.work, "distance_%s.matrix" % ext)
        table = os.path.join(a.work, "significant_eigenvector_%s.txt" % ext)
        if not os.path.exists(matrix):
            subprocess.run([writer, str(n), str(n), a.work, ext], check=True)
        best, peak, out = math.inf, 0.0, ""
        for _ in range(repeat):
            t, m, out = run_measured([exe, "match", matrix, "--individuals", table] + extra)
            best, peak = min(best, t), max(peak, m)
        size_mb = n * n * 4 / 2**20
        rows.append((n, label, best, peak, size_mb, total_line(out), solver_line(out)))
        print("%6d  %-34s %8.2f s %8.0f MiB  (matrix as floats %.0f MiB)  total %s  %s" % rows[-1], flush=True)

    largest = max(a.sizes)
    for n in sorted(a.sizes):
        case(n, "default limits", [], a.repeat)
        if n <= a.baseline_max:
            case(n, "default limits, --all-pairs (baseline)", ["--all-pairs"], a.repeat)
    for label, extra in [
        ("--max-controls 3 --min-controls 1/3", ["--max-controls", "3", "--min-controls", "1/3"]),
        ("--max-controls 2 --omit-fraction 0.1", ["--max-controls", "2", "--omit-fraction", "0.1"]),
        ("--caliper 0.5 --omit-fraction 0.05", ["--caliper", "0.5", "--omit-fraction", "0.05"]),
        ("--within-group", ["--within-group"]),
    ]:
        case(largest, label, extra, a.repeat)
    if a.large:
        for label, extra in [("--caliper 0.5 --omit-fraction 0.05", ["--caliper", "0.5", "--omit-fraction", "0.05"]), ("--within-group", ["--within-group"]),
                             ("default limits", [])]:
            case(a.large, label, extra, 1)

    # Growth: least-squares slope of log time on log n, default limits.
    def slope(label):
        pts = [(math.log(n), math.log(t)) for n, l, t, *_ in rows if l == label and t >= 0.02]
        if len(pts) < 2:
            return float("nan")
        mx = sum(x for x, _ in pts) / len(pts)
        my = sum(y for _, y in pts) / len(pts)
        return sum((x - mx) * (y - my) for x, y in pts) / sum((x - mx) ** 2 for x, _ in pts)

    print()
    print("| N x N | limits | time | peak memory | matrix as floats | total distance | solver |")
    print("|---|---|---|---|---|---|---|")
    for n, label, t, m, s, total, solver in rows:
        print("| %d | %s | %.2f s | %.0f MiB | %.0f MiB | %s | %s |" % (n, label, t, m, s, total, solver))
    print()
    print("growth exponent of time in N (default limits): %.2f; baseline (--all-pairs): %.2f"
          % (slope("default limits"), slope("default limits, --all-pairs (baseline)")))
    shutil.rmtree(a.work, ignore_errors=True)


if __name__ == "__main__":
    main()
