#!/usr/bin/python3
"""The heavy numerical steps of one analysis as a user would write them with
numpy and scipy, timed step by step on the same MMp file as the library.

Prints one JSON object: the seconds of every step and a few counts.
Usage: numeric_baseline.py MMP_FILE NEV [--ward]
NEV is the number of eigenvectors the library settled on (trivial one
included), so both sides solve the same problem.
"""
import json
import sys
import time

import numpy as np
import scipy.linalg
import scipy.spatial.distance
import scipy.cluster.hierarchy


def read_mmp(path):
    """Record per line when the file is written that way (the simulator's
    form); any other layout falls back to reading every token."""
    with open(path, "rb") as f:
        n = int(f.readline().split()[0])
        n_snp = int(f.readline().split()[0])
        mmp = np.empty((n, n))
        dx = np.empty(n, dtype=np.int32)
        rest = f.read()
    lines = rest.split(b"\n")
    if len(lines) >= n:
        for i in range(n):
            parts = lines[i].split(None, 4)
            row = np.array(parts[4].split(), dtype=np.float64) if len(parts) == 5 else np.empty(0)
            if row.size != n:
                break
            dx[i] = int(parts[2])
            mmp[i] = row
        else:
            return mmp, dx, n_snp
    tokens = rest.split()
    width = n + 4
    for i in range(n):
        rec = tokens[i * width:(i + 1) * width]
        dx[i] = int(rec[2])
        mmp[i] = np.array(rec[4:], dtype=np.float64)
    return mmp, dx, n_snp


def laplacian(w):
    deg = 1.0 / np.sqrt(w.sum(axis=1))
    lap = -(deg[:, None] * w * deg[None, :])
    lap[np.diag_indices_from(lap)] += 1.0
    return lap


def main():
    path, nev = sys.argv[1], int(sys.argv[2])
    ward = "--ward" in sys.argv[3:]
    t = {}

    s = time.perf_counter()
    mmp, dx, _ = read_mmp(path)
    t["read"] = time.perf_counter() - s

    s = time.perf_counter()
    low = np.tril(mmp)
    low = np.where(low > 1e-16, np.sqrt(np.maximum(low, 0.0)), 0.0)
    w = low + np.tril(low, -1).T
    del low, mmp
    t["weight"] = time.perf_counter() - s

    s = time.perf_counter()
    lap = laplacian(w)
    eigenvalues = scipy.linalg.eigh(lap, eigvals_only=True, driver="ev", overwrite_a=True, check_finite=False)
    t["eigenvalues"] = time.perf_counter() - s
    del lap

    s = time.perf_counter()
    lap = laplacian(w)
    _, vectors = scipy.linalg.eigh(lap, subset_by_index=[0, nev - 1], driver="evr", overwrite_a=True,
                                   check_finite=False)
    t["eigenvectors"] = time.perf_counter() - s
    del lap

    s = time.perf_counter()
    y = vectors / np.sqrt((vectors ** 2).sum(axis=1))[:, None]
    dist = scipy.spatial.distance.cdist(y, y)
    t["distances"] = time.perf_counter() - s

    if ward:
        s = time.perf_counter()
        scipy.cluster.hierarchy.linkage(y, method="ward")
        t["ward"] = time.perf_counter() - s

    print(json.dumps({"seconds": t, "n": int(w.shape[0]), "nev": nev,
                      "smallest_eigenvalues": [float(v) for v in eigenvalues[:nev]],
                      "cases": int((dx == 2).sum()), "distance_shape": list(dist.shape)}))


if __name__ == "__main__":
    main()
