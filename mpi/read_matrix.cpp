// The MMp file into the distributed matrix, and its transformation into the
// weight matrix: the library's reading and transformation steps, with the
// matrix spread over the ranks instead of held by one process.
#include "redistribute.h"
#include "session.h"

#include "input/cohort.h"
#include "input/mmp_file_check.h"
#include "run/analysis_state.h"
#include "run/free_form_reader.h"
#include "run/text_output.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <vector>

namespace vdx::mpi {
namespace {

constexpr std::string_view routine = "read_mmp_matrix";
// Rows of the file read before they go to their owners: bounds the batch to
// a few tens of megabytes whatever the cohort.
constexpr std::int64_t values_per_batch = std::int64_t{1} << 22;

// Rank 0's reader, positioned after the two header statements.
free_form_reader *open_reader = nullptr;

}  // namespace

void read_mmp_everywhere() {
    session &s = current();
    std::int64_t n = s.grid.rank == 0 ? std::max(state::n_ind, 0) : 0;
    share(n);
    s.n = n;
    s.w = local_matrix(matrix_layout::distributed(s.grid, n, n, s.options.block), "read_mmp_matrix", "mmp");

    const std::int64_t batch = std::max<std::int64_t>(1, values_per_batch / std::max<std::int64_t>(n, 1));
    std::vector<double> values;
    std::vector<std::int64_t> rows;
    const std::size_t l_id = s.grid.rank == 0 ? input::id_chars() : 0;
    individual *ind = s.grid.rank == 0 ? individuals() : nullptr;
    for (std::int64_t i0 = 0; i0 < n; i0 += batch) {
        const std::int64_t i1 = std::min(n, i0 + batch);
        rows.clear();
        if (s.grid.rank == 0) {
            // Values that a record leaves unset (null values, a slash) are 0,
            // as in the newly allocated matrix of the one-process run.
            values.assign(static_cast<std::size_t>((i1 - i0) * n), 0.0);
            for (std::int64_t i = i0; i < i1; ++i) {
                individual &p = ind[i];
                open_reader->next_statement()
                    .text(p.id, l_id)
                    .integer(p.sex)
                    .integer(p.dx)
                    .integer(p.group)
                    .reals(values.data() + (i - i0) * n, static_cast<std::size_t>(n), 1)
                    .end();
                rows.push_back(i);
            }
        }
        deliver_rows(s.grid, rows, values.data(), s.w);
    }
}

}  // namespace vdx::mpi

extern "C" void read_mmp_matrix_(void) {
    using namespace vdx;
    log_blank();
    log_text(mpi::routine, "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION");

    const std::string_view file = view(state::mmp_file, sizeof state::mmp_file);
    free_form_reader in(file, mpi::routine);
    in.next_statement().integer(state::n_ind).end();
    log_line(mpi::routine, {A, I(10)}, "number of individuals                        :: ", state::n_ind);
    if (state::n_ind < 0) state::n_ind = 0;
    if (state::max_sig_ev == -1) state::max_sig_ev = state::n_ind;
    in.next_statement().integer(state::n_snp).end();
    if (state::n_snp_use == -1) state::n_snp_use = state::n_snp;
    log_line(mpi::routine, {A, I(10)}, "number of SNPs on which this matrix is based :: ", state::n_snp);

    input::check_mmp_file_can_hold(file, static_cast<std::uint64_t>(state::n_ind));
    allocate_array(state::ind, state::n_ind, 1, sizeof(individual), "read_mmp_matrix", "ind");
    individual *ind = individuals();
    for (std::int32_t i = 0; i < state::n_ind; ++i) std::memset(ind[i].id, ' ', id_length);

    mpi::open_reader = &in;
    mpi::announce(mpi::request::read_mmp);
    mpi::read_mmp_everywhere();
    mpi::open_reader = nullptr;
    in.close();

    log_blank();
    log_text(mpi::routine, "COMPLETE Correlation (MMp) matrix read");
    input::log_sex_and_status_counts(mpi::routine, input::cohort::all);
    input::log_group_counts(mpi::routine, input::cohort::all);
    log_blank();
    input::log_group_table(mpi::routine, input::cohort::all);
}

extern "C" void transform_mmp_matrix_(void) {
    using namespace vdx;
    constexpr std::string_view transform_routine = "transform_mmp_matrix";
    log_blank();
    log_text(transform_routine, "CONSTRUCT WEIGHT MATRIX FROM MMp");
    mpi::announce(mpi::request::transform);
    mpi::transform_everywhere();
    log_text(transform_routine, "TRANSFORMATION COMPLETED");
    log_blank();
}
