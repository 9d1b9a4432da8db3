#!/usr/bin/env python3
"""Tables and the fit of the noise floor from the JSON lines of
measure_gaps.py (null cohorts and structured ones).

  python3 fit_floor.py --null null.jsonl --structured structured.jsonl

The largest gap that noise makes at the lower edge of the spectrum scales,
for a bulk with a square-root edge, as the bulk's width times m^(-2/3)
(the Tracy-Widom scale); the width of the noise in D^-1/2 W D^-1/2 goes
as m^(-1/2). Hence gap ~ C m^(-7/6). The script fits log gap = a + b log m
+ c log n_snp freely to see whether the data agree, then takes C from the
worst null cohort under the fixed exponent -7/6, and prints the floor
S C m^(-7/6) for the safety factor S against every measured gap.
"""
import argparse
import json
import math
import os
import sys
from collections import defaultdict

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from floor import CONSTANT, EXPONENT, SAFETY, formula_value, noise_floor  # noqa: E402


def load(path):
    with open(path) as f:
        return [json.loads(l) for l in f if l.strip()]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--null", required=True)
    ap.add_argument("--structured")
    a = ap.parse_args()
    null = [r for r in load(a.null) if r["populations"] == 1]
    # One result per cohort: the dense solver's when both ran.
    cohorts = {}
    for r in null:
        key = (r["m"], r["n_snp"], r["seed"])
        if key not in cohorts or r["solver"] == "dense":
            cohorts[key] = r
    null = sorted(cohorts.values(), key=lambda r: (r["m"], r["n_snp"], r["seed"]))

    print("## Null cohorts (one population): largest noise gap, measured\n")
    print("| m | n_snp | cohorts | largest noise gap: median | max | at gap index | first gap (median) "
          "| c of the formula | max gap / c | normalised max gap × m^(7/6) |")
    print("|---|---|---|---|---|---|---|---|---|---|")
    groups = defaultdict(list)
    for r in null:
        groups[(r["m"], r["n_snp"])].append(r)
    for (m, p), rs in sorted(groups.items()):
        g = np.array([r["largest_noise_gap"] for r in rs])
        idx = sorted({r["largest_noise_gap_index"] for r in rs})
        c = formula_value(m, p)
        print(f"| {m:,} | {p:,} | {len(rs)} | {np.median(g):.3e} | {g.max():.3e} | {', '.join(map(str, idx))} "
              f"| {np.median([r['first_gap'] for r in rs]):.4f} | {c:.6f} | {g.max() / c:.2f} "
              f"| {g.max() * m ** (7 / 6):.3f} |")

    x = np.array([[1.0, math.log(r["m"]), math.log(r["n_snp"])] for r in null])
    y = np.array([math.log(r["largest_noise_gap"]) for r in null])
    coef, *_ = np.linalg.lstsq(x, y, rcond=None)
    print(f"\nFree fit over {len(null)} null cohorts: log gap = {coef[0]:.3f} {coef[1]:+.3f} log m "
          f"{coef[2]:+.3f} log n_snp")
    worst = max(r["largest_noise_gap"] * r["m"] ** (-EXPONENT) for r in null)
    print(f"With the exponent {EXPONENT:.4f}: the worst cohort gives C = {worst:.3f}; the floor's C = {CONSTANT}, "
          f"safety factor S = {SAFETY}, floor = {SAFETY * CONSTANT:.3f} m^({EXPONENT:.4f})")
    ratios = [r["largest_noise_gap"] / noise_floor(r["m"]) for r in null]
    print(f"Largest null gap / floor over all null cohorts: max {max(ratios):.3f}, median {np.median(ratios):.3f}")

    print("\n## Floor against the formula (the floor applies only where the formula gives c <= 0)\n")
    print("| m | n_snp | c of the formula | floor | largest null gap, measured or extrapolated |")
    print("|---|---|---|---|---|")
    med = worst
    for m in (10_000, 17_000, 20_000, 30_000, 50_000, 100_000):
        for p in (20_000, 100_000, 500_000):
            measured = groups.get((m, p))
            g = (f"{max(r['largest_noise_gap'] for r in measured):.2e} (measured)" if measured
                 else f"{med * m ** EXPONENT:.2e} (extrapolated, worst C)")
            print(f"| {m:,} | {p:,} | {formula_value(m, p):.6f} | {noise_floor(m):.2e} | {g} |")

    if a.structured:
        st = load(a.structured)
        print("\n## Structured cohorts: the gap that carries the populations, and the noise above it\n")
        print("| m | n_snp | populations | Fst | seed | population gap | largest noise gap beyond it | floor "
              "| population gap / floor | c of the formula | count with the formula | count with the floor |")
        print("|---|---|---|---|---|---|---|---|---|---|---|---|")
        for r in sorted(st, key=lambda r: (r["fst"], r["m"], r["n_snp"], r["seed"])):
            m, p, k = r["m"], r["n_snp"], r["populations"]
            ev = np.array(r["eigenvalues"])
            gaps = np.diff(ev)
            c = formula_value(m, p)
            used = c if c > 0 else noise_floor(m)
            def count(t):
                over = [i + 1 for i, g in enumerate(gaps) if g > t]
                return max(over) if over else None
            cf = count(c)
            print(f"| {m:,} | {p:,} | {k} | {r['fst']} | {r['seed']} | {r['population_gap']:.3e} "
                  f"| {r['largest_noise_gap']:.3e} | {noise_floor(m):.2e} | {r['population_gap'] / noise_floor(m):.0f} "
                  f"| {c:.6f} | {cf if cf is not None else 'K'}{' (K: all gaps computed exceed c)' if cf == len(gaps) else ''} "
                  f"| {count(used)} |")


if __name__ == "__main__":
    main()
