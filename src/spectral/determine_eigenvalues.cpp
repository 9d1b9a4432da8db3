// All eigenvalues of the normalized Laplacian of the current subset, into
// eval; list and id_list are rebuilt from the selection on every call.
#include "run/analysis_state.h"
#include "run/step_order.h"
#include "run/text_output.h"
#include "spectral/lapack.h"
#include "spectral/laplacian.h"
#include "spectral/positive_weights.h"
#include "run/exported.h"

extern "C" void determine_eigenvalues_(const int32_t *level) {
    using namespace vdx;
    constexpr routine_name routine = "determine_eigenvalues";
    const bool detail = *level == 2;
    if (detail) steps::require_run_log(routine);
    steps::require_matrix(routine);
    spectral::require_positive_degrees(routine);

    const std::int32_t n = spectral::open_eigenvalue_step(routine, detail);

    work_array<double> s =
        spectral::subset_laplacian(n, routine, detail, "create NORMALIZED LAPLACIAN = (I-deg_i*W(ij)*deg_j) ");

    // Zero-filled by the allocation, as the solver output starts.
    reallocate_array(state::eval, n, 1, sizeof(double), routine, "eval");
    if (detail) {
        log_blank();
        log_text(routine, "determine eigenvalues of Normalized Laplacian ");
    }
    // An empty subset has no eigenvalues: list, id_list and eval stay empty
    // rather than handing the solver an illegal leading dimension.
    if (n > 0) {
        // INFO is not acted on: a solver that did not converge leaves its values.
        static_cast<void>(lapack::all_eigenvalues(n, s.data(), eval_data(), routine));
    }
}
