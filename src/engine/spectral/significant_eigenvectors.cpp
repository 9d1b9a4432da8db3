// The nev smallest eigenpairs of the normalized Laplacian of the current
// subset, into eval and evec (row a of evec belongs to individual list(a)).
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
#include <cstddef>
#include <optional>
#include <string_view>

namespace {

// Fills eval and evec with the requested number of smallest eigenpairs, trying the cheapest source
// first. A matrix backend, when there is one, answers alone; otherwise the order is a kept
// decomposition, pairs left by the fast mode's eigenvalue step, a new partial solve, and finally
// the dense solver. The degree check precedes all of these, and both output arrays are sized
// before any source writes to them. Locally computed results are kept under the request's key for
// later calls.
void log_eigenvector_heading(vdx::routine_name routine, bool detail, std::int32_t count) {
    using namespace vdx;
    if (!detail) return;
    log_blank();
    // The trivial eigenvector is left out of the logged number: a count of 5 is logged as 4.
    log_line(routine, {A, I(3), A}, "determine the ", count - 1, " significant eigenvectors of Normalized Laplacian");
}

}  // namespace

void vdx::steps::significant_eigenvectors(const int32_t *nev, const int32_t *level) {
    using namespace vdx;
    constexpr routine_name routine = "significant_eigenvectors";
    const bool detail = *level == 2;
    const std::int32_t count = *nev;
    if (detail) steps::require_run_log(routine);
    steps::require_matrix(routine);
    constexpr std::string_view laplacian_line = "create NORMALIZED LAPLACIAN=(I-deg_i*W(ij)*deg_j) ";
    // A backend does its own degree check and writes straight into eval and evec, so nothing below
    // this branch runs for it.
    if (matrix_backend *backend = current_matrix_backend()) {
        spectral::require_positive_degrees_elsewhere(*backend, routine);
        const std::int32_t n = spectral::open_eigenvector_step(routine, detail);
        reallocate_array(state::evec, n, count, sizeof(double), routine, "evec");
        reallocate_array(state::eval, count, 1, sizeof(double), routine, "eval");
        const spectral::backend_request request = spectral::prepare_backend_request(
            spectral::solver_call::smallest_eigenpairs, n, count, routine, detail, laplacian_line);
        log_eigenvector_heading(routine, detail, count);
        spectral::answer_backend_request(*backend, request, count, eval_data(), evec_data());
        return;
    }
    // This must come before the arrays are reallocated, since it ends the run when a degree is
    // unusable. The returned columns then feed the keys, the partial solver and the dense request,
    // so the subset and weights must stay unchanged until the end of the step.
    const spectral::subset_columns columns = spectral::require_positive_degrees(routine);

    const std::int32_t n = spectral::open_eigenvector_step(routine, detail);

    reallocate_array(state::evec, n, count, sizeof(double), routine, "evec");
    reallocate_array(state::eval, count, 1, sizeof(double), routine, "eval");
    // The fast mode takes the pairs its eigenvalue step of this subset
    // computed, else computes only these (partial_spectrum.h).
    const spectral::decomposition_key key =
        spectral::subset_decomposition_key(spectral::solver_call::smallest_eigenpairs, n, count, &columns);
    // A partial request carries an empty matrix and no kept result, so no n-by-n Laplacian is
    // built unless the partial solver declines. An existing decomposition under this key rules it
    // out, because copying is cheaper than solving.
    const bool partial = n > 0 && count >= 1 && count <= n && key.fast && !spectral::is_kept(key);
    // A decomposition this run already computed (the whole analysis, asked
    // for again by the eigenvector file and the rescaling) is not computed
    // again; the log tells the same steps either way.
    spectral::solver_request request =
        partial ? spectral::solver_request{key, nullptr, work_array<double>(0, routine, "S"), std::nullopt,
                                           spectral::tell_decomposition(spectral::solver_call::smallest_eigenpairs, n, count,
                                                                        false, true, detail)}
                : spectral::prepare_request(spectral::solver_call::smallest_eigenpairs, n, count, routine, detail,
                                            laplacian_line, &columns);
    // The partial path builds no Laplacian, so its log lines are written here, before the
    // eigenvector heading, to keep the order of the other path.
    if (partial) spectral::log_subset_laplacian(routine, detail, laplacian_line);
    const spectral::kept_decomposition *kept = request.kept;
    log_eigenvector_heading(routine, detail, count);

    // The key includes n and count, so the stored values and vectors fit the arrays allocated
    // above.
    if (kept != nullptr) {
        std::copy(kept->values.begin(), kept->values.end(), eval_data());
        std::copy(kept->vectors.begin(), kept->vectors.end(), evec_data());
        return;
    }
    if (partial) {
        // The eigenvalue step's pairs are looked up under that step's own key, all_eigenvalues
        // with n and n, not under this request's key.
        const spectral::partial_pairs *earlier = spectral::kept_partial(
            spectral::subset_decomposition_key(spectral::solver_call::all_eigenvalues, n, n, &columns));
        // Declared outside the branches because earlier may point to it until the copies below are
        // done.
        spectral::partial_pairs computed;
        // The eigenvalue step may have computed fewer pairs than are wanted now: with 11 kept, a
        // count of 11 reuses them and a count of 20 solves afresh.
        if (earlier != nullptr && static_cast<std::size_t>(count) > earlier->values.size()) earlier = nullptr;
        // With decide false, only residuals and orthonormality are certified, as the number of
        // vectors is already fixed.
        if (earlier == nullptr && spectral::partial_smallest_pairs(n, count, false, columns, computed, routine)) {
            earlier = &computed;
        }
        if (earlier != nullptr) {
            const std::size_t values = static_cast<std::size_t>(count);
            std::copy(earlier->values.begin(), earlier->values.begin() + static_cast<std::ptrdiff_t>(values),
                      eval_data());
            // Pairs are ascending and vectors are stored column by column, so the leading part is
            // the part wanted: n = 5000 and count = 4 take the first 20000 doubles.
            std::copy(earlier->vectors.begin(),
                      earlier->vectors.begin() + static_cast<std::ptrdiff_t>(values * static_cast<std::size_t>(n)),
                      evec_data());
            spectral::keep(request.key, eval_data(), count, evec_data(), static_cast<std::int64_t>(n) * count);
            return;
        }
        // The dense solver, for a subset the partial solver does not answer.
        request = spectral::prepare_request(spectral::solver_call::smallest_eigenpairs, n, count, routine, false,
                                            laplacian_line, &columns);
    }
    // The work array has n entries, while eval has room for count, so the values go through w and
    // only the leading ones are copied.
    work_array<double> w(n, routine, "W");
    // INFO and the number of values found are not acted on: a solver failure
    // leaves in eval and evec what it computed.
    if (request.reduction) {
        static_cast<void>(lapack::smallest_eigenpairs(*request.reduction, count, w.data(), evec_data(), routine));
    } else {
        static_cast<void>(
            lapack::smallest_eigenpairs(n, request.laplacian.data(), count, w.data(), evec_data(), routine));
    }
    std::copy(w.data(), w.data() + count, eval_data());
    spectral::keep(request.key, eval_data(), count, evec_data(), static_cast<std::int64_t>(n) * count);
}

extern "C" void significant_eigenvectors_(const int32_t *nev, const int32_t *level) {
    vdx::at_boundary([&] { vdx::steps::significant_eigenvectors(nev, level); });
}
