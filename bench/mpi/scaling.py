#!/usr/bin/python3
"""Strong scaling of vardelmotrix-mpi against the one-process run.

    bench/mpi/scaling.py [--sizes 5000 10000] [--ranks 1 2 4 8] [--threads 1 2]
                         [--baseline-threads 12] [--choice M] [--work DIR] [--keep]
                         [--params FILE] [--no-baseline] [--solvers scalapack elpa]
    bench/mpi/scaling.py --crossover [--sizes 500 1000 2000 3000] [--ranks 4]

For every size: `vardelmotrix simulate -n N -k 5 -s 10000 --seed 1
--precision 9` (five populations), one `vardelmotrix run` with
--baseline-threads OpenBLAS threads, then one `mpirun -np P
vardelmotrix-mpi run` per rank count and threads per rank (all subsets on
ELPA unless --crossover), each rank with as many of the library's worker
threads as BLAS threads (--threads). Times are wall-clock seconds of the whole run; the
distributed runs also report each step (VDX_MPI_TIMES) and the peak resident
memory of every rank. Memory of the one-process run is its ru_maxrss.

--params FILE runs an existing cohort instead of a simulated one: its
parameter file, copied into WORK/cohort with the output directory WORK/cohort/out/
(the cohort's own directory is only read); --sizes is then its size, for
the table. --no-baseline leaves out the one-process run. --solvers runs each
distributed run with each of the named eigensolvers (VDX_MPI_SOLVER; the
program's default when not given).

--crossover times the all-eigenvalue decomposition of N individuals by
LAPACK on rank 0 against each of --solvers on all ranks (ELPA when not
given), the choice the program makes for every subset
(VDX_MPI_LAPACK_BELOW).

Prints a Markdown table and writes WORK/scaling.json.
"""
import argparse
import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


def environment(threads, extra=None):
    env = dict(os.environ)
    env.update({
        "OMPI_ALLOW_RUN_AS_ROOT": "1",
        "OMPI_ALLOW_RUN_AS_ROOT_CONFIRM": "1",
        "OMPI_MCA_btl": "self,vader,tcp",
        "OMPI_MCA_btl_tcp_if_include": "lo",
        "OMPI_MCA_oob_tcp_if_include": "lo",
        "OPENBLAS_NUM_THREADS": str(threads),
        "OMP_NUM_THREADS": str(threads),
    })
    env.update(extra or {})
    return env


def timed(args, cwd, env):
    """Wall seconds, peak resident MiB of the process tree's largest child,
    standard error."""
    start = time.monotonic()
    p = subprocess.Popen(args, cwd=cwd, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    err = p.stderr.read()
    _, status, usage = os.wait4(p.pid, 0)
    seconds = time.monotonic() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"failed: {' '.join(args)}\n{err}")
    return seconds, usage.ru_maxrss / 1024.0, err


REPORT = re.compile(r"vardelmotrix-mpi: \[\s*([\d.]+) s\] (.*)")


def steps(stderr):
    """(seconds from the previous mark, what) of each reported mark (the
    reading and the weight matrix are reported as they end, a decomposition
    as it starts), and the peak MiB of every rank."""
    marks = [(float(m.group(1)), m.group(2)) for m in map(REPORT.match, stderr.splitlines()) if m]
    peaks = []
    durations = []
    previous = 0.0
    for t, what in marks:
        if what.startswith("peak resident memory per rank"):
            peaks = [int(x) for x in what.split(":")[1].split()]
        else:
            durations.append((t - previous, what))
            previous = t
    return durations, peaks


def simulate(tools, work, n):
    directory = os.path.join(work, f"n{n}")
    params = os.path.join(directory, "params.txt")
    if not os.path.exists(params):
        os.makedirs(directory, exist_ok=True)
        subprocess.run([tools["one"], "simulate", "-n", str(n), "-k", "5", "-s", "10000", "--seed", "1",
                        "--precision", "9", "-o", ".", "--name", "c", "--results", "out"],
                       cwd=directory, env=environment(12), check=True, stdout=subprocess.DEVNULL)
        os.rename(os.path.join(directory, "c_params.txt"), params)
    return directory


def existing_cohort(work, params):
    """WORK/cohort/params.txt: the lines of `params` with the output directory
    WORK/cohort/out/ and the input files as absolute paths."""
    directory = os.path.join(work, "cohort")
    os.makedirs(os.path.join(directory, "out"), exist_ok=True)
    base = os.path.dirname(os.path.abspath(params))
    with open(params) as f:
        lines = f.read().splitlines()
    out = []
    for k, line in enumerate(lines):
        if k == 1:
            line = f'"{directory}/out/"    output directory (ends in /)'
        elif k in (2, 3):
            path, rest = re.match(r'\s*"([^"]*)"(.*)', line).groups()
            line = f'"{os.path.join(base, path)}"{rest}'
        out.append(line)
    with open(os.path.join(directory, "params.txt"), "w") as f:
        f.write("\n".join(out) + "\n")
    return directory


def mpi_args(tools, ranks, threads, choice):
    """Each rank with `threads` worker threads (its BLAS threads come from
    the environment)."""
    return [tools["mpirun"], "--oversubscribe", "--bind-to", "none", "-np", str(ranks), tools["mpi"], "run",
            "params.txt", choice, "--threads", str(threads)]


def scaling(tools, a, results):
    for n in a.sizes:
        d = existing_cohort(a.work, a.params) if a.params else simulate(tools, a.work, n)
        row = {"n": n, "one": None, "mpi": []}
        if not a.no_baseline:
            print(f"uptime before: {os.getloadavg()}", flush=True)
            one_s, one_mib, _ = timed([tools["one"], "run", "params.txt", a.choice, "--quiet"], d,
                                      environment(a.baseline_threads))
            row["one"] = {"threads": a.baseline_threads, "seconds": one_s, "peak_mib": one_mib}
            print(f"n={n}: one process, {a.baseline_threads} threads: {one_s:.1f} s, {one_mib:.0f} MiB", flush=True)
        for solver, t, p in itertools.product(a.solvers, a.threads, a.ranks):
            settings = {"VDX_MPI_TIMES": "1", "VDX_MPI_LAPACK_BELOW": "0"}
            if solver:
                settings["VDX_MPI_SOLVER"] = solver
            print(f"uptime before: {os.getloadavg()}", flush=True)
            s, _, err = timed(mpi_args(tools, p, t, a.choice), d, environment(t, settings))
            durations, peaks = steps(err)
            row["mpi"].append({"ranks": p, "threads": t, "solver": solver, "seconds": s, "peak_mib": peaks,
                               "steps": durations})
            print(f"n={n}: {p} ranks x {t} threads{', ' + solver if solver else ''}: {s:.1f} s, "
                  f"peak per rank {peaks} MiB", flush=True)
            for seconds, what in durations:
                print(f"    +{seconds:8.2f} s to: {what}", flush=True)
        print(f"load after: {os.getloadavg()}", flush=True)
        results.append(row)
        if not a.keep and not a.params:
            shutil.rmtree(d)


def crossover(tools, a, results):
    for n in a.sizes:
        d = simulate(tools, a.work, n)
        roads = [(10 ** 9, "LAPACK on rank 0", "elpa")] + [(0, solver, solver) for solver in a.crossover_solvers]
        for p in a.ranks:
            for below, road, solver in roads:
                _, _, err = timed(mpi_args(tools, p, 1, "M"), d,
                                  environment(1, {"VDX_MPI_TIMES": "1", "VDX_MPI_LAPACK_BELOW": str(below),
                                                  "VDX_MPI_SOLVER": solver}))
                durations, _ = steps(err)
                # The decomposition runs from its mark to the next one.
                k = next(i for i, (_, what) in enumerate(durations) if what.startswith("eigenvalues"))
                first = durations[k + 1][0]
                results.append({"n": n, "ranks": p, "road": road, "eigenvalues_seconds": first})
                print(f"n={n}, {p} ranks: all eigenvalues by {road}: {first:.2f} s", flush=True)
        if not a.keep:
            shutil.rmtree(d)


def table(a, results):
    if a.crossover:
        roads = ["LAPACK on rank 0"] + a.crossover_solvers
        print(f"\n| n | ranks | {' | '.join(f'{r} (s)' for r in roads)} |\n|---|---|{'---|' * len(roads)}")
        by = {}
        for r in results:
            by.setdefault((r["n"], r["ranks"]), {})[r["road"]] = r["eigenvalues_seconds"]
        for (n, p), v in sorted(by.items()):
            print(f"| {n} | {p} | {' | '.join(f'{v[r]:.2f}' for r in roads)} |")
        return
    print("\n| n | run | seconds | speed-up | peak MiB per rank (rank 0 .. P-1) |\n|---|---|---|---|---|")
    for r in results:
        one = r["one"]
        if one:
            print(f"| {r['n']} | one process, {one['threads']} threads | {one['seconds']:.1f} | 1.00 | "
                  f"{one['peak_mib']:.0f} |")
        for m in r["mpi"]:
            speed_up = f"{one['seconds'] / m['seconds']:.2f}" if one else "-"
            solver = f", {m['solver']}" if m.get("solver") else ""
            print(f"| {r['n']} | {m['ranks']} ranks x {m['threads']} threads{solver} | {m['seconds']:.1f} | "
                  f"{speed_up} | {' '.join(map(str, m['peak_mib']))} |")


def main():
    p = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    p.add_argument("--sizes", type=int, nargs="+")
    p.add_argument("--ranks", type=int, nargs="+", default=[1, 2, 4, 8])
    p.add_argument("--threads", type=int, nargs="+", default=[1, 2])
    p.add_argument("--baseline-threads", type=int, default=12)
    p.add_argument("--choice", default="M")
    p.add_argument("--crossover", action="store_true")
    p.add_argument("--build", default=os.path.join(ROOT, "build"))
    p.add_argument("--work", default="/tmp/vdx_mpi_bench")
    p.add_argument("--keep", action="store_true")
    p.add_argument("--params", help="the parameter file of an existing cohort")
    p.add_argument("--no-baseline", action="store_true")
    p.add_argument("--solvers", nargs="+", choices=["scalapack", "elpa"], default=[None])
    a = p.parse_args()
    a.crossover_solvers = [x for x in a.solvers if x] or ["elpa"]
    if a.sizes is None:
        a.sizes = [500, 1000, 2000, 3000] if a.crossover else [5000, 10000]
    tools = {"one": os.path.join(a.build, "app", "vardelmotrix"),
             "mpi": os.path.join(a.build, "mpi", "vardelmotrix-mpi"),
             "mpirun": shutil.which("mpirun") or "mpirun"}
    os.makedirs(a.work, exist_ok=True)
    results = []
    (crossover if a.crossover else scaling)(tools, a, results)
    with open(os.path.join(a.work, "crossover.json" if a.crossover else "scaling.json"), "w") as f:
        json.dump(results, f, indent=1)
    table(a, results)


if __name__ == "__main__":
    main()
