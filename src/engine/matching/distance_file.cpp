// The case-by-control block of the spectral distance matrix, the input of
// full matching in R: one line per individual of the smaller group, one
// column per individual of the larger group. The header has one field fewer
// than the rows, so read.table takes it as column names and the first column
// as row names.
#include "engine/matching/matching_text.h"
#include "base/run_events.h"
#include "base/analysis_state.h"
#include "engine/step_order.h"
#include "text/text_output.h"
#include "base/work_arrays.h"
#include "base/worker_threads.h"

#include <algorithm>
#include <cstdint>
#include <system_error>
#include <thread>
#include <vector>

namespace vdx {
namespace {

constexpr routine_name routine = "write_matching_files";

// The characters of a row line before its CR LF: an identifier field (of
// one width for every identifier) and 13 columns a distance.
std::size_t row_width(const id_text *ids, const std::vector<std::int64_t> &rows,
                      const std::vector<std::int64_t> &columns) {
    return identifier_field(ids[rows.front()].c).view().size() + 13 * columns.size();
}

}  // namespace

namespace matching {

void write_distance_block(output_file &file, const std::vector<std::int64_t> &rows,
                          const std::vector<std::int64_t> &columns) {
    const double *dist = dist_data();
    const std::int64_t m = extent(state::dist, 0);
    // Column r holds dist(c, r), equal to dist(r, c) bit for bit and
    // contiguous in c.
    write_distance_block(file, rows, columns, [dist, m](std::int64_t r, double *) { return dist + r * m; });
}

void write_distance_block(output_file &file, const std::vector<std::int64_t> &rows,
                          const std::vector<std::int64_t> &columns, const distance_row &row_of) {
    constexpr std::size_t batch_bytes = std::size_t{8} << 20;
    const id_text *ids = id_list_data();
    const std::size_t line = rows.empty() ? 1 : row_width(ids, rows, columns) + 2;
    const auto batch = static_cast<std::int64_t>(batch_bytes / line);
    write_distance_block(file, rows, columns, row_of, batch);
}

void write_distance_block(output_file &file, const std::vector<std::int64_t> &rows,
                          const std::vector<std::int64_t> &columns, const distance_row &row_of,
                          std::int64_t batch_rows) {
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
    if (rows.empty()) return;

    // Every row line is as wide: an identifier field (of one width for
    // every identifier) and 13 columns a distance. So each row has its place
    // in the batch known in advance, the worker threads render a batch of
    // rows straight into a buffer (the file's own on one thread), each into
    // its own rows, and the file takes the batch whole.
    const std::size_t text = row_width(ids, rows, columns);
    const std::size_t line = text + 2;
    const auto render_row = [&](char *out, std::int64_t r, double *scratch) {
        const double *column = row_of(r, scratch);
        char *p = render_text(out, identifier_field(ids[r].c).view());
        for (const std::int64_t c : columns) p = render_es13_5(p, column[c]);
        p[0] = '\r';
        p[1] = '\n';
    };
    const std::int64_t m = subset_size();
    if (text > output_file::max_line) {
        // Too long for a file line: every row is, and the first one ends the
        // run as the file's line check has it.
        work_array<double> scratch(m, routine, "distance row");
        render_row(file.space(line), rows.front(), scratch.data());
        file.advance(text);
        file.end_line(false);
    }
    const std::int64_t n_rows = static_cast<std::int64_t>(rows.size());
    const std::int64_t batch = std::clamp<std::int64_t>(batch_rows, 1, n_rows);
    const auto render_batch = [&](char *out, std::int64_t first, std::int64_t count, scratch_rows *scratch) {
        const auto each = [&](std::int64_t k, double *row) {
            render_row(out + static_cast<std::size_t>(k) * line, rows[static_cast<std::size_t>(first + k)], row);
        };
        if (scratch != nullptr) for_each_row(count, *scratch, each);
        else for_each_row(count, m, each);
    };
    if (worker_threads() == 1) {
        for (std::int64_t first = 0; first < n_rows; first += batch) {
            const std::int64_t count = std::min(batch, n_rows - first);
            render_batch(file.space(static_cast<std::size_t>(count) * line), first, count, nullptr);
            file.advance_lines(static_cast<std::size_t>(count) * line);
        }
        return;
    }

    // Writing a batch takes a core about as long as the others take to
    // render one, so a thread of its own writes each batch while the next
    // is rendered into the other of two buffers. Everything is allocated
    // before the first hand-over, so that nothing ends the run while a
    // write is under way; a failed write ends it once the writer is back.
    file.flush();
    const std::size_t batch_size = static_cast<std::size_t>(batch) * line;
    const std::int64_t n_buffers = n_rows > batch ? 2 : 1;
    work_array<char> buffers(static_cast<std::int64_t>(batch_size), n_buffers, routine, "distance rows text");
    scratch_rows scratch(batch, m);
    int error = 0;
    std::jthread writer;
    for (std::int64_t first = 0, k = 0; first < n_rows; first += batch, ++k) {
        const std::int64_t count = std::min(batch, n_rows - first);
        // The buffer's last write was joined before the last batch's began.
        char *out = buffers.data() + static_cast<std::size_t>(k % n_buffers) * batch_size;
        render_batch(out, first, count, &scratch);
        if (writer.joinable()) writer.join();
        if (error != 0) file.fail_write(error);
        const std::size_t bytes = static_cast<std::size_t>(count) * line;
        try {
            writer = std::jthread([&file, &error, out, bytes] { error = file.write_lines_from(out, bytes); });
        } catch (const std::system_error &) {
            error = file.write_lines_from(out, bytes);  // no thread to spare
        }
    }
    writer.join();
    if (error != 0) file.fail_write(error);
}

void open_matching_step(std::int32_t nev) {
    steps::require_run_log(routine);
    steps::require_distance_inputs(routine, nev);
    log_blank();
    log_text(routine, "WRITE THE FILE THAT IS USED FOR THE MATCHING STEP");
    events::heading(run_heading::matching_file);
    log_blank();
    log_line(routine, {A, I(3), A}, "calculate distances based on :: ", nev, " eigenvectors");
}

void write_distance_file(const distance_row &row_of) {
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
        write_distance_block(file, cases, controls, row_of);
    } else {
        log_text(routine, "number of cases greater than number of controls, the matrix is reversed");
        write_distance_block(file, controls, cases, row_of);
    }
    file.close();
}

}  // namespace matching
}  // namespace vdx
