// The case-by-control block of the spectral distance matrix, the input of
// full matching in R: one line per individual of the smaller group, one
// column per individual of the larger group. The header has one field fewer
// than the rows, so read.table takes it as column names and the first column
// as row names.
#include "matching/matching_text.h"
#include "run/analysis_state.h"
#include "run/step_order.h"
#include "run/text_output.h"
#include "run/work_arrays.h"
#include "run/worker_threads.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace vdx {
namespace {

constexpr routine_name routine = "write_matching_files";

// The identifier and the distances to `columns` of subset position r, from
// `out` on; returns the end.
char *render_distance_row(char *out, std::int64_t r, const std::vector<std::int64_t> &columns) {
    const identifier_field id(id_list_data()[r].c);
    // Column r holds dist(c, r), equal to dist(r, c) bit for bit and
    // contiguous in c.
    const double *column = dist_data() + r * extent(state::dist, 0);
    char *p = render_text(out, id.view());
    for (const std::int64_t c : columns) p = render_es13_5(p, column[c]);
    return p;
}

// The rows rendered a batch at a time by the worker threads, each row into
// its own slot, and written in order.
void write_rows_in_parallel(output_file &file, const std::vector<std::int64_t> &rows,
                            const std::vector<std::int64_t> &columns) {
    const std::int64_t slot = static_cast<std::int64_t>(id_length + 1 + 13 * columns.size());
    constexpr std::int64_t batch_bytes = std::int64_t{64} << 20;
    const std::int64_t batch = std::max<std::int64_t>(batch_bytes / slot, 1);
    const std::int64_t n_rows = static_cast<std::int64_t>(rows.size());
    const std::int64_t capacity = std::min(batch, n_rows);
    work_array<char> text(capacity * slot, routine, "distance rows");
    work_array<std::int64_t> length(capacity, routine, "row lengths");
    for (std::int64_t first = 0; first < n_rows; first += batch) {
        const std::int64_t count = std::min(batch, n_rows - first);
        parallel_for(count, grain_for(slot, 4), [&](std::int64_t begin, std::int64_t end) {
            for (std::int64_t k = begin; k < end; ++k) {
                char *out = text.data() + k * slot;
                length[at(k)] = render_distance_row(out, rows[at(first + k)], columns) - out;
            }
        });
        for (std::int64_t k = 0; k < count; ++k) {
            const std::size_t used = at(length[at(k)]);
            std::memcpy(file.space(used), text.data() + k * slot, used);
            file.advance(used);
            file.end_line(false);
        }
    }
}

}  // namespace

namespace matching {

void write_distance_block(output_file &file, const std::vector<std::int64_t> &rows,
                          const std::vector<std::int64_t> &columns) {
    const id_text *ids = id_list_data();
    // The header and every row are one line, however many columns: the
    // identifiers, then the fields one after the other.
    {
        std::size_t width = 0;
        for (const std::int64_t p : columns) width += identifier_field(ids[p].c).view().size();
        char *out = file.space(width);
        char *p = out;
        for (const std::int64_t c : columns) p = render_text(p, identifier_field(ids[c].c).view());
        file.advance(static_cast<std::size_t>(p - out));
        file.end_line(false);
    }
    if (worker_threads() > 1) {
        write_rows_in_parallel(file, rows, columns);
        return;
    }
    for (const std::int64_t r : rows) {
        const identifier_field id(ids[r].c);
        const std::size_t width = id.view().size() + 13 * columns.size();
        char *out = file.space(width);
        file.advance(static_cast<std::size_t>(render_distance_row(out, r, columns) - out));
        file.end_line(false);
    }
}

}  // namespace matching
}  // namespace vdx

extern "C" void write_matching_files_(const int32_t *nev) {
    using namespace vdx;
    steps::require_run_log(routine);
    steps::require_distance_inputs(routine, *nev);
    log_blank();
    log_text(routine, "WRITE THE FILE THAT IS USED FOR THE MATCHING STEP");
    log_blank();
    log_line(routine, {A, I(3), A}, "calculate distances based on :: ", *nev, " eigenvectors");

    const std::int32_t level = 2;
    const std::int32_t store = 1;
    calculate_distance_njw_(nev, &level, &store);

    const individual *ind = individuals();
    const std::int32_t n_ind = state::n_ind;
    std::int32_t n_cases = 0;
    std::int32_t n_controls = 0;
    for (std::int32_t i = 0; i < n_ind; ++i) {
        if (ind[i].in_analysis != 1) continue;
        if (ind[i].dx == 2) ++n_cases;
        if (ind[i].dx == 1) ++n_controls;
    }
    log_line(routine, {A, I(6)}, "number of cases     :: ", n_cases);
    log_line(routine, {A, I(6)}, "number of controls  :: ", n_controls);

    std::vector<std::int64_t> cases;
    std::vector<std::int64_t> controls;
    cases.reserve(static_cast<std::size_t>(n_cases));
    controls.reserve(static_cast<std::size_t>(n_controls));
    const std::int32_t *list = list_data();
    const std::int64_t m = subset_size();
    for (std::int64_t p = 0; p < m; ++p) {
        const individual &who = ind[list[p] - 1];
        if (who.in_analysis != 1) continue;
        if (who.dx == 2) cases.push_back(p);
        if (who.dx == 1) controls.push_back(p);
    }

    log_blank();
    log_text(routine, "Distance matrix is stored in :: ");
    log_text(routine, result_file_name("distance_", ".matrix"));

    output_file file(output_file_name("distance_", ".matrix"), routine);
    if (cases.size() <= controls.size()) {
        matching::write_distance_block(file, cases, controls);
    } else {
        log_text(routine, "number of cases greater than number of controls, the matrix is reversed");
        matching::write_distance_block(file, controls, cases);
    }
    file.close();
}
