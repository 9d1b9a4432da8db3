// The two spectral steps of the library, as rank 0 runs them: the same log
// lines and the same arrays of the state, with the Laplacian built and
// decomposed on all ranks (or on rank 0 by LAPACK for a small subset), or
// the result kept from an earlier decomposition of the same subset.
#include "session.h"

#include "base/analysis_state.h"
#include "engine/step_order.h"
#include "text/text_output.h"
#include "engine/spectral/laplacian.h"
#include "vardelmotrix.h"

#include <cstdint>
#include <vector>

namespace {

// Positions in ind (0-based) of the subset, from list.
std::vector<std::int64_t> subset_positions(std::int32_t n) {
    std::vector<std::int64_t> positions(static_cast<std::size_t>(n));
    const std::int32_t *list = vdx::list_data();
    for (std::int32_t a = 0; a < n; ++a) positions[static_cast<std::size_t>(a)] = list[a] - 1;
    return positions;
}

}  // namespace

extern "C" void determine_eigenvalues_(const int32_t *level) {
    using namespace vdx;
    constexpr const char *routine = "determine_eigenvalues";
    const bool detail = *level == 2;
    if (detail) steps::require_run_log(routine);
    steps::require_matrix(routine);
    mpi::check_positive_degrees(routine);

    const std::int32_t n = spectral::open_eigenvalue_step(routine, detail);
    if (detail) {
        log_text(routine, "sub-matrix of MMp created ");
        log_blank();
        log_text(routine, "create the deg=1/sqrt(DEG) vector ");
        log_blank();
        log_text(routine, "create NORMALIZED LAPLACIAN = (I-deg_i*W(ij)*deg_j) ");
    }
    reallocate_array(state::eval, n, 1, sizeof(double), routine, "eval");
    if (detail) {
        log_blank();
        log_text(routine, "determine eigenvalues of Normalized Laplacian ");
    }
    if (n > 0) {
        std::vector<std::int64_t> positions = subset_positions(n);
        mpi::subset_eigenvalues(positions, eval_data());
    }
}

extern "C" void significant_eigenvectors_(const int32_t *nev, const int32_t *level) {
    using namespace vdx;
    constexpr const char *routine = "significant_eigenvectors";
    const bool detail = *level == 2;
    const std::int32_t count = *nev;
    if (detail) steps::require_run_log(routine);
    steps::require_matrix(routine);
    mpi::check_positive_degrees(routine);

    const std::int32_t n = spectral::open_eigenvector_step(routine, detail);
    reallocate_array(state::evec, n, count, sizeof(double), routine, "evec");
    reallocate_array(state::eval, count, 1, sizeof(double), routine, "eval");
    if (detail) {
        log_text(routine, "sub-matrix of MMp created ");
        log_blank();
        log_text(routine, "create the deg=1/sqrt(DEG) vector ");
        log_blank();
        log_text(routine, "create NORMALIZED LAPLACIAN=(I-deg_i*W(ij)*deg_j) ");
        log_blank();
        log_line(routine, {A, I(3), A}, "determine the ", count - 1,
                 " significant eigenvectors of Normalized Laplacian");
    }
    std::vector<std::int64_t> positions = subset_positions(n);
    mpi::subset_eigenpairs(positions, count, eval_data(), evec_data());
}
