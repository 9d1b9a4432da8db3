/*
 * Guards that engine steps run before they touch shared data: each tests the arrays and counts in
 * state and, when something is missing or has the wrong size, ends in fail with a message that
 * usually names the step to call first. The checks build on one another, from individuals to list,
 * eigenvectors, eigenpairs and distance inputs, so the earliest missing piece is reported first.
 * They change none of the state they test.
 */
#include "engine/step_order.h"

#include "base/analysis_state.h"
#include "base/failure.h"
#include "text/text_output.h"
#include "vardelmotrix_backend.h"

#include <string>

namespace vdx::steps {
namespace {

// A negative n_ind counts as 0, so the extents below are never compared with a negative size.
std::int64_t individuals_count() { return state::n_ind > 0 ? state::n_ind : 0; }

// Only after require_individuals: table() reads ind.
template <class Pred>
std::int64_t count_individuals(Pred pred) {
    std::int64_t n = 0;
    for (const individual &p : table()) n += pred(p) ? 1 : 0;
    return n;
}

// Never returns, so code after a failed test may rely on the condition. A message reads "the run
// log is not open: call read_input_data_ first".
[[noreturn]] void out_of_order(std::string_view routine, std::string_view what, std::string_view first) {
    fail(routine, std::string(what) + ": call " + std::string(first) + " first");
}

}  // namespace

void require_run_log(std::string_view routine) {
    if (!run_log_is_open()) out_of_order(routine, "the run log is not open", "read_input_data_");
}

void require_individuals(std::string_view routine) {
    // Allocation is tested before the extent. A table longer than n_ind passes; only a shorter one
    // is refused.
    if (!is_allocated(state::ind) || extent(state::ind, 0) < individuals_count()) {
        out_of_order(routine, "the individual table ind does not hold n_ind individuals", "read_mmp_matrix_");
    }
}

void require_no_table(std::string_view routine) {
    // Either array alone is enough to refuse.
    if (is_allocated(state::ind) || is_allocated(state::mmp)) {
        out_of_order(routine, "the MMp file has been read in this run already", "deallocate_arrays_");
    }
}

void require_matrix(std::string_view routine) {
    // Comes before the back end's early return, so the individual table is required wherever the
    // matrix is held.
    require_individuals(routine);
    // A back end holds the matrix elsewhere than in mmp.
    if (current_matrix_backend() != nullptr) return;
    const std::int64_t n = individuals_count();
    if (!is_allocated(state::mmp) || extent(state::mmp, 0) < n || extent(state::mmp, 1) < n) {
        out_of_order(routine, "mmp does not hold n_ind rows and columns", "read_mmp_matrix_");
    }
}

void require_subset_list(std::string_view routine, std::string_view first) {
    require_individuals(routine);
    const std::int64_t m = subset_size();
    // The length must match exactly: with 40 individuals marked now, a list of 50 is refused,
    // although it is long enough to read.
    if (!is_allocated(state::list) || extent(state::list, 0) != m) {
        out_of_order(routine, "list does not belong to the subset marked now", first);
    }
    const std::int32_t *list = list_data();
    for (std::int64_t a = 0; a < m; ++a) {
        // Entries count from 1 and are used as list[a] - 1, so 0 would index before the table.
        // With n_ind 100, 1 to 100 pass.
        if (list[a] < 1 || list[a] > individuals_count()) {
            out_of_order(routine, "list names an individual outside the table", first);
        }
    }
}

void require_subset_eigenvectors(std::string_view routine, std::int32_t nev, std::string_view first) {
    require_subset_list(routine, first);
    // The list's length has just been matched to the subset, so it serves here as the row count
    // evec must have.
    if (!is_allocated(state::evec) || extent(state::evec, 0) != extent(state::list, 0)) {
        out_of_order(routine, "evec does not belong to the subset marked now", first);
    }
    // Extra columns are allowed, and nev 0 passes once evec is allocated.
    if (nev < 0 || extent(state::evec, 1) < nev) {
        out_of_order(routine, "evec holds fewer than the " + std::to_string(nev) + " eigenvectors asked for", first);
    }
}

void require_subset_eigenpairs(std::string_view routine, std::int32_t nev, std::string_view first) {
    require_subset_eigenvectors(routine, nev, first);
    if (!is_allocated(state::eval) || extent(state::eval, 0) < nev) {
        out_of_order(routine, "eval holds fewer than the " + std::to_string(nev) + " eigenvalues asked for", first);
    }
}

void require_distance_inputs(std::string_view routine, std::int32_t nev) {
    constexpr std::string_view first = "significant_eigenvectors_";
    require_subset_eigenpairs(routine, nev, first);
    // Every eigenvalue stands for a column of evec that the rows are
    // normalised over.
    if (extent(state::evec, 1) < extent(state::eval, 0)) {
        // Stricter than the check on nev: with nev 5, eval of 8 values and evec of 6 columns, the
        // eigenpairs pass but this fails.
        out_of_order(routine, "evec has fewer columns than eval has values", first);
    }
    // Scale factors are optional: an unallocated sd_ev passes, and only one that is too short is
    // refused.
    if (is_allocated(state::sd_ev) && extent(state::sd_ev, 0) < nev) {
        out_of_order(routine, "sd_ev holds fewer scale factors than the " + std::to_string(nev) + " eigenvectors",
                     "scale_eigenvectors_");
    }
}

void require_dimensions(std::string_view routine) {
    require_individuals(routine);
    const std::int64_t in_analysis = count_individuals([](const individual &p) { return p.in_analysis == 1; });
    // The subset must be as large as the whole analysis, so a smaller group marked for clustering
    // does not pass.
    if (state::master_ev < 1 || subset_size() != in_analysis) {
        out_of_order(routine, "the problem dimension master_ev is not fixed for the analysis",
                     "determine_dimensions_");
    }
    require_subset_eigenvectors(routine, state::master_ev, "determine_dimensions_");
}

void require_cluster_file_width(std::string_view routine) {
    if (state::master_ev < 1) {
        out_of_order(routine, "the problem dimension master_ev is not fixed", "determine_dimensions_");
    }
    // Calls fail directly, since the cure is in the input or the parameters, not in an earlier
    // step. master_ev counts the trivial eigenvector, so 12 is reported as 11.
    if (state::master_ev > max_cluster_file_eigenvectors) {
        fail(routine, std::to_string(state::master_ev - 1) +
                          " significant eigenvectors besides the trivial one, more than the " +
                          std::to_string(max_cluster_file_eigenvectors - 1) +
                          " the clusters file holds: check the SNP count in the MMp file's header (with "
                          "fewer than 100 SNPs nearly every eigenvalue is significant) or set the maximum "
                          "number of significant dimensions in the parameter file");
    }
}

void require_clusters(std::string_view routine) {
    require_matrix(routine);
    // Cluster numbers start at 1; individuals outside the analysis may go without one.
    const std::int64_t unassigned =
        count_individuals([](const individual &p) { return p.in_analysis == 1 && p.cluster < 1; });
    if (unassigned > 0) {
        out_of_order(routine, std::to_string(unassigned) + " individuals in the analysis have no cluster",
                     "determine_clusters_");
    }
}

void require_minimum_distances(std::string_view routine, std::string_view first) {
    require_individuals(routine);
    // Rows must equal n_ind exactly, while columns beyond the second are accepted.
    if (!is_allocated(state::min_distance) || extent(state::min_distance, 0) != individuals_count() ||
        extent(state::min_distance, 1) < 2) {
        out_of_order(routine, "min_distance does not hold the minimum distances of the n_ind individuals", first);
    }
}

}  // namespace vdx::steps
