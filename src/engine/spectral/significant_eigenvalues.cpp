// The eigengap heuristic: how many of the smallest eigenvalues of a
// normalized Laplacian are significant, the trivial first one included.
#include "base/analysis_state.h"
#include "base/run_events.h"
#include "text/text_output.h"
#include "base/work_arrays.h"
#include "base/exported.h"
#include "abi/boundary.h"
#include "engine/steps.h"
#include "engine/spectral/critical_value.h"

#include <algorithm>
#include <optional>

// Clamps the eigenvalues at 1, takes the differences between neighbours, and returns the position
// of the last one above a critical value. The critical value depends on the eigenvalue count and
// the number of SNPs, and the search stops at the configured maximum. The array ev must arrive in
// ascending order and is changed in place. Level 2 adds the log lines and a file of gaps without
// altering the result.
void vdx::steps::significant_eigenvalues(double *ev, const int32_t *m, int32_t *n_sig,
                                          const int32_t *level) {
    using namespace vdx;
    constexpr routine_name routine = "significant_eigenvalues";
    const bool detail = *level == 2;
    const std::int32_t count = *m;

    const double formula = spectral::eigengap_formula_value(count, state::n_snp);
    const double critical = spectral::eigengap_critical_value(count, state::n_snp);
    if (detail) {
        log_blank();
        log_text(routine, "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES");
        events::heading(run_heading::significant_number);
        log_text(routine, "USING THE EIGENGAP HEURISTIC");
        events::heading(run_heading::eigengap_heuristic);
        // The labelled line carries the value the gaps are compared with;
        // where that is the noise floor, the next line says so and gives
        // what the formula came to.
        log_line(routine, {A, F(10, 6)}, "critical value -0.00016 + 2.7/m + 2.3/n_snp :: ", critical);
        // By the labelled formula, m = 50000 and n_snp = 50000 give -0.00016 + 0.000054 + 0.000046
        // = -0.00006, which every non-negative gap would exceed.
        if (formula <= 0.0)
            log_line(routine, {A, F(10, 6), A}, "the formula gives ", formula,
                     " for this m and n_snp: noise floor used");
    }

    // Clamping comes before the differences, so values above 1 add no gaps: 0.9, 1.2, 1.3 leave
    // gaps of 0.1 and 0.
    for (std::int32_t i = 0; i < count; ++i) {
        if (ev[i] > 1.0) ev[i] = 1.0;
    }

    std::optional<output_file> gap_file;
    if (detail) gap_file.emplace(output_file_name("eigen_gap_", ".txt"), routine);
    work_array<double> gap(count - 1, routine, "gap");
    for (std::int32_t i = 1; i < count; ++i) {
        gap.data()[i - 1] = ev[i] - ev[i - 1];
        if (gap_file) write_line(*gap_file, {I(5), ES(20, 10)}, routine, i, gap.data()[i - 1]);
    }
    if (gap_file) gap_file->close();

    const std::int32_t k = std::min(state::max_sig_ev, count - 1);
    std::int32_t result = k;
    // No early exit, so the last qualifying gap wins: gaps 0.02, 0.03, 0.35, 0.02 against 0.1 give
    // 3. With none above, result stays k.
    for (std::int32_t i = 1; i <= k; ++i) {
        if (gap.data()[i - 1] > critical) result = i;
    }
    *n_sig = result;

    if (detail) {
        log_blank();
        log_line(routine, {A, I(6)}, "NUMBER OF SIGNIFICANT EIGENVALUES :: ", result - 1);
        events::heading(run_heading::significant_count, result - 1);
    }
}

extern "C" void significant_eigenvalues_(double *ev, const int32_t *m, int32_t *n_sig,
                                         const int32_t *level) {
    vdx::at_boundary([&] { vdx::steps::significant_eigenvalues(ev, m, n_sig, level); });
}
