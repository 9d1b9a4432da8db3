// The dimension of the whole problem: master_ev, the number of eigenvectors
// (the trivial one included) that every later step works with.
#include "base/analysis_state.h"
#include "engine/step_order.h"
#include "text/text_output.h"
#include "base/exported.h"
#include "engine/spectral/kept_decompositions.h"
#include "abi/boundary.h"
#include "engine/steps.h"
#include "base/run_events.h"
#include "engine/spectral/critical_value.h"

#include <algorithm>
#include <string>

void vdx::steps::determine_dimensions() {
    // It calls steps by their exported names.
    const vdx::inside_a_step inside;
    using namespace vdx;
    constexpr routine_name routine = "determine_dimensions";
    constexpr std::int32_t detail = 2;
    // At least the trivial eigenvector and two more, as far as max_sig_ev allows.
    constexpr std::int32_t fewest_eigenvectors = 3;
    steps::require_run_log(routine);
    steps::require_matrix(routine);

    log_blank();
    log_text(routine, "DETERMINE THE DIMENSION OF THE PROBLEM");
    events::heading(run_heading::determine_dimension);

    for (individual &p : table()) p.in_subset = p.in_analysis;

    // The eigenpairs below are of the matrix the eigenvalues are of.
    const spectral::laplacian_reuse_scope reuse;
    determine_eigenvalues_(&detail);

    const std::int32_t m = subset_size();
    std::int32_t r = 0;
    steps::significant_eigenvalues(eval_data(), &m, &r, &detail);

    state::master_ev = r;
    const std::int32_t t = std::min(std::max(r, fewest_eigenvectors), state::max_sig_ev);
    if (t != r) {
        state::master_ev = t;
        const std::string stars(44, '*');
        log_blank();
        log_text(routine, stars);
        log_line(routine, {A, I(6)}, "NUMBER OF EIGENVALUES USED FOR CALCULATIONS :: ", state::master_ev - 1);
        events::heading(run_heading::used_count, state::master_ev - 1);
        log_text(routine, stars);
    }

    events::tell([&](run_observer &o) {
        // The value significant_eigenvalues compared the gaps with: the same
        // function of the same cohort size and SNP number.
        o.dimensions_chosen(dimensions_event{m, r - 1, state::master_ev - 1, fewest_eigenvectors - 1,
                                             state::max_sig_ev - 1, spectral::eigengap_critical_value(m, state::n_snp),
                                             spectral::eigengap_formula_value(m, state::n_snp) <= 0.0, state::n_snp});
    });

    significant_eigenvectors_(&state::master_ev, &detail);
}

extern "C" void determine_dimensions_(void) {
    vdx::at_boundary([&] { vdx::steps::determine_dimensions(); });
}
