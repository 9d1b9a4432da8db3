#!/usr/bin/python3
"""The default thread count of `vardelmotrix run` against one thread and
every core: wall time, user and system CPU of clustering runs (choice C) of
synthetic cohorts, by default of 500, 1,500 and 5,000 individuals.

    /usr/bin/python3 bench/threads/default_threads.py [--sizes 500 1500 5000]
        [--repeat 3] [--work /tmp/vdx_threads] [--keep] [--choice C]

Each cohort is `vardelmotrix simulate -n N -k 5 -s 10000 --seed 1`; each run
is `vardelmotrix run -q PARAMS C` with no thread setting, on one thread
(--threads 1 and OPENBLAS_NUM_THREADS=1) and on every core (--threads CORES
and OPENBLAS_NUM_THREADS=CORES, the cores this process may use: the earlier
default), in turn, `--repeat` times. Times come from wait4 of the child (wall from its start to its
reaping). The machine's one-minute load is read before every run: on a
shared machine the figures move with it, which is the point of the default.
Prints one Markdown table (every run, then the shortest of each setting)."""

import argparse
import os
import shutil
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def timed(args, cwd, env):
    start = time.monotonic()
    child = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.monotonic() - start
    err = child.stderr.read().decode(errors="replace")
    child.stderr.close()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        sys.exit(f"{' '.join(args)} ended with status {code}: {err}")
    return wall, usage.ru_utime, usage.ru_stime


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[500, 1500, 5000])
    ap.add_argument("--repeat", type=int, default=3)
    ap.add_argument("--work", default="/tmp/vdx_threads")
    ap.add_argument("--keep", action="store_true", help="keep the cohorts")
    ap.add_argument("--choice", default="C")
    ap.add_argument("--command", default=os.path.join(ROOT, "build", "app", "vardelmotrix"))
    a = ap.parse_args()
    cores = len(os.sched_getaffinity(0))
    settings = [("default", [], {}), ("one thread", ["--threads", "1"], {"OPENBLAS_NUM_THREADS": "1"}),
                (f"every core ({cores})", ["--threads", str(cores)], {"OPENBLAS_NUM_THREADS": str(cores)})]
    base = {k: v for k, v in os.environ.items() if k not in ("OPENBLAS_NUM_THREADS", "VDX_NUM_THREADS")}
    rows = []
    os.makedirs(a.work, exist_ok=True)
    for n in a.sizes:
        cohort = os.path.join(a.work, f"n{n}")
        os.makedirs(cohort, exist_ok=True)
        subprocess.run([a.command, "simulate", "-n", str(n), "-k", "5", "-s", "10000", "--seed", "1",
                        "--results", "res/"], cwd=cohort, check=True, stdout=subprocess.DEVNULL)
        # The settings take turns, so that a change of the load falls on all.
        for r in range(a.repeat):
            for name, option, env in settings:
                load = load_average()
                wall, user, system = timed([a.command, "run", "-q", *option, "cohort_params.txt", a.choice], cohort,
                                           {**base, **env})
                rows.append((n, name, r + 1, load, wall, user, system))
                print(f"n={n} {name} run {r + 1}: wall {wall:.2f} s, user {user:.2f} s, system {system:.2f} s "
                      f"(load {load:.1f})", file=sys.stderr, flush=True)
        if not a.keep:
            shutil.rmtree(cohort)
    print(f"{cores} cores; choice {a.choice}; `vardelmotrix simulate -n N -k 5 -s 10000 --seed 1`\n")
    print("| individuals | threads | run | load before | wall s | user s | system s |")
    print("|---:|---|---:|---:|---:|---:|---:|")
    for n, name, r, load, wall, user, system in rows:
        print(f"| {n} | {name} | {r} | {load:.1f} | {wall:.2f} | {user:.2f} | {system:.2f} |")
    print("\nShortest wall time of each setting, with the system CPU of that run:\n")
    print("| individuals | threads | wall s | system s |")
    print("|---:|---|---:|---:|")
    for n in a.sizes:
        for name, _, _ in settings:
            best = min((row for row in rows if row[0] == n and row[1] == name), key=lambda row: row[4])
            print(f"| {n} | {name} | {best[4]:.2f} | {best[6]:.2f} |")


if __name__ == "__main__":
    main()
