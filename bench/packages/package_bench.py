"""What the R and Python packages and the standard tables add to a run.

    /usr/bin/python3 bench/packages/package_bench.py [--cli PATH] [--work DIR] [--repeat N] [--read-size N]

1. Overhead, on the suite's 2000-individual cohort (simulate -n 2000 -k 5
   -s 10000 --seed 1), both choices: the command alone with --no-tables
   (the baseline: the library's files only), the command with its tables,
   the Python package's run() and the R package's vdx_run(), each timed
   around the call inside its language (interpreter start-up and imports
   excluded, reading the results into data frames included). Best of N.
2. Reading the results of a run of --read-size individuals (default 5000)
   into data frames: read_results() in Python, vdx_read() in R. Best of N.

Prints a Markdown table for bench/README.md.
"""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))


def best_of(n, f):
    times = []
    for _ in range(n):
        times.append(f())
    return min(times)


def timed_command(args, cwd):
    def once():
        t = time.perf_counter()
        subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL)
        return time.perf_counter() - t
    return once


def in_python(code, cwd, env):
    """Seconds printed by `code` (which times its own call) in a fresh Python."""
    r = subprocess.run(["/usr/bin/python3", "-c", code], cwd=cwd, env=env, check=True, capture_output=True,
                       text=True)
    return float(r.stdout.strip().splitlines()[-1])


def in_r(code, cwd, env):
    r = subprocess.run(["Rscript", "-e", code], cwd=cwd, env=env, check=True, capture_output=True, text=True)
    return float(r.stdout.strip().splitlines()[-1])


def read_times(repeat, cwd, env):
    """Seconds to read the files of the run in cwd/out into data frames:
    read_results() in Python, vdx_read() in R (best of `repeat` each)."""
    py = best_of(repeat, lambda: in_python(
        "import time, vardelmotrix as v\n"
        "t = time.perf_counter(); v.read_results('out', 'bench'); print(time.perf_counter() - t)", cwd, env))
    r = best_of(repeat, lambda: in_r(
        "suppressMessages(library(vardelmotrix)); "
        "cat(system.time(vdx_read('out', 'bench'))[['elapsed']], '\\n')", cwd, env))
    return py, r


def cohort(cli, work, n):
    d = os.path.join(work, f"n{n}")
    if not os.path.exists(os.path.join(d, "cohort_params.txt")):
        os.makedirs(d, exist_ok=True)
        subprocess.run([cli, "simulate", "-n", str(n), "-k", "5", "-s", "10000", "--seed", "1", "--out", ".",
                        "--ext", "bench", "--results", "out/"], cwd=d, check=True, stdout=subprocess.DEVNULL)
        os.makedirs(os.path.join(d, "out"), exist_ok=True)
    return d


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default=os.path.join(SOURCE, "build", "app", "vardelmotrix"))
    ap.add_argument("--work", default="/tmp/vdx_package_bench")
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--size", type=int, default=2000)
    ap.add_argument("--read-size", type=int, default=5000)
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    cli = os.path.abspath(a.cli)
    os.makedirs(a.work, exist_ok=True)
    rlib = os.path.join(a.work, "rlib")
    os.makedirs(rlib, exist_ok=True)
    subprocess.run(["R", "CMD", "INSTALL", "--no-test-load", "-l", rlib, os.path.join(SOURCE, "R")], check=True,
                   capture_output=True)
    env = dict(os.environ, VDX_COMMAND=cli, PYTHONPATH=os.path.join(SOURCE, "python"), R_LIBS=rlib)

    rows = []
    d = cohort(cli, a.work, a.size)
    for choice in ("M", "C"):
        variants = {
            "base": timed_command([cli, "run", "-q", "--no-tables", "cohort_params.txt", choice], d),
            "tables": timed_command([cli, "run", "-q", "cohort_params.txt", choice], d),
            "python": lambda: in_python(
                "import time, vardelmotrix as v\n"
                f"t = time.perf_counter(); v.run('cohort_params.txt', '{choice}'); print(time.perf_counter() - t)",
                d, env),
            "r": lambda: in_r(
                "suppressMessages(library(vardelmotrix)); "
                f"cat(system.time(vdx_run('cohort_params.txt', '{choice}'))[['elapsed']], '\\n')", d, env),
        }
        # Rounds of all four, in a rotating order, so that a busy spell of
        # the machine falls on each alike; the shortest of each counts.
        best = {k: float("inf") for k in variants}
        names = list(variants)
        for round_ in range(a.repeat):
            for k in names[round_ % 4:] + names[:round_ % 4]:
                best[k] = min(best[k], variants[k]())
        # The packages' own work after the command: reading the files.
        py_read, r_read = read_times(a.repeat, d, env)
        rows.append((choice, best, py_read, r_read))

    print(f"\nOverhead on {a.size} individuals (shortest of {a.repeat} interleaved rounds; seconds, and % over "
          "the command with --no-tables)\n")
    print("| choice | command --no-tables | command (tables) | Python run() | R vdx_run() | Python read | R read |")
    print("|---|---|---|---|---|---|---|")
    for choice, best, py_read, r_read in rows:
        base = best["base"]
        pct = lambda t: f"{t:.3f} s ({100 * (t - base) / base:+.1f}%)"
        print(f"| {choice} | {base:.3f} s | {pct(best['tables'])} | {pct(best['python'])} | {pct(best['r'])} | "
              f"{py_read:.3f} s ({100 * py_read / base:.1f}%) | {r_read:.3f} s ({100 * r_read / base:.1f}%) |")

    d = cohort(cli, a.work, a.read_size)
    print(f"\nReading the results of {a.read_size} individuals into data frames (best of {a.repeat})\n")
    print("| choice | result files | Python read_results() | R vdx_read() |")
    print("|---|---|---|---|")
    for choice in ("M", "C"):
        subprocess.run([cli, "run", "-q", "cohort_params.txt", choice], cwd=d, check=True)
        read = ["VDX_log_", "eigen_gap_", "significant_eigenvalues_", "significant_eigenvector_"]
        read += ["clusters_", "minimum_distance_"] if choice == "C" else ["distance_"]
        size = sum(os.path.getsize(os.path.join(d, "out", f)) for f in os.listdir(os.path.join(d, "out"))
                   if "bench" in f and f.startswith(tuple(read)))
        py, r = read_times(a.repeat, d, env)
        print(f"| {choice} | {size / 1e6:.1f} MB | {py:.3f} s | {r:.3f} s |")
    if not a.keep:
        shutil.rmtree(a.work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
