// The MMp file: the number of individuals and of SNPs, then one record per
// individual (identifier, sex, status, group and its row of the matrix).
#include "engine/input/cohort.h"
#include "base/run_events.h"
#include "formats/mmp_reader.h"
#include "base/analysis_state.h"
#include "engine/step_order.h"
#include "base/failure.h"
#include "text/text_output.h"
#include "abi/boundary.h"
#include "engine/steps.h"
#include "base/worker_threads.h"
#include "vardelmotrix_source.h"
#include "engine/weight_storage.h"
#include "engine/spectral/kept_decompositions.h"
#include "vardelmotrix_backend.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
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

void blank_identifiers(std::size_t n) {
    individual *ind = vdx::individuals();
    for (std::size_t i = 0; i < n; ++i) std::memset(ind[i].id, ' ', vdx::id_length);
}

// The table and the matrix of the n individuals the header announced; the
// matrix as floats for a source that fills single-precision weights.
void allocate_cohort(std::size_t n, bool single = false) {
    using namespace vdx;
    allocate_array(state::ind, state::n_ind, 1, sizeof(individual), routine, "ind");
    if (single) {
        weights::allocate_single_storage(state::n_ind, routine);
    } else {
        allocate_array(state::mmp, state::n_ind, state::n_ind, sizeof(double), routine, "mmp");
    }
    blank_identifiers(n);
}

// The table and the matrix from the program's matrix source: the same
// counts logged, the same arrays, no MMp file opened.
void read_from_source(const vdx::matrix_source &source) {
    using namespace vdx;
    state::n_ind = source.individuals();
    take_individual_count();
    state::n_snp = source.snps();
    take_snp_count();
    const auto n = static_cast<std::size_t>(state::n_ind);
    // Single-precision weights from a source that gives floats: the floats
    // are the only matrix the run ever holds.
    const bool single =
        source.fills_single() && weights::requested_precision() == weights::precision::single_precision;
    allocate_cohort(n, single);
    individual *ind = individuals();
    const std::size_t l_id = id_chars();
    for (std::size_t i = 0; i < n; ++i) {
        const source_individual r = source.individual(static_cast<std::int32_t>(i));
        std::memcpy(ind[i].id, r.id.data(), std::min(r.id.size(), l_id));
        ind[i].sex = r.sex;
        ind[i].dx = r.status;
        ind[i].group = r.group;
    }
    void *matrix = state::mmp.base;
    const auto rows = static_cast<std::int64_t>(n);
    try {
        // About 2^18 elements of the matrix per chunk.
        const std::int64_t grain = std::max<std::int64_t>(1, (std::int64_t{1} << 18) / std::max<std::int64_t>(rows, 1));
        parallel_for(rows, grain, [&](std::int64_t begin, std::int64_t end) {
            const auto first = static_cast<std::int32_t>(begin);
            const auto last = static_cast<std::int32_t>(end);
            if (single) {
                source.fill_rows(static_cast<float *>(matrix), state::n_ind, first, last);
            } else {
                source.fill_rows(static_cast<double *>(matrix), state::n_ind, first, last);
            }
        });
    } catch (const run_error &) {
        throw;
    } catch (const std::bad_alloc &) {
        fail_out_of_memory(routine, "mmp", n, n, single ? sizeof(float) : sizeof(double));
    } catch (const std::exception &e) {
        fail(routine, source.name(), e.what());
    }
}

// The header and the table for a back end that reads the matrix itself.
class counts_taken final : public vdx::matrix_counts {
public:
    void individuals(std::int32_t n_ind) override {
        vdx::state::n_ind = n_ind;
        take_individual_count();
    }
    void snps(std::int32_t n_snp) override {
        vdx::state::n_snp = n_snp;
        take_snp_count();
    }
    void allocate_table() override {
        using namespace vdx;
        allocate_array(state::ind, state::n_ind, 1, sizeof(individual), routine, "ind");
        blank_identifiers(static_cast<std::size_t>(std::max(state::n_ind, 0)));
    }
};

}  // namespace

void vdx::steps::read_mmp_matrix() {
    using namespace vdx;
    steps::require_run_log(routine);
    steps::require_no_table(routine);
    log_blank();
    log_text(routine, "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION");
    events::heading(run_heading::read_mmp_matrix);

    if (matrix_backend *backend = current_matrix_backend()) {
        // The weights it held are gone: nothing decomposed from them holds.
        spectral::release_kept_decompositions();
        counts_taken counts;
        backend->read_matrix(counts);
    } else if (const matrix_source *source = installed_matrix_source()) {
        read_from_source(*source);
    } else {
        input::mmp_reader in(view(state::mmp_file, sizeof state::mmp_file), routine);
        in.read_individual_count(state::n_ind);
        take_individual_count();
        in.read_snp_count(state::n_snp);
        take_snp_count();
        const auto n = static_cast<std::size_t>(state::n_ind);
        in.check_can_hold(n);
        allocate_cohort(n);
        in.read_records(individuals(), mmp_data(), n, id_chars());
    }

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
