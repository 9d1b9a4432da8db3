#!/usr/bin/env python3
"""Whole-cohort check of the critical value at 20,000 and 50,000 individuals
with 100,000 SNPs: a homogeneous cohort must get no ancestry dimension
(count 1) and a five-population cohort four (count 5).

With --partial, the command makes the cohorts (`vardelmotrix simulate`) and
runs them (`vardelmotrix run --fast`), which must then carry a
partial-spectrum solver: the dense one takes minutes and 2 x 8 m^2 bytes.
The count is read from the run's significant_eigenvalues file, which holds
master_ev lines: 3 where the count is 1 (the run uses at least three
eigenvectors), 5 for five populations. The MMp text file takes about
m^2 x (precision + 7) bytes on disk (7 GB at 20,000 with --precision 10).

Without --partial (or when the command refuses --fast), the Python
reproduction of the run's steps (spectrum.py) measures each cohort that
fits --memory-gb as float32 (4 m^2 bytes; 20,000 needs 1.6 GB) and counts
with the library's critical value (floor.py); larger cohorts are not
measured, and the script prints the floor against the null gap the
m^(-7/6) law carries to them, marked as extrapolated.

  OPENBLAS_NUM_THREADS=6 python3 whole_run.py                  # reproduction
  python3 whole_run.py --partial --command build/app/vardelmotrix --workdir /scratch/cv
"""
import argparse
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import floor  # noqa: E402

EXPECTED = {1: 1, 5: 5}  # populations -> count, the trivial eigenvalue included


def run_command(a, m, n_snp, k_pop):
    """The count of one whole run, or None when the command has no --fast."""
    name = f"cv{m // 1000}k{k_pop}"
    out = os.path.join(a.workdir, name)
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    command = os.path.abspath(a.command)
    # The parameter file's paths are relative to where the simulation ran.
    subprocess.run([command, "simulate", "-n", str(m), "-s", str(n_snp), "-k", str(k_pop), "--fst", str(a.fst),
                    "--seed", str(a.seed), "--precision", str(a.precision), "--min-cluster", str(a.min_cluster),
                    "--max-dims", "-1", "-o", ".", "--ext", "cv001"], cwd=out, check=True, timeout=a.timeout,
                   stdout=subprocess.DEVNULL)
    r = subprocess.run([command, "run", "--fast", "--quiet", "--no-tables", "cohort_params.txt", a.choice],
                       cwd=out, timeout=a.timeout)
    if r.returncode != 0:
        return None
    values = os.path.join(out, "significant_eigenvalues_cv001.txt")
    with open(values, "rb") as f:
        lines = [l for l in f.read().split(b"\n") if l.strip()]
    if not a.keep:
        shutil.rmtree(out, ignore_errors=True)
    return len(lines)


def reproduce(m, n_snp, k_pop, a):
    import numpy as np
    import spectrum
    r = spectrum.measure(m, n_snp, k_pop, a.fst, a.seed, k=30, threads=a.threads)
    gaps = np.diff(np.array(r["eigenvalues"]))
    c = floor.critical_value(m, n_snp)
    over = [i + 1 for i, g in enumerate(gaps) if g > c]
    return (max(over) if over else None), r, c


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--sizes", type=int, nargs="+", default=[20000, 50000])
    ap.add_argument("--snps", type=int, default=100000)
    ap.add_argument("--fst", type=float, default=0.05, help="the simulator's default")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--partial", action="store_true", help="whole runs through the command's --fast mode")
    ap.add_argument("--command", default="build/app/vardelmotrix")
    ap.add_argument("--workdir", default="critical_value_runs")
    ap.add_argument("--choice", default="C")
    ap.add_argument("--min-cluster", type=int, default=1000)
    ap.add_argument("--precision", type=int, default=10)
    ap.add_argument("--timeout", type=float, default=6 * 3600)
    ap.add_argument("--keep", action="store_true", help="keep the cohorts' files")
    ap.add_argument("--memory-gb", type=float, default=6.0, help="largest float32 matrix the reproduction makes")
    ap.add_argument("--threads", type=int, default=6)
    a = ap.parse_args()

    failures = 0
    unchecked = []
    for m in a.sizes:
        for k_pop in (1, 5):
            what = f"{m:,} individuals, {a.snps:,} SNPs, {k_pop} population(s)"
            if a.partial:
                lines = run_command(a, m, a.snps, k_pop)
                if lines is not None:
                    want = max(EXPECTED[k_pop], 3)
                    ok = lines == want
                    failures += not ok
                    print(f"{what}: whole run, {lines} significant eigenvalues written (expected {want}) "
                          f"{'ok' if ok else 'WRONG'}", flush=True)
                    continue
                print(f"{what}: the run did not complete (no --fast, or it failed): reproduction instead", flush=True)
            if 4.0 * m * m / 1e9 > a.memory_gb:
                print(f"{what}: not measured ({4.0 * m * m / 1e9:.0f} GB > --memory-gb); critical value "
                      f"{floor.critical_value(m, a.snps):.6f} (formula {floor.formula_value(m, a.snps):.6f}), "
                      f"envelope of the null gaps extrapolated: {floor.null_gap(m, a.snps):.2e}", flush=True)
                unchecked.append(what)
                continue
            count, r, c = reproduce(m, a.snps, k_pop, a)
            ok = count == EXPECTED[k_pop]
            failures += not ok
            pop = f", population gap {r['population_gap']:.3e}" if r["population_gap"] else ""
            print(f"{what}: reproduction, count {count} (expected {EXPECTED[k_pop]}) {'ok' if ok else 'WRONG'}; "
                  f"critical value {c:.6f} (formula {floor.formula_value(m, a.snps):.6f}), largest noise gap "
                  f"{r['largest_noise_gap']:.3e}{pop}", flush=True)
    if unchecked:
        print(f"not checked, extrapolation only: {'; '.join(unchecked)}", flush=True)
    sys.exit(1 if failures else 2 if unchecked else 0)


if __name__ == "__main__":
    main()
