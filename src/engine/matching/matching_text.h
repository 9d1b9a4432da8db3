// Pieces shared by the distance step and the writer of the distance matrix.
#pragma once

#include "base/analysis_state.h"
#include "text/result_text.h"
#include "text/text_output.h"
#include "base/work_arrays.h"

#include <cstdint>
#include <functional>
#include <vector>

namespace vdx::matching {

// Largest minimum distance over the individuals of the subset with status
// `dx`, one column of min_distance (indexed by position in ind). NaN values
// are passed over; when nobody qualifies the result is minus the largest
// finite double (rendered as asterisks), when every qualifying value is NaN
// it is NaN.
double largest_minimum(const individual *ind, std::int32_t n_ind, const double *column, std::int32_t dx);

// The header (the identifiers of `columns`) and one line per subset position
// of `rows`: its identifier and its distances to `columns`, from id_list and
// dist. Every line is whole, whatever the number of columns.
void write_distance_block(output_file &file, const std::vector<std::int64_t> &rows,
                          const std::vector<std::int64_t> &columns);

// The distances of one subset position to every other, indexed by subset
// position (only the positions used need be set): the row, held elsewhere or
// computed into `scratch` (room for subset_size() distances, the calling
// thread's own). Asked for from several worker threads at once; valid until
// the next call with the same scratch.
using distance_row = std::function<const double *(std::int64_t row, double *scratch)>;
// Calls each(k, scratch) for every k of [0, count) on the worker threads, a
// few consecutive k a slice and a few slices a thread, every slice with a
// scratch row of its own for `m` distances (allocated here, on the caller's
// thread).
void for_each_row(std::int64_t count, std::int64_t m, const std::function<void(std::int64_t k, double *scratch)> &each);
// The scratch rows of for_each_row for up to `count` rows of `m`
// distances, allocated once for several calls (the run ends here when there
// is no memory for them).
struct scratch_rows {
    scratch_rows(std::int64_t count, std::int64_t m);
    std::int64_t m;
    std::int64_t slices;
    work_array<double> rows;
};
// As above with scratch rows allocated before: allocates nothing and so
// cannot end the run.
void for_each_row(std::int64_t count, scratch_rows &scratch,
                  const std::function<void(std::int64_t k, double *scratch)> &each);
// As above, with the distances of each row from `row_of`. The rows are
// rendered by the worker threads and written in order: the same bytes for
// every thread count.
void write_distance_block(output_file &file, const std::vector<std::int64_t> &rows,
                          const std::vector<std::int64_t> &columns, const distance_row &row_of);
// As above, `batch` rows rendered at a time (a run renders as many as fill
// 8 MiB). With worker threads a thread of its own writes each batch while
// the next one is rendered.
void write_distance_block(output_file &file, const std::vector<std::int64_t> &rows,
                          const std::vector<std::int64_t> &columns, const distance_row &row_of,
                          std::int64_t batch);
// The opening of the matching step, before its distances: what it reads is
// checked, then its heading lines.
void open_matching_step(std::int32_t nev);
// The distance matrix file of the individuals in the analysis (the subset's
// members with in_analysis 1): its log lines, the case and control counts,
// and the block with the smaller status group as rows.
void write_distance_file(const distance_row &row_of);

// The stages of the distance step (distance_stages.cpp).
// What the step reads is checked; with `logging`, its heading lines.
void open_distance_step(std::int32_t nev, bool logging);
// Y, m x k (k = the extent of eval) by columns: every subset row of evec
// scaled to unit length, then its first nev coordinates divided by sd_ev
// (set to all ones when no step has set it).
work_array<double> scaled_rows(std::int64_t m, std::int64_t nev);
// The distances of subset position p to all m positions over the first nev
// columns of y (leading dimension ld), into out[0..m-1].
void distances_from(const double *y, std::int64_t ld, std::int64_t m, std::int64_t nev, std::int64_t p,
                    double *out);
// min_distance, n_ind x 2 by position in ind, from the rows of distances:
// for every member of the subset the distance to the closest member of the
// other status and to the closest other member of its own status (99999.0
// without one).
void closest_partners(std::int64_t m, const distance_row &row_of);
// The four log lines of the largest minimum distances.
void log_largest_minima();
// Y in place of the loadings of evec.
void store_scaled_rows(const double *y, std::int64_t m);

// Whether the distances are computed a row at a time when needed rather
// than held as the m x m matrix dist (the same bits either way): when the
// program's back end says so, or opted into by VDX_DISTANCES=rows (unset,
// empty or "matrix": the matrix; any other value ends the run). Then dist
// stays unallocated: a cohort of 50,000 would need 20 GB for it.
bool distances_by_rows(routine_name routine);

}  // namespace vdx::matching
