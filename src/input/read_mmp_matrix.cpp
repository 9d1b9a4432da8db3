// The MMp file: the number of individuals and of SNPs, then one record per
// individual (identifier, sex, status, group and its row of the matrix).
#include "input/cohort.h"
#include "run/analysis_state.h"
#include "run/step_order.h"
#include "run/failure.h"
#include "run/free_form_reader.h"
#include "run/text_output.h"

#include <cstdint>
#include <cstring>
#include <string_view>

namespace {

constexpr vdx::routine_name routine = "read_mmp_matrix";

// Ends the run when the file cannot hold the records its header announces,
// before memory is allocated for them. Each record is a read statement of its
// own, so it takes at least a line: a character and a line end. In the
// ordinary form each of the n * (n + 4) values of the records takes at least
// a character and a separator; a file below that bound is rejected unless it
// holds a character through which free-form input writes a value in less
// than a character and a separator (a repeat count, a slash ending a record
// early, a comma or semicolon for null values), in which case reading it
// decides. A file that is not a plain file is read and seen.
void check_file_can_hold(const vdx::free_form_reader &in, std::string_view file, std::uint64_t n) {
    if (n == 0 || !in.is_regular_file()) return;
    const std::uint64_t size = in.size();
    const auto too_short = [&](std::uint64_t needed) {
        vdx::fail(routine, vdx::trim_trailing_blanks(file),
                  vdx::message("the file holds ", size, " bytes, too few for the ", n,
                               " individuals that it announces (at least ", needed, " bytes needed)"));
    };
    if (size < 2 * n - 1) too_short(2 * n - 1);
    const std::uint64_t ordinary = 2 * n * (n + 4) - 1;
    if (size < ordinary && !in.contains_any_of("*/,;")) too_short(ordinary);
}

}  // namespace

extern "C" void read_mmp_matrix_(void) {
    using namespace vdx;
    steps::require_run_log(routine);
    steps::require_no_table(routine);
    log_blank();
    log_text(routine, "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION");

    const std::string_view file = view(state::mmp_file, sizeof state::mmp_file);
    free_form_reader in(file, routine);
    in.next_statement().integer(state::n_ind).end();
    log_line(routine, {A, I(10)}, "number of individuals                        :: ", state::n_ind);
    // A negative count announces nobody.
    if (state::n_ind < 0) state::n_ind = 0;
    if (state::max_sig_ev == -1) state::max_sig_ev = state::n_ind;
    in.next_statement().integer(state::n_snp).end();
    if (state::n_snp_use == -1) state::n_snp_use = state::n_snp;
    log_line(routine, {A, I(10)}, "number of SNPs on which this matrix is based :: ", state::n_snp);

    const auto n = static_cast<std::size_t>(state::n_ind);
    check_file_can_hold(in, file, n);
    allocate_array(state::ind, state::n_ind, 1, sizeof(individual), routine, "ind");
    allocate_array(state::mmp, state::n_ind, state::n_ind, sizeof(double), routine, "mmp");
    individual *ind = individuals();
    for (std::size_t i = 0; i < n; ++i) std::memset(ind[i].id, ' ', id_length);

    // Value j of record i goes straight to element (i, j), n elements apart:
    // parsing hides the scattered stores, and storing buffered blocks of rows
    // by columns instead was no faster for 2000 or 5000 individuals. Values
    // that a record leaves unset (null values, a slash) keep the zero of the
    // newly allocated matrix.
    double *mmp = mmp_data();
    const std::size_t l_id = id_chars();
    for (std::size_t i = 0; i < n; ++i) {
        individual &p = ind[i];
        in.next_statement()
            .text(p.id, l_id)
            .integer(p.sex)
            .integer(p.dx)
            .integer(p.group)
            .reals(mmp + i, n, static_cast<std::ptrdiff_t>(n))
            .end();
    }
    in.close();

    log_blank();
    log_text(routine, "COMPLETE Correlation (MMp) matrix read");
    input::log_sex_and_status_counts(routine, input::cohort::all);
    input::log_group_counts(routine, input::cohort::all);
    log_blank();
    input::log_group_table(routine, input::cohort::all);
}
