"""The critical value as the library computes it (src/spectral/critical_value.h),
for the bench scripts' tables: the formula in single precision, and the
noise floor used where the formula is at or below zero."""
import math

import numpy as np

A = 8.25       # envelope of the largest null gaps times m^(7/6): A + B sqrt(m/n_snp)
B = 9.50
SAFETY = 2.0   # the floor's margin over the envelope
EXPONENT = -7.0 / 6.0


def formula_value(m, n_snp):
    a = np.float32(2.7) / np.float32(m)
    b = np.float32(2.3) / np.float32(n_snp)
    return float((a - np.float32(0.00016)) + b)


def null_gap(m, n_snp):
    m = max(m, 1)
    return (A + B * math.sqrt(m / max(n_snp, 1))) * m ** EXPONENT


def noise_floor(m, n_snp):
    return SAFETY * null_gap(m, n_snp)


def critical_value(m, n_snp):
    c = formula_value(m, n_snp)
    return c if c > 0.0 else noise_floor(m, n_snp)
