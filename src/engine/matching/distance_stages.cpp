// The stages of the distance step that do not depend on how the distances
// are held: the scaled eigenvector rows they are measured between, the
// closest partners by status, the log lines of the largest minima.
//
// Exactness: every sum runs over the eigenvector columns in increasing order
// from 0.0, and every scaling is a division, so a distance is the same bits
// however its pair is visited.
#include "engine/matching/matching_text.h"
#include "base/run_events.h"
#include "base/analysis_state.h"
#include "engine/step_order.h"
#include "text/text_output.h"
#include "base/work_arrays.h"
#include "vardelmotrix_backend.h"
#include "base/worker_threads.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <string>
#include <string_view>

namespace vdx::matching {
namespace {

constexpr routine_name routine = "calculate_distance_njw";
// Stands in a minimum for which no partner was found. A distance replaces it only when strictly
// smaller, so it also survives a row of nothing but NaN distances.
constexpr double no_partner = 99999.0;

// Scales each of the first m rows of evec to length 1 over all k columns: loadings 3 and 4 give r
// = 5 and become 0.6 and 0.8. A row of zeros divides 0 by 0 and turns into NaN, which
// closest_partners passes over. evec is stepped by its own row count ld, while y is packed with m
// rows.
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

// Only the first nev columns are divided; the columns from nev to k - 1 keep their unit-row
// values. Requires nev <= k, the number of columns y holds.
void divide_by_scale_factors(double *y, std::int64_t m, std::int64_t k, std::int64_t nev) {
    // Without scale factors, ones are stored in the shared state, so the division changes nothing
    // and later users of sd_ev find it allocated.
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

}  // namespace

void open_distance_step(std::int32_t nev, bool logging) {
    if (logging) steps::require_run_log(routine);
    steps::require_distance_inputs(routine, nev);
    if (logging) {
        log_blank();
        log_text(routine, "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS USING THE NJW ALGORITHM");
        events::heading(run_heading::distance_matrix);
    }
}

// The row length is taken over all k columns although distances use only nev of them: with k = 5
// and nev = 2, the two coordinates used generally have a length below 1.
work_array<double> scaled_rows(std::int64_t m, std::int64_t nev) {
    const std::int64_t k = extent(state::eval, 0);
    work_array<double> y = unit_rows(m, k);
    divide_by_scale_factors(y.data(), m, k, nev);
    return y;
}

// Goes column by column with out holding the running sums, so memory is read contiguously while
// each sum still adds its columns in increasing order. For nev = 2, rows (0.6, 0.8) and (1, 0)
// give 0.16 + 0.64 = 0.8 and a distance of about 0.894. ld may exceed m when y has more rows than
// are wanted.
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

// Fills min_distance, whose first column is the nearest individual of another status and whose
// second is the nearest of the same status. Its rows follow the individual table, not the subset,
// so individuals outside the subset keep 99999. row_of may fill scratch or return a pointer into a
// matrix already held.
void closest_partners(std::int64_t m, const distance_row &row_of) {
    const individual *ind = individuals();
    const std::int32_t n_ind = state::n_ind;
    reallocate_array(state::min_distance, n_ind, 2, sizeof(double), routine, "min_distance");
    double *min_other = min_distance_data();
    double *min_same = min_other + n_ind;
    std::fill_n(min_other, 2 * static_cast<std::int64_t>(n_ind), no_partner);

    const std::int32_t *list = list_data();
    work_array<std::int32_t> status(m, routine, "subset status");
    // The statuses are copied into subset order so that the scan reads them side by side with the
    // distances. The list counts individuals from 1, hence the - 1.
    for (std::int64_t q = 0; q < m; ++q) status[at(q)] = ind[list[q] - 1].dx;
    // Every position p sets the minima of its own individual only.
    for_each_row(m, m, [&](std::int64_t p, double *scratch) {
        const std::int32_t i = list[p] - 1;
        const std::int32_t dx = status[at(p)];
        const double *column = row_of(p, scratch);
        double other = min_other[i];
        double same = min_same[i];
        // A NaN distance compares false and so never replaces a minimum.
        // Selects rather than branches: statuses come in no order the
        // processor could predict. The individual itself (q = p) is left
        // out of its own status.
        const auto scan = [&](std::int64_t from, std::int64_t to) {
            for (std::int64_t q = from; q < to; ++q) {
                const double d = column[q];
                // Any status unlike that of p counts as the other one, not just 1 against 2.
                const bool differs = status[at(q)] != dx;
                other = differs && d < other ? d : other;
                same = !differs && d < same ? d : same;
            }
        };
        scan(0, p);
        scan(p + 1, m);
        min_other[i] = other;
        min_same[i] = same;
    });
}

// Four slices per worker thread, but at least one and no more than there are rows: 8 threads give
// 32 slices for 1000 rows and 10 for 10 rows. rows is sized from slices, so slices must be
// declared before it in the class.
scratch_rows::scratch_rows(std::int64_t count, std::int64_t length)
    : m(length), slices(std::clamp<std::int64_t>(4 * std::int64_t{worker_threads()}, 1, std::max<std::int64_t>(count, 1))),
      rows(length, slices, routine, "distance rows") {}

void for_each_row(std::int64_t count, scratch_rows &scratch,
                  const std::function<void(std::int64_t k, double *scratch)> &each) {
    if (count <= 0) return;
    // A scratch made for a full batch also serves a shorter last one: fewer rows than slices
    // simply leave some scratch rows unused.
    const std::int64_t slices = std::min(count, scratch.slices);
    parallel_for(slices, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t s = begin; s < end; ++s) {
            double *row = scratch.rows.data() + s * scratch.m;
            // Consecutive slices share a bound, so each k is visited once: 10 rows in 4 slices
            // split into 0-1, 2-4, 5-6 and 7-9. Rows of one slice run one after the other and can
            // reuse its scratch row.
            for (std::int64_t k = count * s / slices; k < count * (s + 1) / slices; ++k) each(k, row);
        }
    });
}

void for_each_row(std::int64_t count, std::int64_t m, const std::function<void(std::int64_t k, double *scratch)> &each) {
    if (count <= 0) return;
    scratch_rows scratch(count, m);
    for_each_row(count, scratch, each);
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

// Overwrites the loadings in evec, so it has to follow every use of the originals. All k columns
// are copied, including those past nev that were only scaled to unit rows.
void store_scaled_rows(const double *y, std::int64_t m) {
    const std::int64_t k = extent(state::eval, 0);
    double *evec = evec_data();
    const std::int64_t ld = extent(state::evec, 0);
    for (std::int64_t c = 0; c < k; ++c) std::copy_n(y + c * m, m, evec + c * ld);
}

// NaN entries are skipped, so 0.4, NaN and 0.9 give 0.9; NaN is returned only if every qualifying
// entry is NaN. With nobody of status dx in the subset the result is the most negative double. An
// individual left without a partner brings in 99999.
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

// A back end that asks for rows decides first; otherwise the environment variable does, with unset
// or empty meaning matrix. The parameter hides the constant of the same name, so a bad value is
// reported under the caller's routine.
bool distances_by_rows(routine_name routine) {
    if (const matrix_backend *backend = current_matrix_backend(); backend != nullptr && backend->distances_by_rows())
        return true;
    const char *text = std::getenv("VDX_DISTANCES");
    if (text == nullptr || *text == '\0' || std::string_view(text) == "matrix") return false;
    if (std::string_view(text) == "rows") return true;
    fail(routine, "VDX_DISTANCES is \"" + std::string(text) + "\": it must be rows or matrix");
}

}  // namespace vdx::matching
