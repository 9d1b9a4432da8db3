// Pieces shared by the distance step and the writer of the distance matrix.
#pragma once

#include "run/analysis_state.h"
#include "run/result_text.h"
#include "run/text_output.h"

#include <cstdint>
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

}  // namespace vdx::matching
