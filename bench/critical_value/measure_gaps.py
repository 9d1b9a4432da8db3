#!/usr/bin/env python3
"""Measures the largest noise gap (and, for structured cohorts, the gap that
carries the populations) of simulated cohorts; one JSON line per cohort.

  OPENBLAS_NUM_THREADS=6 python3 measure_gaps.py --m 2000 5000 --snps 20000 100000 \
      --populations 1 --seeds 1 2 3 --out null.jsonl
"""
import argparse
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import spectrum  # noqa: E402


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--m", type=int, nargs="+", required=True, help="cohort sizes")
    ap.add_argument("--snps", type=int, nargs="+", required=True, help="SNP counts")
    ap.add_argument("--populations", type=int, default=1)
    ap.add_argument("--fst", type=float, default=0.05)
    ap.add_argument("--seeds", type=int, nargs="+", default=[1])
    ap.add_argument("--k", type=int, default=30, help="smallest eigenvalues computed")
    ap.add_argument("--dense", action="store_true", help="all eigenvalues, float64 dense solver")
    ap.add_argument("--precision", choices=["float32", "float64"], default="float32")
    ap.add_argument("--threads", type=int, default=6)
    ap.add_argument("--out", required=True, help="JSON lines appended here")
    a = ap.parse_args()
    for m in a.m:
        for n_snp in a.snps:
            for seed in a.seeds:
                r = spectrum.measure(m, n_snp, a.populations, a.fst, seed, a.k, a.dense,
                                     "float64" if a.dense else a.precision, a.threads)
                with open(a.out, "a") as f:
                    f.write(json.dumps(r) + "\n")
                print(f"m={m} n_snp={n_snp} K={a.populations} seed={seed} {r['solver']}: "
                      f"largest noise gap {r['largest_noise_gap']:.3e} (gap {r['largest_noise_gap_index']})"
                      + (f", population gap {r['population_gap']:.3e}" if r["population_gap"] else "")
                      + f", first gap {r['first_gap']:.4f}, {r['seconds_total']} s", flush=True)


if __name__ == "__main__":
    main()
