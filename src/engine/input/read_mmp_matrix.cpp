// The MMp file: the number of individuals and of SNPs, then one record per
// individual (identifier, sex, status, group and its row of the matrix).
#include "engine/input/cohort.h"
#include "formats/mmp_reader.h"
#include "base/analysis_state.h"
#include "engine/step_order.h"
#include "base/failure.h"
#include "text/text_output.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace {
constexpr vdx::routine_name routine = "read_mmp_matrix";
}  // namespace

namespace {

// The first header statement has been read into n_ind.
void take_individual_count() {
    using namespace vdx;
    log_line(routine, {A, I(10)}, "number of individuals                        :: ", state::n_ind);
    // A negative count announces nobody.
    if (state::n_ind < 0) state::n_ind = 0;
    if (state::max_sig_ev == -1) state::max_sig_ev = state::n_ind;
}

// The second header statement has been read into n_snp.
void take_snp_count() {
    using namespace vdx;
    if (state::n_snp_use == -1) state::n_snp_use = state::n_snp;
    log_line(routine, {A, I(10)}, "number of SNPs on which this matrix is based :: ", state::n_snp);
}

// The table and the matrix of the n individuals the header announced.
void allocate_cohort(std::size_t n) {
    using namespace vdx;
    allocate_array(state::ind, state::n_ind, 1, sizeof(individual), routine, "ind");
    allocate_array(state::mmp, state::n_ind, state::n_ind, sizeof(double), routine, "mmp");
    individual *ind = individuals();
    for (std::size_t i = 0; i < n; ++i) std::memset(ind[i].id, ' ', id_length);
}

}  // namespace

void vdx::steps::read_mmp_matrix() {
    using namespace vdx;
    steps::require_run_log(routine);
    steps::require_no_table(routine);
    log_blank();
    log_text(routine, "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION");

    input::mmp_reader in(view(state::mmp_file, sizeof state::mmp_file), routine);
    in.read_individual_count(state::n_ind);
    take_individual_count();
    in.read_snp_count(state::n_snp);
    take_snp_count();
    const auto n = static_cast<std::size_t>(state::n_ind);
    in.check_can_hold(n);
    allocate_cohort(n);
    in.read_records(individuals(), mmp_data(), n, id_chars());

    log_blank();
    log_text(routine, "COMPLETE Correlation (MMp) matrix read");
    input::log_sex_and_status_counts(routine, input::cohort::all);
    input::log_group_counts(routine, input::cohort::all);
    log_blank();
    input::log_group_table(routine, input::cohort::all);
}

extern "C" void read_mmp_matrix_(void) {
    vdx::at_boundary([&] { vdx::steps::read_mmp_matrix(); });
}
