// Every individual of the subset with its codes and its two minimum spectral
// distances: to the closest individual of the other status and to the
// closest other one of its own status (99999.0 without such a partner).
#include "base/analysis_state.h"
#include "base/run_events.h"
#include "engine/step_order.h"
#include "text/result_text.h"
#include "text/text_output.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <cstdint>

void vdx::steps::write_minimum_distance_data() {
    using namespace vdx;
    constexpr routine_name routine = "write_minimum_distance_data";
    static constexpr layout_entry line_layout[] = {A, {3, I(2)}, {2, ES(13, 5)}};
    steps::require_run_log(routine);
    steps::require_subset_list(routine, "significant_eigenvectors_");
    steps::require_minimum_distances(routine, "calculate_distance_njw_");

    log_blank();
    log_text(routine, "MINIMUM DISTANCES ARE STORED IN :: ");
    events::heading(run_heading::minimum_distances_stored);
    log_text(routine, result_file_name("minimum_distance_", ".txt"));

    output_file file(output_file_name("minimum_distance_", ".txt"), routine);
    const individual *ind = individuals();
    const std::int64_t m = subset_size();
    const std::int32_t *list = list_data();
    const double *min_distance = min_distance_data();
    const std::int64_t ld = extent(state::min_distance, 0);
    for (std::int64_t k = 0; k < m; ++k) {
        const std::int32_t i = list[k] - 1;
        const individual &who = ind[i];
        line_composer line(file, layout(line_layout), routine);
        line << identifier_field(who.id).view() << separated{who.sex} << separated{who.dx} << separated{who.group}
             << min_distance[i]
             << min_distance[i + ld];
    }
    file.close();
}

extern "C" void write_minimum_distance_data_(void) {
    vdx::at_boundary([&] { vdx::steps::write_minimum_distance_data(); });
}
