"""Smallest eigenvalues of the normalized Laplacian of simulated cohorts.

The cohort follows the command's simulator: an ancestral allele frequency
p ~ U(0.05, 0.95) per SNP, population frequencies drifted from it by
Balding-Nichols with the given Fst, Binomial(2, f) genotypes, monomorphic
SNPs drawn again, every SNP standardised with its sample frequency, and
MMp = Z Z' / n_snp. From MMp on, the run's steps as the library takes them:
weights sqrt(x) for x > 1e-16 and 0 otherwise, degrees summed over the whole
row with the diagonal, L = I - D^-1/2 W D^-1/2, and its eigenvalues clipped
at 1 before the gaps are taken.

Memory: the n x n matrix once (float32 by default, 1.6 GB at 20,000), plus
one block of standardised genotypes; SNPs are made and added in blocks.
"""
from __future__ import annotations

import concurrent.futures as cf
import time

import numpy as np
import scipy.linalg
import scipy.linalg.blas as blas
import scipy.sparse.linalg as spla

ZERO_WEIGHT = 1e-16  # correlations at or below it get no weight


def _genotype_block(rng, m, n_snp, pop_of, k_pop, fst):
    """n_snp standardised SNPs of m individuals, as an (n_snp, m) float32
    array (row s is SNP s), none of them monomorphic."""
    rows = []
    have = 0
    while have < n_snp:
        want = n_snp - have
        anc = 0.05 + 0.9 * rng.random(want)
        if k_pop == 1:
            f = anc[:, None].astype(np.float32)
        else:
            scale = (1.0 - fst) / fst
            fp = rng.beta((anc * scale)[:, None].repeat(k_pop, 1), ((1.0 - anc) * scale)[:, None].repeat(k_pop, 1))
            f = fp.astype(np.float32)[:, pop_of]  # (want, m)
        u = rng.random((want, m), dtype=np.float32)
        # One draw per genotype: P(g >= 1) = 1 - (1-f)^2, P(g = 2) = f^2.
        g = (u < 1.0 - (1.0 - f) * (1.0 - f)).astype(np.float32)
        g += u < f * f
        del u, f
        phat = g.mean(axis=1, dtype=np.float64) / 2.0
        keep = (phat > 0.0) & (phat < 1.0)
        g = g[keep]
        phat = phat[keep]
        g -= (2.0 * phat).astype(np.float32)[:, None]
        g *= (1.0 / np.sqrt(2.0 * phat * (1.0 - phat))).astype(np.float32)[:, None]
        rows.append(g)
        have += g.shape[0]
    return rows[0] if len(rows) == 1 else np.concatenate(rows)


def simulate_mmp(m, n_snp, k_pop=1, fst=0.05, seed=1, threads=6, block=4096, dtype=np.float32):
    """The MMp matrix (m x m, Fortran order, both triangles) of a cohort of
    m individuals spread evenly over k_pop populations."""
    pop_of = np.arange(m) % k_pop
    seeds = np.random.SeedSequence([seed, m, n_snp, k_pop, int(round(fst * 1e6))]).spawn(threads)
    rngs = [np.random.default_rng(s) for s in seeds]
    c = np.zeros((m, m), dtype=np.float32, order="F")
    done = 0
    with cf.ThreadPoolExecutor(threads) as pool:
        while done < n_snp:
            in_block = min(block, n_snp - done)
            parts = [in_block // threads + (1 if t < in_block % threads else 0) for t in range(threads)]
            futures = [pool.submit(_genotype_block, rngs[t], m, parts[t], pop_of, k_pop, fst)
                       for t in range(threads) if parts[t] > 0]
            zt = np.concatenate([f.result() for f in futures])  # (in_block, m), C order
            c = blas.ssyrk(1.0, zt.T, beta=1.0, c=c, trans=0, lower=1, overwrite_c=1)
            done += in_block
            del zt
    c *= np.float32(1.0 / n_snp)
    _mirror_lower(c)
    if dtype != np.float32:
        c = c.astype(dtype, order="F")
    return c


def _mirror_lower(c, step=2048):
    m = c.shape[0]
    for j0 in range(0, m, step):
        j1 = min(j0 + step, m)
        d = c[j0:j1, j0:j1]
        d[...] = np.tril(d) + np.tril(d, -1).T
        if j1 < m:
            c[j0:j1, j1:] = c[j1:, j0:j1].T


def weights_in_place(c, step=2048):
    """The run's weight transform: sqrt of every correlation above 1e-16,
    0 for the rest (negatives, 1e-16 itself, anything not a number)."""
    m = c.shape[0]
    for j0 in range(0, m, step):
        blk = c[:, j0:j0 + step]
        blk[~(blk > ZERO_WEIGHT)] = 0.0
        np.sqrt(blk, out=blk)


def normalized_adjacency_in_place(w, step=2048):
    """W becomes D^-1/2 W D^-1/2; the row sums include the diagonal."""
    m = w.shape[0]
    deg = np.empty(m)
    for j0 in range(0, m, step):
        deg[j0:j0 + step] = w[:, j0:j0 + step].sum(axis=0, dtype=np.float64)
    d = (1.0 / np.sqrt(deg)).astype(w.dtype)
    for j0 in range(0, m, step):
        blk = w[:, j0:j0 + step]
        blk *= d[:, None]
        blk *= d[None, j0:j0 + step]
    return deg


def smallest_laplacian_eigenvalues(a, k, dense=False):
    """The k smallest eigenvalues of L = I - A (all of them when dense),
    ascending and clipped at 1 as the heuristic clips them."""
    if dense:
        ev = 1.0 - scipy.linalg.eigvalsh(np.asarray(a, dtype=np.float64), check_finite=False)[::-1]
    else:
        m = a.shape[0]
        dt = a.dtype
        op = spla.LinearOperator((m, m), matvec=lambda x: (a @ x.astype(dt)).astype(np.float64), dtype=np.float64)
        top = spla.eigsh(op, k=k, which="LA", tol=1e-12, ncv=max(2 * k + 20, 64), maxiter=20000,
                         return_eigenvectors=False)
        ev = 1.0 - np.sort(top)[::-1]
    ev = np.minimum(ev, 1.0)
    return ev


def measure(m, n_snp, k_pop=1, fst=0.05, seed=1, k=30, dense=False, precision="float32", threads=6):
    t0 = time.time()
    c = simulate_mmp(m, n_snp, k_pop, fst, seed, threads,
                     dtype=np.float64 if precision == "float64" else np.float32)
    t_sim = time.time() - t0
    weights_in_place(c)
    normalized_adjacency_in_place(c)
    ev = smallest_laplacian_eigenvalues(c, k, dense)
    del c
    gaps = np.diff(ev)  # gaps[i - 1] is gap(i) = ev(i + 1) - ev(i)
    # Gaps up to K = k_pop carry the populations (the largest index wins,
    # so those between the population eigenvalues do not matter); the
    # rest is noise.
    noise = gaps[k_pop:]
    j = int(np.argmax(noise))
    return {
        "m": m, "n_snp": n_snp, "populations": k_pop, "fst": fst if k_pop > 1 else 0.0, "seed": seed,
        "solver": "dense" if dense else "eigsh", "precision": precision,
        "largest_noise_gap": float(noise[j]), "largest_noise_gap_index": k_pop + 1 + j,
        "population_gap": float(gaps[k_pop - 1]) if k_pop > 1 else None,
        "first_gap": float(gaps[0]),
        "eigenvalues": [float(x) for x in ev[: k + 1]],
        "seconds_simulate": round(t_sim, 1), "seconds_total": round(time.time() - t0, 1),
    }
