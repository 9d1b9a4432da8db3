"""A simulated PLINK 1 binary fileset of any size, written on every core.

Five populations drift from one ancestor (Balding-Nichols, Fst 0.01); each
block of SNPs is drawn by its own generator (seeded by the seed and the
block's number) and written at its own offset of the .bed file, so the
fileset is the same whatever the number of processes. Sexes and statuses
are random; identifiers are P<population> I<number>.
"""
import multiprocessing
import os

import numpy as np

BLOCK = 2000
# Codes of the .bed file for 0, 1 and 2 copies of A2: two A1 alleles 00,
# one 10, none 11.
CODE_OF_COUNT = np.array([3, 2, 0], dtype=np.uint8)


def _population(n, populations):
    return np.arange(n) * populations // n


def _frequencies(snps, populations, fst, seed):
    rng = np.random.default_rng([seed, 0])
    ancestral = rng.uniform(0.05, 0.95, snps)
    a = ancestral * (1 - fst) / fst
    b = (1 - ancestral) * (1 - fst) / fst
    return rng.beta(a, b, size=(populations, snps)).astype(np.float32)


def _write_block(job):
    path, n, snps, populations, fst, seed, s0 = job
    s1 = min(s0 + BLOCK, snps)
    freq = _frequencies(snps, populations, fst, seed)[:, s0:s1]
    rng = np.random.default_rng([seed, 1 + s0 // BLOCK])
    population = _population(n, populations)
    padded = (n + 3) // 4 * 4
    per_person = freq[population]  # n x block
    counts = (rng.random(per_person.shape, dtype=np.float32) < per_person).astype(np.uint8)
    counts += rng.random(per_person.shape, dtype=np.float32) < per_person
    codes = np.zeros((s1 - s0, padded), dtype=np.uint8)
    codes[:, :n] = CODE_OF_COUNT[counts.T]
    packed = codes[:, 0::4] | (codes[:, 1::4] << 2) | (codes[:, 2::4] << 4) | (codes[:, 3::4] << 6)
    fd = os.open(path, os.O_WRONLY)
    try:
        os.pwrite(fd, packed.astype(np.uint8).tobytes(), 3 + s0 * (padded // 4))
    finally:
        os.close(fd)


def write_fileset(prefix, n, snps, populations=5, fst=0.01, seed=1, processes=None):
    bed = prefix + ".bed"
    with open(bed, "wb") as f:
        f.write(bytes([0x6C, 0x1B, 0x01]))
        f.truncate(3 + snps * ((n + 3) // 4))
    jobs = [(bed, n, snps, populations, fst, seed, s0) for s0 in range(0, snps, BLOCK)]
    with multiprocessing.Pool(processes or os.cpu_count()) as pool:
        pool.map(_write_block, jobs, chunksize=1)
    rng = np.random.default_rng([seed, 2])
    population = _population(n, populations)
    sexes = rng.integers(1, 3, n)
    status = rng.integers(1, 3, n)
    with open(prefix + ".fam", "w") as fam:
        for i in range(n):
            fam.write(f"P{population[i] + 1} I{i + 1:05d} 0 0 {sexes[i]} {status[i]}\n")
    with open(prefix + ".bim", "w") as bim:
        for s in range(snps):
            bim.write(f"{1 + s * 20 // snps}\trs{s + 1}\t0\t{1000 + 100 * s}\tA\tG\n")
