// The pieces of the distance step that do not depend on how the distances
// are held: the scaled eigenvector rows they are measured between, the
// minimum distances by status, their log lines, and one row of distances
// computed on demand.
//
// Exactness: every sum runs over the eigenvector columns in increasing order
// from 0.0, and every scaling is a division, so a distance is the same bits
// however the pairs are visited.
#include "matching/matching_text.h"
#include "run/analysis_state.h"
#include "run/text_output.h"
#include "run/work_arrays.h"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace vdx::matching {
namespace {
constexpr double no_partner = 99999.0;
}  // namespace

std::vector<double> scaled_eigenvector_rows(std::int64_t nev, std::int64_t m, const char *routine) {
    const std::int64_t k = extent(state::eval, 0);
    const double *evec = evec_data();
    const std::int64_t ld_evec = extent(state::evec, 0);
    std::vector<double> y = make_work_vector<double>(m * k, 0.0, routine, "Y");
    for (std::int64_t a = 0; a < m; ++a) {
        double sum = 0.0;
        for (std::int64_t c = 0; c < k; ++c) {
            const double e = evec[a + c * ld_evec];
            sum += e * e;
        }
        const double r = std::sqrt(sum);
        for (std::int64_t c = 0; c < k; ++c) y[static_cast<std::size_t>(a + c * m)] = evec[a + c * ld_evec] / r;
    }

    if (!is_allocated(state::sd_ev)) {
        allocate_array(state::sd_ev, k, 1, sizeof(double), routine, "sd_ev");
        std::fill_n(sd_ev_data(), k, 1.0);
    }
    const double *sd_ev = sd_ev_data();
    for (std::int64_t c = 0; c < nev; ++c) {
        const double s = sd_ev[c];
        double *column = y.data() + c * m;
        for (std::int64_t a = 0; a < m; ++a) column[a] /= s;
    }
    return y;
}

void distances_from(const double *y, std::int64_t ld, std::int64_t m, std::int64_t nev, std::int64_t p,
                    double *out) {
    std::fill_n(out, m, 0.0);
    for (std::int64_t c = 0; c < nev; ++c) {
        const double *column = y + c * ld;
        const double yp = column[p];
        for (std::int64_t q = 0; q < m; ++q) {
            const double t = yp - column[q];
            out[q] += t * t;
        }
    }
    for (std::int64_t q = 0; q < m; ++q) out[q] = std::sqrt(out[q]);
}

void minimum_distances(std::int64_t m, const distance_row &row_of, const char *routine) {
    const individual *ind = individuals();
    const std::int32_t n_ind = state::n_ind;
    reallocate_array(state::min_distance, n_ind, 2, sizeof(double), routine, "min_distance");
    double *min_other = min_distance_data();
    double *min_same = min_other + n_ind;
    std::fill_n(min_other, 2 * static_cast<std::int64_t>(n_ind), no_partner);

    const std::int32_t *list = list_data();
    std::vector<std::int32_t> status = make_work_vector<std::int32_t>(m, 0, routine, "subset status");
    for (std::int64_t q = 0; q < m; ++q) status[static_cast<std::size_t>(q)] = ind[list[q] - 1].dx;
    for (std::int64_t p = 0; p < m; ++p) {
        const std::int32_t i = list[p] - 1;
        const std::int32_t dx = status[static_cast<std::size_t>(p)];
        const double *row = row_of(p);
        double other = min_other[i];
        double same = min_same[i];
        // A NaN distance compares false and so never replaces a minimum.
        // Selects rather than branches: statuses come in no order the
        // processor could predict. The individual itself (q = p) is left
        // out of its own status.
        const auto scan = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t q = from; q < to; ++q) {
                const double d = row[q];
                const bool differs = status[static_cast<std::size_t>(q)] != dx;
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

void log_largest_minima(const char *routine) {
    const individual *ind = individuals();
    const std::int32_t n_ind = state::n_ind;
    const double *min_other = min_distance_data();
    const double *min_same = min_other + n_ind;
    log_blank();
    log_line(routine, {A, F(10, 4)}, "maximum distance between a case    and the closest control :: ",
             largest_minimum(ind, n_ind, min_other, 2));
    log_line(routine, {A, F(10, 4)}, "maximum distance between a control and the closest case    :: ",
             largest_minimum(ind, n_ind, min_other, 1));
    log_line(routine, {A, F(10, 4)}, "maximum distance between a case    and the closest case    :: ",
             largest_minimum(ind, n_ind, min_same, 2));
    log_line(routine, {A, F(10, 4)}, "maximum distance between a control and the closest control :: ",
             largest_minimum(ind, n_ind, min_same, 1));
}

void store_scaled_rows(const std::vector<double> &y, std::int64_t m) {
    const std::int64_t k = extent(state::eval, 0);
    double *evec = evec_data();
    const std::int64_t ld_evec = extent(state::evec, 0);
    for (std::int64_t c = 0; c < k; ++c) std::copy_n(y.data() + c * m, m, evec + c * ld_evec);
}

}  // namespace vdx::matching
