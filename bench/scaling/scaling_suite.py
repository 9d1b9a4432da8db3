#!/usr/bin/python3
"""One machine to its limit: whole runs of both choices on cohorts of 2000 to
20000 individuals (20000 SNPs, five populations), on one thread and on all
cores, with the exact and the fast solver; per-step times, peak memory, the
share of the run inside the eigen-solver calls, and the targets.

Every run goes through `vardelmotrix run -q --threads T [--fast]` with
OPENBLAS_NUM_THREADS=T, its MMp file read into the page cache just before. The solver time comes from bench/scaling/solver_timer.c,
preloaded: it times each DSYEV and DSYEVR call and writes the totals when the
process exits. Step times come from following the run log, as in bench/run.
With --baseline EXE the same cohorts also go through another build (the
code before this work) for its whole-run time and memory, and every exact
result file is compared with it byte for byte.

Checks: the exact files are the same as the baseline's; the fast mode finds the same number of significant
eigenvalues and the same cluster of every individual; peak memory within
2 x 8n^2 + 300 MB (clustering) and 3 x 8n^2 + 300 MB (matching); with all
cores, total time at most 1.10 x the solver time from 5000 individuals on;
the fast clustering run at 10000 individuals at least 1.5 x faster than the
exact one. Writes WORK/scaling.json and the tables between the scaling
markers of bench/README.md. Exit status 1 when a check fails.
"""
import argparse
import filecmp
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(REPO, "bench", "suite"))
from bench_suite import CLUSTER_STEPS, MATCHING_STEPS, LogFollower, step_times  # noqa: E402

MB = 1e6
BEGIN = "<!-- scaling begin: written by bench/scaling/scaling_suite.py -->"
END = "<!-- scaling end -->"


def simulate(exe, work, n, snps):
    d = os.path.join(work, f"n{n}")
    params = os.path.join(d, "cohort_params.txt")
    if not os.path.exists(params):
        subprocess.run([exe, "simulate", "-n", str(n), "-s", str(snps), "-k", "5", "--fst", "0.01", "--seed", "1",
                        "--out", d, "--ext", "s"], check=True, stdout=subprocess.DEVNULL)
    return d, params


def params_for(cohort_dir, params, label):
    """A copy of the parameter file writing into a directory of its own."""
    out = os.path.join(cohort_dir, label) + "/"
    os.makedirs(out, exist_ok=True)
    with open(params) as f:
        lines = f.read().splitlines()
    lines[1] = f'"{out}"'
    path = os.path.join(cohort_dir, f"params_{label}.txt")
    with open(path, "w") as f:
        f.write("\n".join(lines) + "\n")
    return path, out


def cache_input(params):
    """Reads the run's MMp file (line 3 of the parameter file) into the page
    cache: this machine's reclaim takes idle page cache within seconds to
    minutes, so a run after a pause would read part of its input from the
    disk, and time the disk rather than the program."""
    with open(params) as f:
        mmp = f.read().splitlines()[2].split('"')[1]
    with open(mmp, "rb") as f:
        while f.read(1 << 24):
            pass


def run(exe, params, out_dir, choice, threads, fast, timer, extra_args=True):
    cache_input(params)
    log = os.path.join(out_dir, "VDX_log_s    .txt")
    if os.path.exists(log):
        os.unlink(log)
    solver_log = os.path.join(out_dir, "solver_times.txt")
    env = dict(os.environ, OPENBLAS_NUM_THREADS=str(threads), VDX_BENCH_SOLVER_LOG=solver_log, LD_PRELOAD=timer)
    args = [exe, "run", "-q", params, choice]
    if extra_args:
        args += ["--threads", str(threads)] + (["--fast"] if fast else [])
    t0 = time.perf_counter()
    proc = subprocess.Popen(args, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
    follower = LogFollower(log, t0, interval=0.005)
    follower.start()
    _, status, usage = os.wait4(proc.pid, 0)
    total = time.perf_counter() - t0
    follower.finish()
    code = os.waitstatus_to_exitcode(status)
    if code != 0:
        raise RuntimeError(f"{' '.join(args)}: exit status {code}: {proc.stderr.read().decode(errors='replace')}")
    solver = {}
    with open(solver_log) as f:
        for line in f:
            name, calls, seconds = line.split()
            solver[name] = {"calls": int(calls), "seconds": float(seconds)}
    steps = step_times(follower.lines, CLUSTER_STEPS if choice == "C" else MATCHING_STEPS, total)
    return {"total": total, "steps": steps, "maxrss_bytes": usage.ru_maxrss * 1024, "solver": solver,
            "solver_seconds": sum(s["seconds"] for s in solver.values())}


def result_files(out_dir):
    """The files of a run but its log and its run lock, which name its own directory and parameter file."""
    return sorted(f for f in os.listdir(out_dir)
                  if f != "solver_times.txt" and not f.startswith("VDX_log") and not f.startswith(".VDX_run_"))


def manifest_entries(path):
    """The file lines of a manifest (size, SHA-256, name) but the log's: the
    rest, and the log, name the run's own directory and parameter file."""
    with open(path) as f:
        return [line for line in f if line.startswith("file ") and not line.split(" ", 3)[3].startswith("VDX_log_")]


def same_log(a, b):
    """The run logs alike but for the output directory they name."""
    def text(d):
        name = [f for f in os.listdir(d) if f.startswith("VDX_log_")][0]
        with open(os.path.join(d, name), "rb") as f:
            return f.read().replace(os.path.join(d, "").encode(), b"OUT/")
    return text(a) == text(b)


def same_files(a, b):
    fa, fb = result_files(a), result_files(b)
    if fa != fb or not same_log(a, b):
        return False
    return all(manifest_entries(os.path.join(a, f)) == manifest_entries(os.path.join(b, f)) if f.startswith("manifest_")
               else filecmp.cmp(os.path.join(a, f), os.path.join(b, f), shallow=False) for f in fa)


def clusters(out_dir):
    """Identifier and cluster of every line of the cluster file."""
    name = [f for f in os.listdir(out_dir) if f.startswith("clusters_")][0]
    with open(os.path.join(out_dir, name)) as f:
        return [line.split()[0] + " " + line.split()[4] for line in f]


def significant(out_dir):
    name = [f for f in os.listdir(out_dir) if f.startswith("significant_eigenvalues_")][0]
    with open(os.path.join(out_dir, name)) as f:
        return sum(1 for line in f if line.strip())


def memory_limit(n, choice):
    return (2 if choice == "C" else 3) * 8 * n * n + 300 * MB


def table(results, sizes):
    lines = []
    for choice, name in (("M", "Matching"), ("C", "Clustering")):
        steps = [s for s, _ in (MATCHING_STEPS if choice == "M" else CLUSTER_STEPS)]
        configs = [(n, c) for n in sizes for c in results.get(str(n), {}) if c.startswith(choice + " ")]
        if not configs:
            continue
        lines.append(f"{name} choice ({choice}), seconds per step; the columns are individuals, threads "
                     "(library and OpenBLAS) and solver mode:")
        lines.append("")
        heads = [f"{n}, {results[str(n)][c]['threads']} thr, {results[str(n)][c]['mode']}" for n, c in configs]
        lines.append("| step | " + " | ".join(heads) + " |")
        lines.append("|---" * (len(heads) + 1) + "|")
        for s in steps:
            lines.append(f"| {s} | " + " | ".join(f"{results[str(n)][c]['steps'][s]:.2f}" for n, c in configs) + " |")
        rows = [
            ("**whole run**", lambda r: f"**{r['total']:.1f}**"),
            ("inside DSYEV (calls)", lambda r: f"{r['solver']['dsyev']['seconds']:.1f} ({r['solver']['dsyev']['calls']})"),
            ("inside DSYEVR (calls)",
             lambda r: f"{r['solver']['dsyevr']['seconds']:.1f} ({r['solver']['dsyevr']['calls']})"),
            ("share inside the solvers", lambda r: f"{100 * r['solver_seconds'] / r['total']:.1f}%"),
            ("whole run / solver time", lambda r: f"{r['total'] / r['solver_seconds']:.3f}"),
            ("outside the solvers (s)", lambda r: f"{r['total'] - r['solver_seconds']:.2f}"),
            ("peak memory (MB)", lambda r: f"{r['maxrss_bytes'] / MB:.0f}"),
            ("memory limit (MB)", lambda r: f"{r['memory_limit'] / MB:.0f}"),
            ("before: whole run (s)", lambda r: f"{r['baseline']['total']:.1f}" if "baseline" in r else "-"),
            ("before: peak memory (MB)",
             lambda r: f"{r['baseline']['maxrss_bytes'] / MB:.0f}" if "baseline" in r else "-"),
            ("before: outside the solvers (s)",
             lambda r: f"{r['baseline']['total'] - r['baseline']['solver_seconds']:.2f}" if "baseline" in r else "-"),
        ]
        for label, fmt in rows:
            lines.append(f"| {label} | " + " | ".join(fmt(results[str(n)][c]) for n, c in configs) + " |")
        lines.append("")
    return lines


def write_readme(readme, text, begin=BEGIN, end=END):
    """Replaces the block between the markers (appends it when absent; a
    file not there yet is made, so a run's hours are never lost to it)."""
    content = ""
    if os.path.exists(readme):
        with open(readme) as f:
            content = f.read()
    block = begin + "\n" + text + end
    if begin in content:
        content = content[:content.index(begin)] + block + content[content.index(end) + len(end):]
    elif content:
        content = content.rstrip("\n") + "\n\n" + block + "\n"
    else:
        content = block + "\n"
    with open(readme, "w") as f:
        f.write(content)


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[2000, 5000, 10000])
    ap.add_argument("--large", action="store_true", help="add 20000 individuals (8.7 GB of MMp text, 10 GB memory)")
    ap.add_argument("--one-thread-sizes", type=int, nargs="*", default=[2000, 5000],
                    help="sizes also run on one thread (the larger ones take hours there)")
    ap.add_argument("--threads", type=int, default=os.cpu_count(), help="all cores (default: %(default)s)")
    ap.add_argument("--choices", nargs="+", default=["M", "C"])
    ap.add_argument("--modes", nargs="+", default=["exact", "fast"])
    ap.add_argument("--snps", type=int, default=20000)
    ap.add_argument("--work", default="/tmp/vdx_scaling")
    ap.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    ap.add_argument("--baseline", help="vardelmotrix of another build, run on every exact configuration with all cores")
    ap.add_argument("--readme", default=os.path.join(REPO, "bench", "README.md"))
    args = ap.parse_args()
    sizes = args.sizes + ([20000] if args.large and 20000 not in args.sizes else [])
    os.makedirs(args.work, exist_ok=True)
    exe = os.path.join(args.build_dir, "app", "vardelmotrix")
    timer = os.path.join(args.work, "solver_timer.so")
    subprocess.run(["cc", "-O2", "-shared", "-fPIC", "-o", timer, os.path.join(HERE, "solver_timer.c"), "-ldl"],
                   check=True)
    results_path = os.path.join(args.work, "scaling.json")
    results = {}
    if os.path.exists(results_path):
        with open(results_path) as f:
            results = json.load(f)
    load_before = os.getloadavg()[0]
    checks = []
    for n in sizes:
        cohort, params = simulate(exe, args.work, n, args.snps)
        mine = results.setdefault(str(n), {})
        thread_counts = ([1] if n in args.one_thread_sizes and args.threads != 1 else []) + [args.threads]
        for choice in args.choices:
            for threads in thread_counts:
                for mode in args.modes:
                    label = f"{choice}_{threads}_{mode}"
                    p, out = params_for(cohort, params, label)
                    print(f"n = {n}: {choice}, {threads} threads, {mode}", flush=True)
                    r = run(exe, p, out, choice, threads, mode == "fast", timer)
                    r.update(threads=threads, mode=mode, memory_limit=memory_limit(n, choice))
                    if args.baseline and mode == "exact" and threads == args.threads:
                        bp, bout = params_for(cohort, params, label + "_before")
                        r["baseline"] = run(args.baseline, bp, bout, choice, threads, False, timer, extra_args=False)
                        checks.append((same_files(out, bout),
                                       f"n = {n} {choice}: the files are byte for byte those of the code before"))
                    mine[f"{choice} {threads} {mode}"] = r
                    with open(results_path, "w") as f:
                        json.dump(results, f, indent=1)
                    checks.append((r["maxrss_bytes"] <= r["memory_limit"],
                                   f"n = {n} {choice} {threads} threads {mode}: peak memory "
                                   f"{r['maxrss_bytes'] / MB:.0f} MB (<= {r['memory_limit'] / MB:.0f} MB)"))
                    if threads == args.threads and n >= 5000:
                        ratio = r["total"] / r["solver_seconds"]
                        checks.append((ratio <= 1.10, f"n = {n} {choice} {mode}, all cores: whole run "
                                                      f"{ratio:.3f} x the solver time (<= 1.10)"))
            # One thread and all cores differ in OpenBLAS's thread count too,
            # which changes the solvers' last bits: the library's own thread
            # counts are compared by the tests, at one OpenBLAS thread count.
            if "exact" in args.modes and "fast" in args.modes:
                e = os.path.join(cohort, f"{choice}_{args.threads}_exact")
                fd = os.path.join(cohort, f"{choice}_{args.threads}_fast")
                checks.append((significant(e) == significant(fd),
                               f"n = {n} {choice}: fast mode finds {significant(fd) - 1} significant eigenvectors, "
                               f"exact {significant(e) - 1}"))
                if choice == "C":
                    checks.append((clusters(e) == clusters(fd),
                                   f"n = {n} C: fast mode assigns every individual to the same cluster"))
                    if n == 10000:
                        speedup = mine[f"C {args.threads} exact"]["total"] / mine[f"C {args.threads} fast"]["total"]
                        checks.append((speedup >= 1.5, f"n = 10000 C: fast mode {speedup:.2f} x faster (>= 1.5)"))
    load_after = os.getloadavg()[0]
    text = [f"Machine: {os.cpu_count()} cores, "
            f"{os.sysconf('SC_PAGE_SIZE') * os.sysconf('SC_PHYS_PAGES') / 2**30:.1f} GiB, shared with other "
            f"work: load average {load_before:.0f} before, {load_after:.0f} after. Cohorts: five populations "
            f"(Fst 0.01), {args.snps} SNPs, seed 1; one run per configuration.", ""]
    text += table(results, sorted(int(k) for k in results))
    text += ["Checks of this run:", ""] + [f"- {'met' if ok else 'MISSED'}: {what}" for ok, what in checks] + [""]
    write_readme(args.readme, "\n".join(text) + "\n")
    print("\n".join(text))
    return 0 if all(ok for ok, _ in checks) else 1


if __name__ == "__main__":
    sys.exit(main())
