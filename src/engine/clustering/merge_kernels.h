// The pieces of the stored-dissimilarity merge history that every way of
// running it shares: the packed triangle's positions, the sentinel, the
// Lance-Williams update and the nearest-neighbour search of one row. Both the
// caller's-thread history and the worker threads' one use these, so every
// value and every comparison is the same operation in both.
#pragma once

#include "engine/clustering/clustering_codes.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace vdx::merge_kernels {

// Every minimum search starts from the single-precision value nearest 1.0e20
// widened to double: 100000002004087734272, a little above the double 1.0e20.
// Only a dissimilarity strictly below it can be chosen, so which pairs are
// eligible (and so the history) depends on this exact value.
inline constexpr double sentinel = static_cast<double>(1.0e20f);
static_assert(sentinel == 100000002004087734272.0);

// How many rows ahead the update of a merged cluster's column fetches.
inline constexpr std::uint32_t prefetch_distance = 64;

// Position of the pair (i, j), i < j, in the row-by-row packed strict upper
// triangle: j + (i-1)n - i(i+1)/2. Unsigned 4-byte arithmetic: i(i+1) stays
// exact for every i below 65536, so the halving is exact, and the other terms
// wrap modulo 2^32 into the true result, which fits whenever the triangle's
// length n(n-1)/2 does. Signed 4-byte products would overflow from n = 46342.
inline std::uint32_t packed_position(std::uint32_t n, std::uint32_t i, std::uint32_t j) {
    return j + (i - 1U) * n - i * (i + 1U) / 2U;
}

// Zero-based index into diss of the pair (a, b), a != b, smaller number first.
inline std::size_t pair_index(std::uint32_t n, std::uint32_t a, std::uint32_t b) {
    return a < b ? packed_position(n, a, b) - 1U : packed_position(n, b, a) - 1U;
}

// The Lance-Williams update of the (i2, k) entry after clusters i2 and j2
// merged. Sizes are those before the merge. The expressions keep the
// evaluation order of the method table: results are compared to the bit.
inline double updated_dissimilarity(hc_method method, double d_ik, double d_jk, double d_ij, double n_i,
                                    double n_j, double n_k) {
    using enum hc_method;
    switch (method) {
    case ward:
        return ((n_i + n_k) * d_ik + (n_j + n_k) * d_jk - n_k * d_ij) / (n_j + n_i + n_k);
    case single_link:
        // Equal values keep the (i2, k) value; a d_ik that is not a number gives way.
        return (d_jk < d_ik || std::isnan(d_ik)) ? d_jk : d_ik;
    case complete_link:
        return (d_jk > d_ik || std::isnan(d_ik)) ? d_jk : d_ik;
    case group_average:
        return (n_i * d_ik + n_j * d_jk) / (n_j + n_i);
    case mcquitty:
        return 0.5 * d_ik + 0.5 * d_jk;
    case median_gower:
        return 0.5 * d_ik + 0.5 * d_jk - 0.25 * d_ij;
    case centroid:
        return (n_i * d_ik + n_j * d_jk - n_i * n_j * d_ij / (n_i + n_j)) / (n_i + n_j);
    default:
        // Not a method: the dissimilarities keep their initial values.
        return d_ik;
    }
}

// The initial dissimilarity of objects i and j (zero-based) of the n x m
// column-major data: squared Euclidean, halved for Ward (variances).
inline double initial_dissimilarity(hc_method method, const double *data, std::size_t n, std::int32_t m,
                                    std::size_t i, std::size_t j) {
    double sum = 0.0;
    for (std::int32_t k = 0; k < m; ++k) {
        const std::size_t column = n * static_cast<std::size_t>(k);
        const double diff = data[i + column] - data[j + column];
        sum += diff * diff;
    }
    if (method == hc_method::ward) sum *= 0.5;
    return sum;
}

// Nearest neighbour of cluster i among the live clusters above it, scanning
// upwards and keeping the first strictly smaller entry: ties go to the lowest
// number. Returns 0 and the sentinel when no live cluster lies above i.
inline void find_nearest_above(std::uint32_t n, std::uint32_t i, const std::int32_t *flag, const double *diss,
                               std::int32_t &nearest, double &distance) {
    const double *row = diss + (packed_position(n, i, i + 1U) - 1U);  // row[j - i - 1] = entry (i, j)
    double dmin = sentinel;
    std::int32_t jm = 0;
    for (std::uint32_t j = i + 1U; j <= n; ++j) {
        if (flag[j - 1U] == 1 && row[j - i - 1U] < dmin) {
            dmin = row[j - i - 1U];
            jm = static_cast<std::int32_t>(j);
        }
    }
    nearest = jm;
    distance = dmin;
}

}  // namespace vdx::merge_kernels
