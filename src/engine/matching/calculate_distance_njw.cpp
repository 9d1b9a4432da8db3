// Spectral distances between the individuals of the current subset: the
// row-normalisation step of Ng, Jordan and Weiss (each individual's row of
// eigenvector loadings scaled to unit length), a division of every coordinate
// by its eigenvector's scale factor sd_ev, and the Euclidean distance of the
// scaled rows. From the full matrix, every individual's distance to the
// closest individual of the other status and to the closest other one of its
// own status.
//
// Exactness: every sum runs over the eigenvector columns in increasing order
// from 0.0, and every scaling is a division, so the distances do not depend
// on how the loops are arranged for speed.
#include "engine/matching/matching_text.h"
#include "base/analysis_state.h"
#include "base/square_matrix.h"
#include "text/text_output.h"
#include "base/work_arrays.h"
#include "base/worker_threads.h"
#include "abi/boundary.h"
#include "engine/steps.h"
#include "vardelmotrix_backend.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vdx {
namespace {

constexpr routine_name routine = "calculate_distance_njw";

// Distances from individual a to the pair_block individuals b, b+1, ...: the
// partners side by side in vector registers, lane by lane the same IEEE
// operations, so each sum is still taken over the columns in increasing
// order from 0.0.
constexpr std::int64_t pair_block = 8;
using two_doubles = double __attribute__((vector_size(16)));

two_doubles load_two(const double *p) {
    two_doubles v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

void distances_to_block(const double *y, std::int64_t m, std::int64_t nev, std::int64_t a, std::int64_t b,
                        double *out) {
    two_doubles s0 = {0.0, 0.0}, s1 = s0, s2 = s0, s3 = s0;
    for (std::int64_t c = 0; c < nev; ++c) {
        const double *column = y + c * m;
        const two_doubles ya = {column[a], column[a]};
        const double *x = column + b;
        const two_doubles t0 = ya - load_two(x);
        const two_doubles t1 = ya - load_two(x + 2);
        const two_doubles t2 = ya - load_two(x + 4);
        const two_doubles t3 = ya - load_two(x + 6);
        s0 += t0 * t0;
        s1 += t1 * t1;
        s2 += t2 * t2;
        s3 += t3 * t3;
    }
    const two_doubles sums[] = {s0, s1, s2, s3};
    for (std::int64_t j = 0; j < pair_block; ++j) out[j] = std::sqrt(sums[j / 2][j % 2]);
}


// Stage 3: dist, m x m, from the first nev columns of Y. Each unordered pair
// once, into column a (rows b < a), then mirrored; the diagonal keeps the
// 0.0 of the allocation.
void pairwise_distances(const double *y, std::int64_t m, std::int64_t nev) {
    reallocate_array(state::dist, m, m, sizeof(double), routine, "dist");
    double *dist = dist_data();
    parallel_for(m, grain_for(m * nev / 2, 16), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t a = std::max<std::int64_t>(begin, 1); a < end; ++a) {
            double *out = dist + a * m;
            std::int64_t b = 0;
            for (; b + pair_block <= a; b += pair_block) distances_to_block(y, m, nev, a, b, out + b);
            for (; b < a; ++b) {
                double sum = 0.0;
                for (std::int64_t c = 0; c < nev; ++c) {
                    const double t = y[a + c * m] - y[b + c * m];
                    sum += t * t;
                }
                out[b] = std::sqrt(sum);
            }
        }
    });
    mirror_upper_triangle(dist, m);
}

}  // namespace
}  // namespace vdx

void vdx::steps::calculate_distance_njw(const int32_t *nev_arg, const int32_t *level_arg, const int32_t *store_arg) {
    using namespace vdx;
    const std::int64_t nev = *nev_arg;
    const bool logging = *level_arg == 2;
    const bool store = *store_arg == 1;
    matching::open_distance_step(*nev_arg, logging);

    const std::int64_t m = subset_size();
    work_array<double> y = matching::scaled_rows(m, nev);
    if (matching::distances_by_rows(routine)) {
        // No m x m matrix: each individual's row of distances when it is
        // needed, from the scaled rows (the same sums in the same order).
        matching::closest_partners(m, [&](std::int64_t p, double *scratch) {
            matching::distances_from(y.data(), m, m, nev, p, scratch);
            return scratch;
        });
        if (logging) matching::log_largest_minima();
        if (store) matching::store_scaled_rows(y.data(), m);
        return;
    }
    pairwise_distances(y.data(), m, nev);
    const double *dist = dist_data();
    // Column p holds dist(q, p), equal to dist(p, q) bit for bit.
    matching::closest_partners(m, [dist, m](std::int64_t p, double *) { return dist + p * m; });
    if (logging) matching::log_largest_minima();
    if (store) matching::store_scaled_rows(y.data(), m);
}

extern "C" void calculate_distance_njw_(const int32_t *nev_arg, const int32_t *level_arg, const int32_t *store_arg) {
    vdx::at_boundary([&] { vdx::steps::calculate_distance_njw(nev_arg, level_arg, store_arg); });
}
