"""How close the decomposition estimates of `vardelmotrix run` come to the
times the decompositions take, on the benchmark cohorts (five populations,
10000 SNPs, seed 1, as bench/run makes them).

The solver times are measured once into a fresh cache, as on a machine that
has never run the command. Every cohort is then run twice per choice, on a
pipe, and the finished-decomposition lines ("eigenvalues, 2000 x 2000: 0.43 s
(estimated 0.52 s)") are read back:

- "calibration only": before the run the cache holds only the calibration,
  so the first decomposition of the run is estimated from it and the cubic
  growth alone, and the later ones also from the decompositions of the run;
- "as kept": the cache as the earlier runs of the series left it, as a user's
  machine has it after a few runs.

Decompositions that took under 0.2 s are listed but not judged: the command
follows the log every 20 ms. Those the command shows as kept from the run's
earlier decomposition are listed as such, with the time they took. Prints a
markdown table and exits with status 1 when a judged estimate is off by more
than a factor of two.

    /usr/bin/python3 bench/suite/estimates.py [--sizes 1000 2000 4000] [--blas-threads N]
        [--choices M C] [--caches calibration-only as-kept]

(a single large size can be checked alone: --sizes 8000 --choices M
--caches calibration-only)
"""
import argparse
import os
import shutil
import subprocess
import sys
import tempfile

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
sys.path.insert(0, os.path.join(REPO, "python"))
from vardelmotrix.progress import parse_line  # noqa: E402  the package's reader of the progress lines

JUDGED_SECONDS = 0.2


KEPT = "kept from the earlier decomposition"


def decompositions(stderr):
    found, kept = [], False
    for line in stderr.splitlines():
        p = parse_line(line)
        if p is not None and p.text.endswith(KEPT):
            kept = True  # the start of a decomposition served from the kept results
        elif p is not None and p.kind == "solver finished":
            context = p.text.split(",", 1)[0].partition(" of ")[2]
            # "< 0.01 s" reads as 0: count it as the half of its bound.
            found.append({"kind": p.solver, "context": context, "n": p.size, "took": p.took or 0.005,
                          "estimate": p.estimate or 0.005, "kept": kept})
            kept = False
    return found


def calibration_only(cache):
    """Drops the kept decompositions of earlier runs from the cache file."""
    for name in os.listdir(os.path.join(cache, "vardelmotrix")):
        path = os.path.join(cache, "vardelmotrix", name)
        with open(path) as f:
            lines = [l for l in f if not l.startswith("observed ")]
        with open(path, "w") as f:
            f.writelines(lines)


def reduction_steps(cache):
    """The steps of the reductions as the calibration timed them."""
    found = []
    for name in os.listdir(os.path.join(cache, "vardelmotrix")):
        with open(os.path.join(cache, "vardelmotrix", name)) as f:
            for line in f:
                if line.startswith("steps "):
                    fields = line.split()
                    pairs = [(int(m), float(t)) for m, t in zip(fields[2::2], fields[3::2])]
                    found.append((fields[1], pairs))
    return found


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[1000, 2000, 4000])
    ap.add_argument("--snps", type=int, default=10000)
    ap.add_argument("--work", default="/tmp/vdx_bench_estimates")
    ap.add_argument("--build-dir", default=os.path.join(REPO, "build"))
    ap.add_argument("--blas-threads", type=int, help="OPENBLAS_NUM_THREADS for the command")
    ap.add_argument("--choices", nargs="+", default=["M", "C"], choices=["M", "C"])
    ap.add_argument("--caches", nargs="+", default=["calibration-only", "as-kept"],
                    choices=["calibration-only", "as-kept"])
    args = ap.parse_args()
    modes = [c.replace("-", " ") for c in args.caches]
    exe = os.path.join(args.build_dir, "app", "vardelmotrix")
    os.makedirs(args.work, exist_ok=True)
    cache = tempfile.mkdtemp(prefix="cache", dir=args.work)
    env = dict(os.environ, XDG_CACHE_HOME=cache)
    env.pop("VDX_SOLVER_CALIBRATION", None)
    if args.blas_threads:
        env["OPENBLAS_NUM_THREADS"] = str(args.blas_threads)

    rows, calibration, worst = [], None, 1.0
    for n in sorted(args.sizes):
        cohort = os.path.join(args.work, f"n{n}")
        shutil.rmtree(cohort, ignore_errors=True)
        subprocess.run([exe, "simulate", "-n", str(n), "-s", str(args.snps), "-k", "5", "--seed", "1", "--ext",
                        "bench", "-o", cohort], check=True, stdout=subprocess.DEVNULL)
        params = os.path.join(cohort, "cohort_params.txt")
        for choice in args.choices:
            for mode in modes:
                if mode == "calibration only" and os.path.isdir(os.path.join(cache, "vardelmotrix")):
                    calibration_only(cache)
                print(f"n = {n}, choice {choice}, {mode}", file=sys.stderr, flush=True)
                run = subprocess.run([exe, "run", params, choice], env=env, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, check=True)
                for line in run.stderr.splitlines():
                    if line.startswith("[") and "measured: " in line:
                        calibration = line.split("] ", 1)[1]
                for k, d in enumerate(decompositions(run.stderr)):
                    ratio = d["estimate"] / d["took"] if d["took"] > 0 else float("inf")
                    judged = d["took"] >= JUDGED_SECONDS and not d["kept"]
                    if judged:
                        worst = max(worst, ratio, 1 / ratio)
                    rows.append((n, choice, mode, k + 1, d, ratio, judged))
        shutil.rmtree(cohort, ignore_errors=True)

    print(f"Calibration: {calibration}; OPENBLAS_NUM_THREADS={env.get('OPENBLAS_NUM_THREADS', 'unset')}; "
          f"{os.cpu_count()} cores; load average {os.getloadavg()[0]:.1f} at the end.\n")
    for kind, steps in reduction_steps(cache):
        print(f"Reduction step of the {kind} solver, ns per matrix element at each order: " +
              ", ".join(f"{m}: {seconds / m / m * 1e9:.2f}" for m, seconds in steps))
    print()
    print("| n | choice | cache | # | decomposition | took (s) | estimated (s) | estimate / took |")
    print("|---|---|---|---|---|---|---|---|")
    for n, choice, mode, k, d, ratio, judged in rows:
        what = d["kind"] + (f" ({d['context']})" if d["context"] else "")
        if d["kept"]:
            print(f"| {n} | {choice} | {mode} | {k} | {what} | {d['took']:.2f} | kept | (kept, not judged) |")
            continue
        shown = f"{ratio:.2f}" if judged else f"({ratio:.2f}, under {JUDGED_SECONDS} s)"
        print(f"| {n} | {choice} | {mode} | {k} | {what} | {d['took']:.2f} | {d['estimate']:.2f} | {shown} |")
    print(f"\nWorst judged estimate: off by a factor of {worst:.2f}.")
    shutil.rmtree(cache, ignore_errors=True)
    return 0 if worst <= 2.0 else 1


if __name__ == "__main__":
    sys.exit(main())
