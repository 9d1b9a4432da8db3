// All eigenvalues of the normalized Laplacian of the current subset, into
// eval; list and id_list are rebuilt from the selection on every call.
#include "base/analysis_state.h"
#include "engine/step_order.h"
#include "text/text_output.h"
#include "engine/spectral/backend_spectrum.h"
#include "engine/spectral/kept_decompositions.h"
#include "engine/spectral/lapack.h"
#include "engine/spectral/laplacian.h"
#include "engine/spectral/positive_weights.h"
#include "base/exported.h"
#include "abi/boundary.h"
#include "engine/steps.h"
#include "engine/spectral/partial_spectrum.h"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <vector>
#include <utility>

namespace {

void log_eigenvalue_heading(vdx::routine_name routine, bool detail) {
    if (!detail) return;
    vdx::log_blank();
    vdx::log_text(routine, "determine eigenvalues of Normalized Laplacian ");
}

}  // namespace

void vdx::steps::determine_eigenvalues(const int32_t *level) {
    using namespace vdx;
    constexpr routine_name routine = "determine_eigenvalues";
    const bool detail = *level == 2;
    if (detail) steps::require_run_log(routine);
    steps::require_matrix(routine);
    constexpr std::string_view laplacian_line = "create NORMALIZED LAPLACIAN = (I-deg_i*W(ij)*deg_j) ";
    if (matrix_backend *backend = current_matrix_backend()) {
        spectral::require_positive_degrees_elsewhere(*backend, routine);
        const std::int32_t n = spectral::open_eigenvalue_step(routine, detail);
        const spectral::backend_request request = spectral::prepare_backend_request(
            spectral::solver_call::all_eigenvalues, n, 0, routine, detail, laplacian_line);
        reallocate_array(state::eval, n, 1, sizeof(double), routine, "eval");
        log_eigenvalue_heading(routine, detail);
        spectral::answer_backend_request(*backend, request, 0, eval_data(), nullptr);
        return;
    }
    const spectral::subset_columns columns = spectral::require_positive_degrees(routine);

    const std::int32_t n = spectral::open_eigenvalue_step(routine, detail);

    // The fast mode computes only the eigenvalues the count can examine
    // when it has not computed them already (partial_spectrum.h); the log
    // tells the same steps either way.
    const spectral::decomposition_key key =
        spectral::subset_decomposition_key(spectral::solver_call::all_eigenvalues, n, n, &columns);
    const bool partial = n > 0 && key.fast && !spectral::is_kept(key);
    // A decomposition this run already computed is not computed again.
    spectral::solver_request request =
        partial ? spectral::solver_request{key, nullptr, work_array<double>(0, routine, "S"), std::nullopt,
                                           spectral::tell_decomposition(spectral::solver_call::all_eigenvalues, n, n,
                                                                        false, true, detail)}
                : spectral::prepare_request(spectral::solver_call::all_eigenvalues, n, n, routine, detail,
                                            laplacian_line, &columns);
    if (partial) spectral::log_subset_laplacian(routine, detail, laplacian_line);
    const spectral::kept_decomposition *kept = request.kept;

    // Zero-filled by the allocation, as the solver output starts.
    reallocate_array(state::eval, n, 1, sizeof(double), routine, "eval");
    log_eigenvalue_heading(routine, detail);
    // An empty subset has no eigenvalues: list, id_list and eval stay empty
    // rather than handing the solver an illegal leading dimension.
    spectral::partial_pairs pairs;
    if (kept != nullptr) {
        std::copy(kept->values.begin(), kept->values.end(), eval_data());
        return;
    }
    if (partial && spectral::partial_smallest_pairs(n, spectral::partial_eigenpairs(n), true, columns, pairs,
                                                    routine)) {
        // The values above the computed ones stand at the largest of them:
        // their gaps read as 0, which the count never takes.
        std::copy(pairs.values.begin(), pairs.values.end(), eval_data());
        std::fill(eval_data() + pairs.values.size(), eval_data() + n, pairs.values.back());
        spectral::keep(request.key, eval_data(), n, nullptr, 0);
        spectral::keep_partial(request.key, std::move(pairs));
        return;
    }
    // The dense solver, for a subset the partial solver does not answer.
    if (partial) {
        request = spectral::prepare_request(spectral::solver_call::all_eigenvalues, n, n, routine, false,
                                            laplacian_line, &columns);
    }
    if (n > 0 && request.key.fast) {
        // The fast solver keeps its reduction for the eigenpairs of this
        // subset, which the eigengap usually asks for next.
        lapack::tridiagonal_reduction reduction =
            lapack::reduce_to_tridiagonal(n, std::move(request.laplacian), routine);
        static_cast<void>(lapack::all_eigenvalues(reduction, eval_data(), routine));
        spectral::keep(request.key, eval_data(), n, nullptr, 0);
        spectral::keep_reduction(request.key, std::move(reduction));
    } else if (n > 0) {
        // The diagonal the solver destroys, for the eigenpairs asked next
        // (when there is no memory for it, they build their Laplacian).
        std::vector<double> diagonal;
        if (spectral::keeping_laplacians()) {
            try {
                diagonal.resize(static_cast<std::size_t>(n));
            } catch (const std::bad_alloc &) {
                // left empty: nothing is kept
            }
            const std::size_t un = diagonal.size();
            for (std::size_t i = 0; i < un; ++i) diagonal[i] = request.laplacian[i + i * un];
        }
        // INFO is not acted on: a solver that did not converge leaves its values.
        static_cast<void>(lapack::all_eigenvalues(n, request.laplacian.data(), eval_data(), routine));
        spectral::keep(request.key, eval_data(), n, nullptr, 0);
        if (!diagonal.empty()) {
            spectral::keep_destroyed_laplacian(request.key, std::move(request.laplacian), std::move(diagonal));
        }
    }
}

extern "C" void determine_eigenvalues_(const int32_t *level) {
    vdx::at_boundary([&] { vdx::steps::determine_eigenvalues(level); });
}
