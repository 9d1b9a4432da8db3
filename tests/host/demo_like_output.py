#!/usr/bin/env python3
"""Writes the result files of a small clustering run and a small matching run
in the library's documented layouts, for testing the R examples without the
library: clusters_, eigen_gap_, minimum_distance_, distance_ and a run log
holding the lines the examples read.

    demo_like_output.py DIR EXT

Three clusters of 20 individuals on the leading eigenvectors; the
individual ID0060 is planted far from everyone of the other status, so an
outlier rule on the minimum distances must find it. Identifiers are 6
characters long. Deterministic (seeded).
"""
import math
import random
import sys

out, ext = sys.argv[1], sys.argv[2].ljust(5)
rng = random.Random(7)
l_id, n, nev = 6, 60, 4

def es(v, w, d):
    # ESw.d for values of ordinary size: one digit, d decimals, E, sign, 2 digits.
    return ("%.*E" % (d, v)).rjust(w)

def crlf(name, lines):
    with open(out + "/" + name, "wb") as f:
        for line in lines:
            f.write(line.encode() + b"\r\n")

people = []
for i in range(n):
    c = i // 20 + 1
    centre = [0.0, (-0.1, 0.0, 0.1)[c - 1], (0.05, -0.1, 0.05)[c - 1], 0.0]
    vec = [0.129] + [centre[j] + rng.gauss(0, 0.01) for j in range(1, nev)]
    people.append(dict(id="ID%04d" % (i + 1), sex=1 + i % 2, dx=1 + (i // 2) % 2, group=c, cluster=c, vec=vec))

crlf("clusters_%s.txt" % ext,
     ["%s%3d%3d%3d%6d" % (p["id"], p["sex"], p["dx"], p["group"], p["cluster"])
      + "".join("%10.6f" % v for v in p["vec"]) for p in people])

eigenvalues = [0.0, 0.02, 0.035] + [0.3 + 0.01 * k for k in range(n - 3)]
crlf("eigen_gap_%s.txt" % ext,
     ["%5d%s" % (i + 1, es(eigenvalues[i + 1] - eigenvalues[i], 20, 10)) for i in range(n - 1)])

critical = 2.7 / n - 0.00016 + 2.3 / 5000
crlf("VDX_log_%s.txt" % ext, [
    "length of the identification field (max= 35)           :: %10d " % l_id,
    "critical value -0.00016 + 2.7/m + 2.3/n_snp :: %10.6f " % critical,
])

def distance(a, b):
    return math.sqrt(sum((x - y) ** 2 for x, y in zip(a["vec"], b["vec"])))

far = people[-1]
far["vec"] = [0.129, 0.9, 0.9, 0.9]
lines = []
for p in people:
    other = min(distance(p, q) for q in people if q["dx"] != p["dx"])
    same = min(distance(p, q) for q in people if q["dx"] == p["dx"] and q is not p)
    lines.append("%s %2d%2d%2d%s%s" % (p["id"], p["sex"], p["dx"], p["group"], es(other, 13, 5), es(same, 13, 5)))
crlf("minimum_distance_%s.txt" % ext, lines)

cases = [p for p in people if p["dx"] == 2]
controls = [p for p in people if p["dx"] == 1][:-4]  # fewer controls: the matrix is reversed
rows, cols = (cases, controls) if len(cases) <= len(controls) else (controls, cases)
crlf("distance_%s.matrix" % ext,
     ["".join(p["id"] + " " for p in cols)]
     + [r["id"] + " " + "".join(es(distance(r, c), 13, 5) for c in cols) for r in rows])
