"""What the R and Python packages and the standard tables add to a run.

    /usr/bin/python3 bench/packages/package_bench.py [--cli PATH] [--work DIR] [--repeat N] [--read-size N]

1. Overhead, on the suite's 2000-individual cohort (simulate -n 2000 -k 5
   -s 10000 --seed 1), both choices, in interleaved rounds: the command as
   a user runs it (`vardelmotrix run PARAMS CHOICE`, with its tables), the
   same with --no-tables, and the Python package's run() and the R
   package's vdx_run(), each timed around the call inside its language
   (interpreter start-up and imports excluded, reading every result file
   into data frames included). The packages run the command through a
   small wrapper that notes when it started and ended, so each package
   call's overhead is its own time less the time of the command inside it:
   paired in the same call, the run's variation under load cancels. The
   wrapper's own start (bash) is counted as overhead.
2. Reading the results of a run of --read-size individuals (default 5000)
   into data frames: read_results() in Python, vdx_read() in R. Best of N.

The packages are installed as users install them (pip into a virtual
environment, R CMD INSTALL into a library), compiled readers included.
Prints Markdown tables for bench/README.md.
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))

# Runs the command, then appends its start and end (seconds) to $VDX_BENCH_TIMES.
WRAPPER = """#!/bin/bash
start=$EPOCHREALTIME
"$VDX_BENCH_CLI" "$@"
status=$?
echo "$start $EPOCHREALTIME" >> "$VDX_BENCH_TIMES"
exit $status
"""


def best_of(n, f):
    times = []
    for _ in range(n):
        times.append(f())
    return min(times)


def timed_command(args, cwd):
    def once():
        t = time.perf_counter()
        subprocess.run(args, cwd=cwd, check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        return time.perf_counter() - t
    return once


def in_python(code, cwd, env):
    """Seconds printed by `code` (which times its own call) in a fresh Python."""
    r = subprocess.run([env["VDX_BENCH_PYTHON"], "-c", code], cwd=cwd, env=env, check=True, capture_output=True,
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


def install_packages(work):
    """The Python package into a virtual environment and the R package into
    a library, from copies of their sources (both build in the tree given)."""
    venv = os.path.join(work, "venv")
    subprocess.run(["/usr/bin/python3", "-m", "venv", "--system-site-packages", venv], check=True)
    for name in ("python", "R"):
        shutil.rmtree(os.path.join(work, f"{name}-source"), ignore_errors=True)
        shutil.copytree(os.path.join(SOURCE, name), os.path.join(work, f"{name}-source"),
                        ignore=shutil.ignore_patterns("*.o", "*.so", "build", "__pycache__"))
    subprocess.run([os.path.join(venv, "bin", "pip"), "install", "--no-index", "--no-cache-dir",
                    os.path.join(work, "python-source")], check=True, capture_output=True)
    rlib = os.path.join(work, "rlib")
    os.makedirs(rlib, exist_ok=True)
    subprocess.run(["R", "CMD", "INSTALL", "--no-test-load", "-l", rlib, os.path.join(work, "R-source")], check=True,
                   capture_output=True)
    return os.path.join(venv, "bin", "python"), rlib


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--cli", default=os.path.join(SOURCE, "build", "app", "vardelmotrix"))
    ap.add_argument("--work", default="/tmp/vdx_package_bench")
    ap.add_argument("--repeat", type=int, default=5)
    ap.add_argument("--size", type=int, default=2000)
    ap.add_argument("--read-size", type=int, default=5000)
    ap.add_argument("--keep", action="store_true")
    a = ap.parse_args()
    cli = os.path.abspath(a.cli)
    work = os.path.abspath(a.work)
    os.makedirs(work, exist_ok=True)
    python, rlib = install_packages(work)
    wrapper = os.path.join(work, "timed_command")
    with open(wrapper, "w") as f:
        f.write(WRAPPER)
    os.chmod(wrapper, 0o755)
    times = os.path.join(work, "command_times.txt")
    env = dict(os.environ, VDX_COMMAND=wrapper, VDX_BENCH_CLI=cli, VDX_BENCH_TIMES=times, VDX_BENCH_PYTHON=python,
               R_LIBS=rlib)
    env.pop("PYTHONPATH", None)

    def inner_command():
        """Seconds of the command's run that the last package call made."""
        with open(times) as f:
            start, end = f.read().split("\n")[-2].split()
        return float(end) - float(start)

    rows = []
    d = cohort(cli, work, a.size)
    for choice in ("M", "C"):
        calls = {
            "python": lambda: in_python(
                "import time, vardelmotrix as v\n"
                f"t = time.perf_counter(); v.run('cohort_params.txt', '{choice}'); print(time.perf_counter() - t)",
                d, env),
            "r": lambda: in_r(
                "suppressMessages(library(vardelmotrix)); "
                f"cat(system.time(vdx_run('cohort_params.txt', '{choice}'))[['elapsed']], '\\n')", d, env),
        }
        variants = {
            "command": timed_command([cli, "run", "cohort_params.txt", choice], d),
            "no tables": timed_command([cli, "run", "--no-tables", "cohort_params.txt", choice], d),
        }
        overhead = {name: [] for name in calls}

        def package_call(name):
            def once():
                t = calls[name]()
                overhead[name].append(t - inner_command())
                return t
            return once

        for name in calls:
            variants[name] = package_call(name)
        # Rounds of all four, in a rotating order, so that a busy spell of
        # the machine falls on each alike; the shortest of each counts.
        best = {k: float("inf") for k in variants}
        names = list(variants)
        for round_ in range(a.repeat):
            for k in names[round_ % len(names):] + names[:round_ % len(names)]:
                best[k] = min(best[k], variants[k]())
        # The packages' own work after the command: reading the files.
        py_read, r_read = read_times(a.repeat, d, env)
        rows.append((choice, best, overhead, py_read, r_read))

    print(f"\nOverhead on {a.size} individuals ({a.repeat} interleaved rounds; the shortest time of each, and each "
          "package call less the command inside it: the least and the median, as a share of the command's "
          "shortest time)\n")
    print("| choice | command | --no-tables | Python run() | its overhead | R vdx_run() | its overhead | "
          "Python read | R read |")
    print("|---|---|---|---|---|---|---|---|---|")
    for choice, best, overhead, py_read, r_read in rows:
        base = best["command"]
        share = lambda t: f"{1000 * t:.0f} ms ({100 * t / base:.1f}%)"
        paired = lambda name: (f"{share(min(overhead[name]))}, median "
                               f"{share(statistics.median(overhead[name]))}")
        print(f"| {choice} | {base:.3f} s | {best['no tables']:.3f} s | {best['python']:.3f} s | {paired('python')} "
              f"| {best['r']:.3f} s | {paired('r')} | {share(py_read)} | {share(r_read)} |")

    d = cohort(cli, work, a.read_size)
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
        shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
