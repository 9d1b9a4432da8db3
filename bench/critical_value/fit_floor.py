#!/usr/bin/env python3
"""Tables and the fit of the noise floor from the JSON lines of
measure_gaps.py (null cohorts and structured ones).

  python3 fit_floor.py --null null.jsonl --structured structured.jsonl

The largest gap that noise makes at the lower edge of the spectrum scales,
for a bulk with a square-root edge, as the bulk's width times m^(-2/3)
(the Tracy-Widom scale); the width of the noise in D^-1/2 W D^-1/2 goes
as m^(-1/2), widened by the part of the weights that follows the
relationship matrix's own spread, (1 + sqrt(m/n_snp))^2 - 1 to first
order sqrt(m/n_snp). Hence gap m^(7/6) ~ a + b sqrt(m/n_snp). The script
fits log gap = a + b log m + c log n_snp freely to see whether the data
agree, then fits a + b sqrt(m/n_snp) to gap m^(7/6) by least squares,
scales it by the largest ratio of a measured gap to it (the envelope),
and prints the floor, SAFETY times the envelope, against every gap.
"""
import argparse
import json
import math
import os
import sys
from collections import defaultdict

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from floor import A, B, EXPONENT, SAFETY, formula_value, noise_floor, null_gap  # noqa: E402


def load(path):
    with open(path) as f:
        return [json.loads(l) for l in f if l.strip()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--null", nargs="+", required=True)
    ap.add_argument("--structured", nargs="*", default=[])
    a = ap.parse_args()
    null = [r for path in a.null for r in load(path) if r["populations"] == 1]
    # One result per cohort: the dense solver's when both ran.
    cohorts = {}
    for r in null:
        key = (r["m"], r["n_snp"], r["seed"])
        if key not in cohorts or r["solver"] == "dense":
            cohorts[key] = r
    null = sorted(cohorts.values(), key=lambda r: (r["m"], r["n_snp"], r["seed"]))

    print("## Null cohorts (one population): largest noise gap, measured\n")
    print("| m | n_snp | cohorts | largest noise gap: median | max | at gap index | first gap (median) "
          "| c of the formula | max gap / c | cohorts with a gap above c | normalised max gap × m^(7/6) |")
    print("|---|---|---|---|---|---|---|---|---|---|---|")
    groups = defaultdict(list)
    for r in null:
        groups[(r["m"], r["n_snp"])].append(r)
    for (m, p), rs in sorted(groups.items()):
        g = np.array([r["largest_noise_gap"] for r in rs])
        idx = sorted({r["largest_noise_gap_index"] for r in rs})
        c = formula_value(m, p)
        print(f"| {m:,} | {p:,} | {len(rs)} | {np.median(g):.3e} | {g.max():.3e} | {', '.join(map(str, idx))} "
              f"| {np.median([r['first_gap'] for r in rs]):.4f} | {c:.6f} "
              f"| {f'{g.max() / c:.2f}' if c > 0 else 'c <= 0'} | {int((g > c).sum())} of {len(rs)} "
              f"| {g.max() * m ** (7 / 6):.3f} |")

    # Fits over one point per (m, n_snp), the median of its cohorts, so that
    # the sizes with many cohorts do not outweigh the others; the envelope's
    # ratio is taken over every cohort.
    keys = sorted(groups)
    med = np.array([np.median([r["largest_noise_gap"] for r in groups[k]]) for k in keys])
    x = np.array([[1.0, math.log(m), math.log(p)] for m, p in keys])
    coef, *_ = np.linalg.lstsq(x, np.log(med), rcond=None)
    print(f"\nFree fit over the medians of {len(keys)} sizes: log gap = {coef[0]:.3f} {coef[1]:+.3f} log m "
          f"{coef[2]:+.3f} log n_snp")
    ym = np.array([g * m ** (-EXPONENT) for g, (m, p) in zip(med, keys)])
    sm = np.array([math.sqrt(m / p) for m, p in keys])
    fit, *_ = np.linalg.lstsq(np.c_[np.ones_like(sm), sm], ym, rcond=None)
    y = np.array([r["largest_noise_gap"] * r["m"] ** (-EXPONENT) for r in null])
    s = np.array([math.sqrt(r["m"] / r["n_snp"]) for r in null])
    ratio = (y / (fit[0] + fit[1] * s)).max()
    print(f"Least squares on the medians: gap m^(7/6) = {fit[0]:.3f} + {fit[1]:.3f} sqrt(m/n_snp); largest ratio "
          f"of a cohort's gap to it {ratio:.3f}; envelope {ratio * fit[0]:.3f} + {ratio * fit[1]:.3f} sqrt(m/n_snp)")
    print(f"The library's envelope: {A} + {B} sqrt(m/n_snp), floor = {SAFETY} x envelope x m^(-7/6)")
    ratios = [r["largest_noise_gap"] / noise_floor(r["m"], r["n_snp"]) for r in null]
    env = [r["largest_noise_gap"] / null_gap(r["m"], r["n_snp"]) for r in null]
    print(f"Largest null gap / envelope: max {max(env):.3f}; / floor: max {max(ratios):.3f}, median "
          f"{np.median(ratios):.3f}; cohorts whose count with the floor would not be 1: {sum(x >= 1.0 for x in ratios)}")
    q = np.quantile(y, [0.5, 0.9, 0.99])
    print(f"Largest null gap x m^(7/6) over {len(y)} cohorts: median {q[0]:.2f}, 90% {q[1]:.2f}, "
          f"99% {q[2]:.2f}, max {y.max():.2f}")
    dense = [r for r in null if r["solver"] == "dense"]
    if dense:
        print(f"Dense solver ({len(dense)} spectra whole): the largest noise gap lies at gap index "
              f"{min(r['largest_noise_gap_index'] for r in dense)} to {max(r['largest_noise_gap_index'] for r in dense)}")

    print("\n## Floor against the formula (the floor applies only where the formula gives c <= 0)\n")
    print("| m | n_snp | c of the formula | envelope of the null gaps | floor | largest null gap measured |")
    print("|---|---|---|---|---|---|")
    for m in (10_000, 17_000, 20_000, 30_000, 50_000, 60_000, 100_000):
        for p in (20_000, 100_000, 500_000):
            measured = groups.get((m, p))
            g = f"{max(r['largest_noise_gap'] for r in measured):.2e}" if measured else "not measured"
            print(f"| {m:,} | {p:,} | {formula_value(m, p):.6f} | {null_gap(m, p):.2e} | {noise_floor(m, p):.2e} "
                  f"| {g} |")

    if a.structured:
        st = [r for path in a.structured for r in load(path)]
        print("\n## Structured cohorts: the gap that carries the populations, and the noise above it\n")
        print("| m | n_snp | populations | Fst | seed | population gap | largest noise gap beyond it | floor "
              "| population gap / floor | c of the formula | count with the formula | count with the run's value "
              "| count with the floor alone |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
        for r in sorted(st, key=lambda r: (r["fst"], r["m"], r["n_snp"], r["seed"])):
            m, p, k = r["m"], r["n_snp"], r["populations"]
            ev = np.array(r["eigenvalues"])
            gaps = np.diff(ev)
            c = formula_value(m, p)
            fl = noise_floor(m, p)
            used = c if c > 0 else fl
            def count(t):
                over = [i + 1 for i, g in enumerate(gaps) if g > t]
                return max(over) if over else None
            cf = count(c)
            print(f"| {m:,} | {p:,} | {k} | {r['fst']} | {r['seed']} | {r['population_gap']:.3e} "
                  f"| {r['largest_noise_gap']:.3e} | {fl:.2e} | {r['population_gap'] / fl:.0f} "
                  f"| {c:.6f} | {cf if cf is not None else 'K'}{' (K: all gaps computed exceed c)' if cf == len(gaps) else ''} "
                  f"| {count(used)} | {count(fl)} |")


if __name__ == "__main__":
    main()
