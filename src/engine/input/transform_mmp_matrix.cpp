// The weight matrix: the square root of every positive correlation of the
// lower triangle, mirrored to the upper one, in place of mmp; opted into,
// held in single precision after (engine/weight_storage.h).
#include "base/analysis_state.h"
#include "base/run_events.h"
#include "engine/step_order.h"
#include "base/failure.h"
#include "text/text_output.h"
#include "base/worker_threads.h"
#include "abi/boundary.h"
#include "engine/steps.h"
#include "engine/weight_storage.h"
#include "engine/spectral/kept_decompositions.h"
#include "vardelmotrix_backend.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>

namespace {

constexpr vdx::routine_name routine = "transform_mmp_matrix";
constexpr double threshold = 1e-16;
// Tiles keep both the lower-triangle reads and the mirrored writes in cache.
constexpr std::size_t tile = 64;

// Not a number fails the comparison and gives 0 as well. Single storage
// takes the double result rounded.
template <class T>
inline T weight(T x) {
    const double d = x;
    return static_cast<T>(d > threshold ? std::sqrt(d) : 0.0);
}

// The tiles of the tile column from j0: the lower triangle's elements of
// columns j0 to j0 + tile - 1 and their mirrors.
template <class T>
void weights_of_tile_column(T *a, std::size_t n, std::size_t j0) {
    const std::size_t j1 = std::min(n, j0 + tile);
    for (std::size_t i0 = j0; i0 < n; i0 += tile) {
        const std::size_t i1 = std::min(n, i0 + tile);
        for (std::size_t j = j0; j < j1; ++j) {
            for (std::size_t i = std::max(i0, j); i < i1; ++i) {
                const T w = weight(a[i + j * n]);
                a[i + j * n] = w;
                a[j + i * n] = w;
            }
        }
    }
}

// Every element (i, j) with j <= i is read before either of the two elements
// it sets is written, and no other element reads it, so tiles may go in any
// order, and the worker threads take a column of tiles each: the elements
// (i, j) and (j, i) are set by the one of the smaller of i and j.
template <class T>
void make_weights(T *a, std::size_t n) {
    const auto tile_columns = static_cast<std::int64_t>((n + tile - 1) / tile);
    vdx::parallel_for(tile_columns, 1, [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t t = begin; t < end; ++t) weights_of_tile_column(a, n, static_cast<std::size_t>(t) * tile);
    });
}

}  // namespace

void vdx::steps::transform_mmp_matrix() {
    using namespace vdx;
    steps::require_run_log(routine);
    log_blank();
    log_text(routine, "CONSTRUCT WEIGHT MATRIX FROM MMp");
    events::heading(run_heading::construct_weight_matrix);
    const std::int64_t n = std::max(state::n_ind, 0);
    if (matrix_backend *backend = current_matrix_backend()) {
        // New weights: nothing decomposed from the old ones holds.
        spectral::release_kept_decompositions();
        backend->make_weights();
    } else if (n > 0 && (!is_allocated(state::mmp) || extent(state::mmp, 0) < n || extent(state::mmp, 1) < n)) {
        fail(routine, "mmp does not hold n_ind rows and columns: read the MMp file first");
    }
    // Single storage a reader filled is weighted as it is; doubles are
    // weighted, then narrowed when single precision is asked for. A back
    // end made its own weights above.
    const weights::weight_storage stored = weights::weight_storage::current();
    if (n > 0 && current_matrix_backend() == nullptr && stored.single()) {
        make_weights(static_cast<float *>(state::mmp.base), static_cast<std::size_t>(n));
    } else if (n > 0 && current_matrix_backend() == nullptr) {
        make_weights(mmp_data(), static_cast<std::size_t>(n));
        if (weights::requested_precision() == weights::precision::single_precision)
            weights::narrow_to_single(routine);
    }
    log_text(routine, "TRANSFORMATION COMPLETED");
    events::heading(run_heading::transformation_completed);
    log_blank();
}

extern "C" void transform_mmp_matrix_(void) {
    vdx::at_boundary([&] { vdx::steps::transform_mmp_matrix(); });
}
