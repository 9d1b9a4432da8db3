#!/usr/bin/env python3
"""`vardelmotrix match` against an exact integer program and brute force.

Every instance is written as a run writes it (the distance matrix file, and
a significant-eigenvector file with status and group), matched by the
command, and checked three ways: the output keeps every limit; its total
distance equals the optimum of an integer program solved by scipy's milp
(a formulation of full matching of its own, not the command's network); on
the smallest instances it equals the optimum found by trying every set of
pairs. An instance the integer program finds infeasible must end with
status 5 and no file.

    optimality_test.py VARDELMOTRIX SCRATCH_DIR [SEED]

With MATCH_TEST=mid in the environment it runs the mid-size instance
instead: every limit at once, checked on the output.
"""
import itertools
import math
import os
import random
import subprocess
import sys

import numpy as np
from scipy.optimize import Bounds, LinearConstraint, milp

ID_WIDTH = 6


def es13(v):
    return "%13.5E" % v


def write_instance(d, dx_rows, groups, case_rows, directory, tag):
    """d: distances case x control. Returns (matrix path, table path, the
    distances as written, read back)."""
    n_case, n_ctrl = d.shape
    cases = ["C%04d" % i for i in range(n_case)]
    controls = ["K%04d" % j for j in range(n_ctrl)]
    # The table lists individuals in file order: cases and controls mixed.
    order = [(2, i) for i in range(n_case)] + [(1, j) for j in range(n_ctrl)]
    random.shuffle(order)
    order_case = [i for s, i in order if s == 2]
    order_ctrl = [j for s, j in order if s == 1]
    table = os.path.join(directory, "significant_eigenvector_%s.txt" % tag)
    with open(table, "wb") as f:
        for s, k in order:
            name = cases[k] if s == 2 else controls[k]
            g = groups[0][k] if s == 2 else groups[1][k]
            f.write(("%-6s %2d%2d%2d  1.00000E+00\r\n" % (name, 1, s, g)).encode())
    dd = d[np.ix_(order_case, order_ctrl)]
    cg = [groups[0][k] for k in order_case]
    kg = [groups[1][k] for k in order_ctrl]
    rows_are_cases = case_rows
    row_ids = [cases[k] for k in order_case] if rows_are_cases else [controls[k] for k in order_ctrl]
    col_ids = [controls[k] for k in order_ctrl] if rows_are_cases else [cases[k] for k in order_case]
    block = dd if rows_are_cases else dd.T
    matrix = os.path.join(directory, "distance_%s.matrix" % tag)
    with open(matrix, "wb") as f:
        f.write(("".join("%-6s " % c for c in col_ids) + "\r\n").encode())
        for r, rid in enumerate(row_ids):
            f.write(("%-6s " % rid + "".join(es13(v) for v in block[r]) + "\r\n").encode())
    written = np.array([[float(es13(v)) for v in row] for row in dd])
    names = ([cases[k] for k in order_case], [controls[k] for k in order_ctrl])
    return matrix, table, written, names, (cg, kg)


def eligible(d, groups, opt):
    cal = opt.get("caliper", math.inf)
    ok = d <= cal
    if opt.get("within_group"):
        cg, kg = groups
        ok &= np.equal.outer(np.array(cg), np.array(kg))
    return ok


def bounds_of(opt):
    lo = opt.get("min", 0.0)
    hi = opt.get("max", math.inf)
    return lo, hi


def set_allowed(n_case, n_ctrl, lo, hi):
    if n_case > 1 and n_ctrl > 1:
        return False
    r = n_ctrl / n_case
    return lo - 1e-12 <= r <= hi + 1e-12


def milp_optimum(d, ok, opt):
    """Full matching as an integer program: a_ij control j a leaf of case
    centre i, b_ij case i a leaf of control centre j, u_i / v_j centres,
    m_j matched controls."""
    n, m = d.shape
    lo, hi = bounds_of(opt)
    omit = math.floor(opt.get("omit", 0.0) * m)
    pairs = [(i, j) for i in range(n) for j in range(m) if ok[i, j]]
    P = len(pairs)
    # variables: a (P), b (P), u (n), v (m), mm (m)
    nv = 2 * P + n + 2 * m
    A_, B_, U_, V_, M_ = 0, P, 2 * P, 2 * P + n, 2 * P + n + m
    c = np.zeros(nv)
    for k, (i, j) in enumerate(pairs):
        c[A_ + k] = c[B_ + k] = d[i, j]
    rows, lb, ub = [], [], []

    def add(coef, low, high):
        row = np.zeros(nv)
        for idx, val in coef:
            row[idx] += val
        rows.append(row)
        lb.append(low)
        ub.append(high)

    case_lo = max(1, math.ceil(lo - 1e-9))
    case_hi = math.floor(hi + 1e-9) if hi < math.inf else m
    ctrl_lo = max(1, math.ceil(1 / hi - 1e-9)) if hi > 0 else math.inf
    ctrl_hi = math.floor(1 / lo + 1e-9) if lo > 0 else n
    for i in range(n):
        ks = [k for k, (a, _) in enumerate(pairs) if a == i]
        # a leaf of exactly one control centre unless a centre
        add([(B_ + k, 1) for k in ks] + [(U_ + i, 1)], 1, 1)
        add([(A_ + k, 1) for k in ks] + [(U_ + i, -case_lo)], 0, math.inf)
        add([(A_ + k, 1) for k in ks] + [(U_ + i, -case_hi)], -math.inf, 0)
    for j in range(m):
        ks = [k for k, (_, b) in enumerate(pairs) if b == j]
        add([(A_ + k, 1) for k in ks] + [(V_ + j, 1), (M_ + j, -1)], 0, 0)
        add([(B_ + k, 1) for k in ks] + [(V_ + j, -min(ctrl_lo, n + 1))], 0, math.inf)
        add([(B_ + k, 1) for k in ks] + [(V_ + j, -ctrl_hi)], -math.inf, 0)
    add([(M_ + j, 1) for j in range(m)], m - omit, m)
    # Without presolve: Debian's scipy 1.10 HiGHS presolve reports some of
    # these feasible programs infeasible.
    res = milp(c, constraints=LinearConstraint(np.array(rows), lb, ub), integrality=np.ones(nv),
               bounds=Bounds(0, 1), options={"presolve": False})
    if res.status == 2:
        return None
    assert res.status == 0, res.message
    return res.fun


def brute_optimum(d, ok, opt):
    n, m = d.shape
    lo, hi = bounds_of(opt)
    omit = math.floor(opt.get("omit", 0.0) * m)
    pairs = [(i, j) for i in range(n) for j in range(m) if ok[i, j]]
    best = None
    for k in range(1, len(pairs) + 1):
        for chosen in itertools.combinations(pairs, k):
            deg_c = [0] * n
            deg_k = [0] * m
            for i, j in chosen:
                deg_c[i] += 1
                deg_k[j] += 1
            if min(deg_c) == 0 or deg_k.count(0) > omit:
                continue
            if any(deg_c[i] > 1 and deg_k[j] > 1 for i, j in chosen):
                continue
            # stars: a centre with its leaves
            good = True
            for i in range(n):
                if deg_c[i] > 1 or (deg_c[i] == 1 and deg_k[[j for a, j in chosen if a == i][0]] == 1):
                    if not set_allowed(1, deg_c[i], lo, hi):
                        good = False
            for j in range(m):
                if deg_k[j] > 1 and not set_allowed(deg_k[j], 1, lo, hi):
                    good = False
            if not good:
                continue
            cost = sum(d[i, j] for i, j in chosen)
            if best is None or cost < best:
                best = cost
    return best


def read_sets(path, names):
    got = {}
    with open(path, "rb") as f:
        for line in f.read().decode().splitlines():
            ident, label = line.split(" ")
            got[ident] = None if label == "NA" else int(label)
    assert set(got) == set(names[0]) | set(names[1]), "the file does not list every individual once"
    return [got[x] for x in names[0]], [got[x] for x in names[1]]


def check_limits(d, ok, opt, case_set, ctrl_set):
    """The total of a result that keeps every limit, else an AssertionError."""
    n, m = d.shape
    lo, hi = bounds_of(opt)
    assert all(s is not None for s in case_set), "a case is unmatched"
    omit = math.floor(opt.get("omit", 0.0) * m)
    assert sum(s is None for s in ctrl_set) <= omit, "more controls unmatched than the omit fraction allows"
    sets = {}
    for i, s in enumerate(case_set):
        sets.setdefault(s, ([], []))[0].append(i)
    for j, s in enumerate(ctrl_set):
        if s is not None:
            assert s in sets, "a set of controls only"
            sets[s][1].append(j)
    total = 0.0
    for s, (cs, ks) in sets.items():
        assert ks, "a set without a control"
        assert set_allowed(len(cs), len(ks), lo, hi), "set %s: %d cases, %d controls" % (s, len(cs), len(ks))
        for i in cs:
            for j in ks:
                assert ok[i, j], "set %s holds a pair beyond the caliper or across groups" % s
                total += d[i, j]
    return total


def options_cases(rng):
    """One row per kind of limit; the values drawn per instance."""
    return [
        ("none", {}),
        ("max k", {"max": rng.choice([1, 2, 3])}),
        ("min k", {"min": rng.choice([1, 2]), "max": rng.choice([2, 3, math.inf])}),
        ("min 1/k", {"min": 1 / rng.choice([2, 3])}),
        ("max 1/k", {"max": 1 / rng.choice([2, 3])}),
        ("min 1/k max k", {"min": 1 / rng.choice([1, 2]), "max": rng.choice([1, 2])}),
        ("omit", {"omit": rng.choice([0.2, 0.5]), "max": rng.choice([1, 2, math.inf])}),
        ("caliper", {"caliper": None}),
        ("within group", {"within_group": True, "max": rng.choice([2, math.inf])}),
        ("everything", {"within_group": True, "caliper": None, "omit": 0.3, "min": 1 / 2, "max": 2}),
    ]


def ratio_text(v):
    if v == math.inf:
        return "inf"
    if v >= 1:
        return "%d" % v
    return "1/%d" % round(1 / v)


def mid_size(exe, scratch, seed):
    """300 cases by 400 controls, and 400 by 150, in three groups. For each row of limits
    (every limit at once among them) each limit is checked on the output,
    and the total equals that of the single network of every pair
    (--all-pairs), which does not price: the growing network's pricing is
    exercised only at this size, where most pairs start outside it."""
    rng = np.random.default_rng(seed)
    random.seed(seed)

    def instance(n, m, tag):
        groups = (list(rng.integers(1, 4, n)), list(rng.integers(1, 4, m)))
        centre = rng.normal(size=(3, 3))
        pts_c = centre[np.array(groups[0]) - 1] * 0.3 + rng.normal(size=(n, 3))
        pts_k = centre[np.array(groups[1]) - 1] * 0.3 + rng.normal(size=(m, 3))
        d = np.sqrt(((pts_c[:, None, :] - pts_k[None, :, :]) ** 2).sum(axis=2))
        return write_instance(d, None, groups, n <= m, scratch, tag)

    fewer_cases = instance(300, 400, "mid00")
    more_cases = instance(400, 150, "mid01")  # the matrix reversed: rows are controls
    rows = [
        (fewer_cases, {}, []),
        (fewer_cases, {"max": 1, "omit": 0.25}, ["--max-controls", "1", "--omit-fraction", "0.25"]),
        (fewer_cases, {"min": 1, "max": 3, "caliper": 2.0},
         ["--min-controls", "1", "--max-controls", "3", "--caliper", "2"]),
        (more_cases, {"max": 1 / 2, "min": 1 / 4}, ["--max-controls", "1/2", "--min-controls", "1/4"]),
        (fewer_cases, {"min": 1 / 3, "max": 4, "omit": 0.2, "caliper": 2.5, "within_group": True},
         ["--min-controls", "1/3", "--max-controls", "4", "--omit-fraction", "0.2", "--caliper", "2.5",
          "--within-group"]),
    ]
    for (matrix, table, dw, names, grp), opt, args in rows:
        ok = eligible(dw, grp, opt)
        totals = []
        for extra in ([], ["--all-pairs"]):
            out = matrix.replace("distance_", "fullmatch_").replace(".matrix", ".txt")
            run = subprocess.run([exe, "match", matrix, "--individuals", table] + args + extra,
                                 capture_output=True, text=True, timeout=120)
            assert run.returncode == 0, " ".join(args + extra) + ": " + run.stderr
            totals.append(check_limits(dw, ok, opt, *read_sets(out, names)))
            assert "left out      " in run.stdout and "file written  " in run.stdout, run.stdout
        assert abs(totals[0] - totals[1]) <= 1e-6 * totals[1], \
            "%s: growing network %.9g, every pair %.9g" % (" ".join(args), totals[0], totals[1])
        print("mid-size %s: every limit kept, total %.6f by both networks" % (" ".join(args) or "defaults", totals[0]))


def main():
    exe, scratch = sys.argv[1], sys.argv[2]
    seed = int(sys.argv[3]) if len(sys.argv) > 3 else 20261222
    if os.environ.get("MATCH_TEST") == "mid":
        os.makedirs(scratch, exist_ok=True)
        mid_size(exe, scratch, seed)
        return
    os.makedirs(scratch, exist_ok=True)
    rng = random.Random(seed)
    random.seed(seed)
    print("seed", seed)
    checked = infeasible = brute = 0
    for trial in range(160):
        n = rng.randint(3, 12)
        m = rng.randint(3, 12)
        small = rng.random() < 0.25
        if small:
            n, m = rng.randint(2, 4), rng.randint(2, 3)
        name, opt = rng.choice(options_cases(rng))
        # Ties: distances from a coarse grid, zero included.
        grid = rng.choice([0.1, 0.25, 0.5])
        d = np.round(np.array([[rng.random() * 2 for _ in range(m)] for _ in range(n)]) / grid) * grid
        groups = ([rng.randint(1, 2) for _ in range(n)], [rng.randint(1, 2) for _ in range(m)])
        if opt.get("caliper", 0) is None:
            opt["caliper"] = float(np.quantile(d, rng.choice([0.4, 0.7, 0.9])))
        tag = "t%03d" % trial
        case_rows = n <= m
        matrix, table, dw, names, grp = write_instance(d, None, groups, case_rows, scratch, tag)
        ok = eligible(dw, grp, opt)
        # Without the table the command is told which side the rows are.
        if opt.get("within_group") or rng.random() < 0.7:
            args = [exe, "match", matrix, "--individuals", table, "--quiet"]
        else:
            args = [exe, "match", matrix, "--rows", "cases" if case_rows else "controls", "--quiet"]
        if "min" in opt:
            args += ["--min-controls", ratio_text(opt["min"])]
        if "max" in opt:
            args += ["--max-controls", ratio_text(opt["max"])]
        if "omit" in opt:
            args += ["--omit-fraction", str(opt["omit"])]
        if "caliper" in opt:
            args += ["--caliper", repr(opt["caliper"])]
        if opt.get("within_group"):
            args += ["--within-group"]
        out = os.path.join(scratch, "fullmatch_%s.txt" % tag)
        if os.path.exists(out):
            os.unlink(out)
        run = subprocess.run(args, capture_output=True, text=True, timeout=60)
        if os.environ.get("SHOW_MESSAGES") and run.returncode:
            print(run.stderr.strip())
        where = "trial %d (%s, %d cases x %d controls, %s): " % (trial, name, n, m, " ".join(args[5:]))
        refused = opt.get("omit", 0) > 0 and opt.get("max", math.inf) < 1
        expected = milp_optimum(dw, ok, opt)
        if refused:
            assert run.returncode == 5 and "--omit-fraction cannot be combined" in run.stderr, where + run.stderr
            continue
        if expected is None:
            assert run.returncode == 5, where + "the integer program is infeasible, the command said: " + run.stderr
            assert run.stderr.startswith("vardelmotrix match: no matched sets: "), where + run.stderr
            assert not os.path.exists(out), where + "a file was written for an infeasible problem"
            infeasible += 1
            continue
        assert run.returncode == 0, where + run.stderr
        total = check_limits(dw, ok, opt, *read_sets(out, names))
        assert abs(total - expected) <= 1e-6 * max(1.0, expected), where + "total %.9g, optimum %.9g" % (total, expected)
        if small:
            b = brute_optimum(dw, ok, opt)
            assert b is not None and abs(b - expected) <= 1e-9, where + "brute force %s, integer program %s" % (b, expected)
            brute += 1
        checked += 1
    print("%d optimal (%d also by brute force), %d infeasible as the integer program says" % (checked, brute, infeasible))
    assert brute > 0 and infeasible > 0, "no brute-force or no infeasible instance: change the seed"


if __name__ == "__main__":
    main()
