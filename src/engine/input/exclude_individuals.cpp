// The exclusion list: individuals named in it leave the analysis but keep
// their places in ind and mmp; the cohort is then counted again.
#include "engine/input/cohort.h"
#include "base/run_events.h"
#include "base/analysis_state.h"
#include "engine/step_order.h"
#include "base/failure.h"
#include "formats/file_buffer.h"
#include "formats/free_form_reader.h"
#include "text/text_output.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr vdx::routine_name routine = "exclude_individuals";

// The first individual whose identifier starts with the same l_id
// characters as the entry; -1 when there is none.
std::int32_t first_named(const char *entry, std::size_t l_id) {
    const individual *ind = vdx::individuals();
    for (std::int32_t i = 0; i < vdx::state::n_ind; ++i) {
        // The comparison is byte for byte, so case and blanks count, and when identifiers repeat
        // the lowest index wins.
        if (std::memcmp(ind[i].id, entry, l_id) == 0) return i;
    }
    return -1;
}

}  // namespace

// Resets the marks of all individuals, applies the list, then counts from the marks. An individual
// that stays has in_analysis 1 and cluster 0; an excluded one has 0 and -1, and the negative
// cluster is what keeps it out of the cluster file.
void vdx::steps::exclude_individuals() {
    using namespace vdx;
    steps::require_run_log(routine);
    steps::require_individuals(routine);
    log_blank();
    log_text(routine, "CHECK IF ANY INDIVIDUALS NEED TO BE EXCLUDED FROM THE ANALYSIS");
    events::heading(run_heading::check_exclusions);
    log_text(routine, "these need to be listed in the file :: ");
    const std::string_view file = view(state::exclusion_file, sizeof state::exclusion_file);
    log_line(routine, {X(5), A}, file);

    const std::int32_t n = std::max(state::n_ind, 0);
    // Checked before the first write through ind, so a count larger than the array cannot carry
    // the loops past its end. A count of zero needs no array.
    if (n > 0 && (!is_allocated(state::ind) || extent(state::ind, 0) < n)) {
        fail(routine, "ind does not hold n_ind individuals: read the MMp file first");
    }
    individual *ind = individuals();
    // Starting afresh means exclusions from an earlier call do not add up; earlier cluster numbers
    // are lost as well.
    for (std::int32_t i = 0; i < n; ++i) {
        ind[i].in_analysis = 1;
        ind[i].cluster = 0;
    }

    // A missing list is not an error: everyone then stays in the analysis.
    if (file_exists(file)) {
        free_form_reader in(file, routine);
        const std::size_t l_id = id_chars();
        // One entry variable for the whole list: a null value (a line that
        // starts with a comma) leaves the previous entry in it.
        char entry[id_length];
        // If the very first line holds a null value, the comparison still sees defined characters,
        // namely blanks.
        std::memset(entry, ' ', sizeof entry);
        std::int32_t entries = 0;
        for (;;) {
            auto statement = in.next_statement();
            if (!statement.text_or_end_of_file(entry, sizeof entry)) break;
            statement.end();
            // Counts entries, matched or not. A list naming one known individual twice and one
            // unknown gives 3 here, while the count from the marks further down gives 1.
            ++entries;
            const std::int32_t i = first_named(entry, l_id);
            if (i >= 0) {
                ind[i].in_analysis = 0;
                ind[i].cluster = -1;
            } else {
                log_line(routine, {A, A}, "Individual in exclusion list not found in MMp :: ",
                         std::string_view(entry, l_id));
                events::tell([&](run_observer &o) { o.exclusion_unmatched(exclusion_event{std::string_view(entry, l_id)}); });
            }
        }
        log_line(routine, {A, I(6)}, "Number of individuals excluded :: ", entries);
        in.close();
    } else {
        log_blank();
        log_text(routine, "No individuals were excluded");
    }

    // Taken from the marks rather than from the list, so an individual listed twice counts once.
    std::int32_t in_analysis = 0, excluded = 0;
    for (std::int32_t i = 0; i < n; ++i) {
        in_analysis += ind[i].in_analysis == 1;
        excluded += ind[i].cluster < 0;
    }
    log_blank();
    log_line(routine, {A, I(6)}, "Number of individuals in the analysis      :: ", in_analysis);
    log_line(routine, {A, I(6)}, "Number of individuals excluded             :: ", excluded);
    log_blank();
    log_text(routine, "COUNTS AFTER EXCLUSION OF INDIVIDUALS");
    events::heading(run_heading::counts_after_exclusion);
    input::log_sex_and_status_counts(routine, input::cohort::in_analysis);
    log_blank();
    input::log_group_counts(routine, input::cohort::in_analysis);
    log_blank();
    // A largest group number from 78 to 100000 still gets its count lines above and then ends the
    // run at this table's header; a larger one has already ended it in the call before.
    input::log_group_table(routine, input::cohort::in_analysis);
}

extern "C" void exclude_individuals_(void) {
    vdx::at_boundary([&] { vdx::steps::exclude_individuals(); });
}
