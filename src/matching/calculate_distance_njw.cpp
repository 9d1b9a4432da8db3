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
#include "matching/matching_text.h"
#include "run/analysis_state.h"
#include "run/step_order.h"
#include "run/text_output.h"
#include "run/work_arrays.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

namespace vdx {
namespace {

constexpr routine_name routine = "calculate_distance_njw";
constexpr double no_partner = 99999.0;

// dist(a, b) = dist(b, a) for b < a, copied from the strict upper triangle
// (column a, rows b < a) into the lower one by tiles, so that neither side is
// walked with a stride of a whole column per element.
void mirror_upper_triangle(double *dist, std::int64_t m) {
    constexpr std::int64_t tile = 64;
    for (std::int64_t a0 = 0; a0 < m; a0 += tile) {
        const std::int64_t a1 = std::min(a0 + tile, m);
        for (std::int64_t b0 = 0; b0 <= a0; b0 += tile) {
            const std::int64_t b1 = std::min(b0 + tile, m);
            for (std::int64_t b = b0; b < b1; ++b) {
                for (std::int64_t a = std::max(a0, b + 1); a < a1; ++a) {
                    dist[a + b * m] = dist[b + a * m];
                }
            }
        }
    }
}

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


// Stage 1, the row normalisation: Y(a, c) = evec(a, c) / |row a of evec|
// over the k columns of evec. Y is stored by columns like evec: column c is
// contiguous, which lets the distance loop run over many partners b at once.
work_array<double> unit_rows(std::int64_t m, std::int64_t k) {
    const double *evec = evec_data();
    const std::int64_t ld = extent(state::evec, 0);
    work_array<double> y(m, k, routine, "Y");
    for (std::int64_t a = 0; a < m; ++a) {
        double sum = 0.0;
        for (std::int64_t c = 0; c < k; ++c) {
            const double e = evec[a + c * ld];
            sum += e * e;
        }
        const double r = std::sqrt(sum);
        for (std::int64_t c = 0; c < k; ++c) y[at(a + c * m)] = evec[a + c * ld] / r;
    }
    return y;
}

// Stage 2: the first nev columns of Y divided by their scale factors; sd_ev
// is all ones when no step has set it.
void divide_by_scale_factors(double *y, std::int64_t m, std::int64_t k, std::int64_t nev) {
    if (!is_allocated(state::sd_ev)) {
        allocate_array(state::sd_ev, k, 1, sizeof(double), routine, "sd_ev");
        std::fill_n(sd_ev_data(), k, 1.0);
    }
    const double *sd_ev = sd_ev_data();
    for (std::int64_t c = 0; c < nev; ++c) {
        const double s = sd_ev[c];
        double *column = y + c * m;
        for (std::int64_t a = 0; a < m; ++a) column[a] /= s;
    }
}

// Stage 3: dist, m x m, from the first nev columns of Y. Each unordered pair
// once, into column a (rows b < a), then mirrored; the diagonal keeps the
// 0.0 of the allocation.
void pairwise_distances(const double *y, std::int64_t m, std::int64_t nev) {
    reallocate_array(state::dist, m, m, sizeof(double), routine, "dist");
    double *dist = dist_data();
    for (std::int64_t a = 1; a < m; ++a) {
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
    mirror_upper_triangle(dist, m);
}

// Stage 4: min_distance, n_ind x 2 by position in ind: for every member of
// the subset the distance to the closest member of the other status and to
// the closest other member of its own status (no_partner without one).
void closest_partners(std::int64_t m) {
    const individual *ind = individuals();
    const std::int32_t n_ind = state::n_ind;
    const double *dist = dist_data();
    reallocate_array(state::min_distance, n_ind, 2, sizeof(double), routine, "min_distance");
    double *min_other = min_distance_data();
    double *min_same = min_other + n_ind;
    std::fill_n(min_other, 2 * static_cast<std::int64_t>(n_ind), no_partner);

    const std::int32_t *list = list_data();
    work_array<std::int32_t> status(m, routine, "subset status");
    for (std::int64_t q = 0; q < m; ++q) status[at(q)] = ind[list[q] - 1].dx;
    for (std::int64_t p = 0; p < m; ++p) {
        const std::int32_t i = list[p] - 1;
        const std::int32_t dx = status[at(p)];
        // Column p holds dist(q, p), equal to dist(p, q) bit for bit.
        const double *column = dist + p * m;
        double other = min_other[i];
        double same = min_same[i];
        // A NaN distance compares false and so never replaces a minimum.
        // Selects rather than branches: statuses come in no order the
        // processor could predict. The individual itself (q = p) is left
        // out of its own status.
        const auto scan = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t q = from; q < to; ++q) {
                const double d = column[q];
                const bool differs = status[at(q)] != dx;
                other = differs && d < other ? d : other;
                same = !differs && d < same ? d : same;
            }
        };
        scan(0, p);
        scan(p + 1, m);
        min_other[i] = other;
        min_same[i] = same;
    }
}

void log_largest_minima() {
    const individual *ind = individuals();
    const std::int32_t n_ind = state::n_ind;
    const double *min_other = min_distance_data();
    const double *min_same = min_other + n_ind;
    log_blank();
    log_line(routine, {A, F(10, 4)}, "maximum distance between a case    and the closest control :: ",
             matching::largest_minimum(ind, n_ind, min_other, 2));
    log_line(routine, {A, F(10, 4)}, "maximum distance between a control and the closest case    :: ",
             matching::largest_minimum(ind, n_ind, min_other, 1));
    log_line(routine, {A, F(10, 4)}, "maximum distance between a case    and the closest case    :: ",
             matching::largest_minimum(ind, n_ind, min_same, 2));
    log_line(routine, {A, F(10, 4)}, "maximum distance between a control and the closest control :: ",
             matching::largest_minimum(ind, n_ind, min_same, 1));
}
}  // namespace

namespace matching {

double largest_minimum(const individual *ind, std::int32_t n_ind, const double *column, std::int32_t dx) {
    bool qualifies = false;
    bool has_number = false;
    double largest = -std::numeric_limits<double>::max();
    for (std::int32_t i = 0; i < n_ind; ++i) {
        if (ind[i].in_subset != 1 || ind[i].dx != dx) continue;
        qualifies = true;
        const double v = column[i];
        if (std::isnan(v)) continue;
        has_number = true;
        if (v > largest) largest = v;
    }
    if (qualifies && !has_number) return std::numeric_limits<double>::quiet_NaN();
    return largest;
}

}  // namespace matching
}  // namespace vdx

extern "C" void calculate_distance_njw_(const int32_t *nev_arg, const int32_t *level_arg, const int32_t *store_arg) {
    using namespace vdx;
    const std::int64_t nev = *nev_arg;
    const bool logging = *level_arg == 2;
    const bool store = *store_arg == 1;
    if (logging) steps::require_run_log(routine);
    steps::require_distance_inputs(routine, *nev_arg);

    if (logging) {
        log_blank();
        log_text(routine, "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS USING THE NJW ALGORITHM");
    }

    const std::int64_t m = subset_size();
    const std::int64_t k = extent(state::eval, 0);
    work_array<double> y = unit_rows(m, k);
    divide_by_scale_factors(y.data(), m, k, nev);
    pairwise_distances(y.data(), m, nev);
    closest_partners(m);
    if (logging) log_largest_minima();

    if (store) {
        double *evec = evec_data();
        const std::int64_t ld = extent(state::evec, 0);
        for (std::int64_t c = 0; c < k; ++c) std::copy_n(y.data() + c * m, m, evec + c * ld);
    }
}
