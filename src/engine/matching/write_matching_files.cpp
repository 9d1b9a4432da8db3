// The distance matrix file of the matching choice: the distances from the
// significant eigenvectors, then the case-by-control block.
#include "engine/matching/matching_text.h"
#include "base/analysis_state.h"
#include "text/text_output.h"
#include "abi/boundary.h"
#include "engine/steps.h"
#include "vardelmotrix_backend.h"

#include <cstdint>

void vdx::steps::write_matching_files(const int32_t *nev) {
    // It calls steps by their exported names.
    const vdx::inside_a_step inside;
    using namespace vdx;
    matching::open_matching_step(*nev);

    const std::int32_t level = 2;
    const std::int32_t store = 1;
    calculate_distance_njw_(nev, &level, &store);

    if (matching::distances_by_rows("write_matching_files")) {
        // evec now holds the scaled rows: each row of the file from them.
        const std::int64_t m = subset_size();
        const double *y = evec_data();
        const std::int64_t ld = extent(state::evec, 0);
        matching::write_distance_file([&](std::int64_t r, double *scratch) {
            matching::distances_from(y, ld, m, *nev, r, scratch);
            return scratch;
        });
        return;
    }
    const double *dist = dist_data();
    const std::int64_t m = extent(state::dist, 0);
    // Column r holds dist(c, r), equal to dist(r, c) bit for bit and
    // contiguous in c.
    matching::write_distance_file([dist, m](std::int64_t r, double *) { return dist + r * m; });
}

extern "C" void write_matching_files_(const int32_t *nev) {
    vdx::at_boundary([&] { vdx::steps::write_matching_files(nev); });
}
