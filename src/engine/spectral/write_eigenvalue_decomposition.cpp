// The significant eigenvalues, numbered from 0 for the trivial one, and one
// line per individual of the subset with its identifier, codes and loadings
// on the significant eigenvectors, in list order.
#include "base/analysis_state.h"
#include "base/run_events.h"
#include "engine/step_order.h"
#include "text/result_text.h"
#include "text/text_output.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <cstdint>
#include <limits>

void vdx::steps::write_eigenvalue_decomposition(const int32_t *nev_arg) {
    using namespace vdx;
    constexpr routine_name routine = "write_eigenvalue_decomposition";
    // One line per individual whatever nev: the loadings never run out of
    // their repeat count.
    static constexpr layout_entry vector_layout[] = {
        A, {3, I(2)}, {std::numeric_limits<std::int32_t>::max(), ES(13, 5)}};
    const std::int32_t nev = *nev_arg;
    steps::require_run_log(routine);
    steps::require_subset_eigenpairs(routine, nev, "significant_eigenvectors_");

    log_blank();
    log_text(routine, "SIGNIFICANT PART OF THE EIGENVALUE DECOMPOSITION FOR THIS STEP IS STORED IN :: ");
    events::heading(run_heading::decomposition_stored);
    log_text(routine, result_file_name("significant_eigenvector_", ".txt"));

    {
        output_file values(output_file_name("significant_eigenvalues_", ".txt"), routine);
        const double *eval = eval_data();
        for (std::int32_t i = 0; i < nev; ++i) write_line(values, {I(5), ES(13, 5)}, routine, i, eval[i]);
        values.close();
    }

    output_file vectors(output_file_name("significant_eigenvector_", ".txt"), routine);
    const individual *ind = individuals();
    const std::int64_t n = subset_size();
    const std::int32_t *list = list_data();
    const double *evec = evec_data();
    const std::int64_t ld = extent(state::evec, 0);
    for (std::int64_t k = 0; k < n; ++k) {
        const individual &who = ind[list[k] - 1];
        line_composer line(vectors, layout(vector_layout), routine);
        line << identifier_field(who.id).view() << separated{who.sex} << separated{who.dx} << separated{who.group};
        for (std::int32_t c = 0; c < nev; ++c) line << evec[k + c * ld];
    }
    vectors.close();
}

extern "C" void write_eigenvalue_decomposition_(const int32_t *nev_arg) {
    vdx::at_boundary([&] { vdx::steps::write_eigenvalue_decomposition(nev_arg); });
}
