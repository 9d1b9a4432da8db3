// The run entry: the fixed order of the steps of one analysis.
#include "base/analysis_state.h"
#include "text/text_output.h"
#include "base/worker_threads.h"
#include "engine/spectral/kept_decompositions.h"
#include "engine/spectral/lapack.h"
#include "base/run_events.h"
#include "abi/boundary.h"
#include "engine/steps.h"
#include "engine/weight_storage.h"

namespace {
constexpr vdx::routine_name routine = "genetic_distance_matching";
constexpr std::string_view asterisks =
    "**************************************************************************";
constexpr std::string_view equals =
    "============================================================================";
// Pins the widths of the two ruled lines, so an edit that drops or adds a character stops the
// build instead of altering the log.
static_assert(asterisks.size() == 74 && equals.size() == 76);

// The cohort as the steps after the exclusion see it.
void tell_cohort() {
    using namespace vdx;
    events::tell([](run_observer &o) {
        cohort_event c;
        for (const individual &p : table()) {
            ++c.individuals;
            // Exactly 1 counts as in the analysis; everyone else adds to the total alone and so
            // ends up in excluded. With 10 individuals, 7 of them in the analysis as 4 cases, 2
            // controls and 1 of other status, excluded is 10 - 7 = 3.
            if (p.in_analysis != 1) continue;
            ++c.in_analysis;
            if (p.dx == 2) ++c.cases;
            else if (p.dx == 1) ++c.controls;
            else ++c.other_status;
        }
        c.excluded = c.individuals - c.in_analysis;
        o.cohort_counted(c);
    });
}
}  // namespace

// Steps called without arguments work on the process-wide state, so their order matters. One that
// fails throws run_error past all that follows, the closing of the log and the release of the
// arrays at the end included.
void vdx::steps::genetic_distance_matching(const char *param_file, const char *choice) {
    // It calls steps by their exported names.
    const vdx::inside_a_step inside;
    using namespace vdx;
    // A named variable because significant_eigenvectors_ takes this argument by address.
    const std::int32_t detail = 2;

    // A malformed VDX_NUM_THREADS, VDX_SOLVER or VDX_WEIGHTS ends the run
    // before any file.
    static_cast<void>(worker_threads());
    static_cast<void>(lapack::fast_solver());
    static_cast<void>(weights::requested_precision());
    // The state outlives a run, so a second call in the same process could otherwise start from
    // the value the last one left.
    state::n_eff = 0.0;
    {
        // The braces end each step_scope before the next one begins, so the scopes follow one
        // another and do not nest.
        const events::step_scope step(run_step::read_input_data);
        steps::read_input_data(param_file);
    }
    {
        // By its exported name, as every step that the distributed program
        // defines anew (engine/steps.h).
        const events::step_scope step(run_step::read_mmp_matrix);
        read_mmp_matrix_();
    }

    log_blank();
    log_text(routine, asterisks);
    log_line(routine, {A, I(10)}, "maximum number of significant dimensions :: ", state::max_sig_ev);
    log_line(routine, {A, I(10)}, "maximum SNP number used in calculations  :: ", state::n_snp_use);
    log_text(routine, asterisks);
    log_blank();

    {
        const events::step_scope step(run_step::transform_mmp_matrix);
        transform_mmp_matrix_();
    }
    {
        const events::step_scope step(run_step::exclude_individuals);
        steps::exclude_individuals();
    }
    tell_cohort();
    // From here on no step writes the weights, and no host call comes
    // between the steps.
    const spectral::unchanged_weights_scope unchanged;
    {
        const events::step_scope step(run_step::determine_dimensions);
        steps::determine_dimensions();
    }

    log_blank();
    log_text(routine, equals);
    // The literal is 76 characters; its trailing blanks never reach the log.
    log_text(routine, "For determinging ANCESTRY CLUSTERS and outliers enter C                     ");
    log_text(routine, "For determinging MATCHES for conditional logit association analysis enter M");
    log_text(routine, equals);
    log_blank();

    // The first character alone decides: C or c takes the cluster branch, and anything else, a
    // blank or an empty text included, takes the matching branch. choice must point to at least
    // one readable character.
    if (*choice == 'C' || *choice == 'c') {
        log_blank();
        log_text(routine, "CONTINUING WITH DETERMINING CLUSTERS and outliers");
        events::heading(run_heading::continuing_with_clusters);
        {
            const events::step_scope step(run_step::determine_clusters);
            steps::determine_clusters();
        }
        {
            const events::step_scope step(run_step::scale_eigenvectors);
            steps::scale_eigenvectors();
        }
        {
            const events::step_scope step(run_step::write_minimum_distance_data);
            steps::write_minimum_distance_data();
        }
        log_blank();
    } else {
        {
            const events::step_scope step(run_step::write_matching_files);
            write_matching_files_(&state::master_ev);
        }
        {
            const events::step_scope step(run_step::significant_eigenvectors);
            significant_eigenvectors_(&state::master_ev, &detail);
        }
        {
            const events::step_scope step(run_step::write_eigenvalue_decomposition);
            steps::write_eigenvalue_decomposition(&state::master_ev);
        }
    }

    // Both branches meet here, after their last log line. The arrays are released at the end
    // because allocate_array refuses one that is still allocated.
    close_run_log();
    steps::deallocate_arrays();
}

// Called from outside any step, depth is 0: at_boundary raises it to 1 and the step's own
// inside_a_step to 2, so a nested at_boundary just runs its body and a run_error travels up to
// here, where end_run exits once. Called within another step, it passes the error on to that step.
extern "C" void genetic_distance_matching_(const char *param_file, const char *choice) {
    vdx::at_boundary([&] { vdx::steps::genetic_distance_matching(param_file, choice); });
}
