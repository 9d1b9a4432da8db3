// The MMp file: the number of individuals and of SNPs, then one record per
// individual (identifier, sex, status, group and its row of the matrix).
#include "run/step_order.h"
#include "input/cohort.h"
#include "run/analysis_state.h"
#include "run/failure.h"
#include "run/free_form_reader.h"
#include "run/text_output.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace {

constexpr std::string_view routine = "read_mmp_matrix";

// Whether the file holds a character through which free-form input writes a
// value in less than a character and a separator: a repeat count (*), a
// slash ending a record early, or a comma or semicolon (null values).
bool may_hold_short_forms(const std::string &name) {
    std::FILE *f = std::fopen(name.c_str(), "rb");
    if (f == nullptr) return true;  // the reader reports what is wrong with it
    char chunk[1 << 16];
    bool found = false;
    std::size_t got = 0;
    while (!found && (got = std::fread(chunk, 1, sizeof chunk, f)) > 0) {
        found = std::find_if(chunk, chunk + got, [](char c) { return c == '*' || c == '/' || c == ',' || c == ';'; }) !=
                chunk + got;
    }
    std::fclose(f);
    return found;
}

// Ends the run when the file cannot hold the records its header announces,
// before memory is allocated for them. Each record is a read statement of its
// own, so it takes at least a line: a character and a line end. In the
// ordinary form each of the n * (n + 4) values of the records takes at least
// a character and a separator; a file below that bound is rejected unless it
// holds one of the short forms, in which case reading it decides.
void check_file_can_hold(std::string_view file, std::uint64_t n) {
    if (n == 0) return;
    const std::string name(vdx::trim_trailing_blanks(file));
    struct stat st {};
    if (::stat(name.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;  // not a plain file: read and see
    const auto size = static_cast<std::uint64_t>(st.st_size);
    const auto too_short = [&](std::uint64_t needed) {
        vdx::fail(routine, name,
                  "the file holds " + std::to_string(size) + " bytes, too few for the " + std::to_string(n) +
                      " individuals that it announces (at least " + std::to_string(needed) + " bytes needed)");
    };
    if (size < 2 * n - 1) too_short(2 * n - 1);
    const std::uint64_t ordinary = 2 * n * (n + 4) - 1;
    if (size < ordinary && !may_hold_short_forms(name)) too_short(ordinary);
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
    check_file_can_hold(file, n);
    allocate_array(state::ind, state::n_ind, 1, sizeof(individual), "read_mmp_matrix", "ind");
    allocate_array(state::mmp, state::n_ind, state::n_ind, sizeof(double), "read_mmp_matrix", "mmp");
    individual *ind = individuals();
    for (std::size_t i = 0; i < n; ++i) std::memset(ind[i].id, ' ', id_length);

    // Value j of record i goes straight to element (i, j), n elements apart:
    // parsing hides the scattered stores, and storing buffered blocks of rows
    // by columns instead was no faster for 2000 or 5000 individuals. Values
    // that a record leaves unset (null values, a slash) keep the zero of the
    // newly allocated matrix.
    double *mmp = mmp_data();
    const std::size_t l_id = input::id_chars();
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
