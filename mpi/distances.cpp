// The distance steps of the library, as rank 0 runs them, without the m x m
// distance matrix: each individual's row of distances is computed from the
// scaled eigenvector rows when it is needed, for the closest partners one
// row at a time and for the matching file as its rows are written. The
// distances are the same bits as the library's, whose pairs sum in the same
// order.
#include "engine/matching/matching_text.h"
#include "base/analysis_state.h"
#include "base/exported.h"
#include "text/text_output.h"
#include "base/work_arrays.h"

#include <cstdint>

extern "C" void calculate_distance_njw_(const int32_t *nev_arg, const int32_t *level_arg, const int32_t *store_arg) {
    using namespace vdx;
    const std::int64_t nev = *nev_arg;
    const bool logging = *level_arg == 2;
    matching::open_distance_step(*nev_arg, logging);
    const std::int64_t m = subset_size();
    const work_array<double> y = matching::scaled_rows(m, nev);
    matching::closest_partners(m, [&](std::int64_t p, double *scratch) {
        matching::distances_from(y.data(), m, m, nev, p, scratch);
        return scratch;
    });
    if (logging) matching::log_largest_minima();
    if (*store_arg == 1) matching::store_scaled_rows(y.data(), m);
}

extern "C" void write_matching_files_(const int32_t *nev) {
    using namespace vdx;
    matching::open_matching_step(*nev);

    const std::int32_t level = 2;
    const std::int32_t store = 1;
    calculate_distance_njw_(nev, &level, &store);

    // evec now holds the scaled rows.
    const std::int64_t m = subset_size();
    const double *y = evec_data();
    const std::int64_t ld = extent(state::evec, 0);
    matching::write_distance_file([&](std::int64_t r, double *scratch) {
        matching::distances_from(y, ld, m, *nev, r, scratch);
        return scratch;
    });
}
