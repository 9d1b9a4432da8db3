// Reading a run's case-control distance matrix file and the status and
// group of its individuals from the significant-eigenvector file.
//
// The matrix file: line 1 holds the identifiers of the column individuals,
// each in l_id characters followed by one blank; every further line one row
// individual: its identifier and a blank, then one 13-character field per
// column. The identifier width is not in the file: it follows from the
// lengths of the header and of the first row (header = columns x (l_id + 1),
// row = l_id + 1 + 13 x columns).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::cli {

struct distance_matrix {
    std::int64_t id_width = 0;  // l_id
    std::vector<std::string> row_ids, col_ids;  // blanks around them dropped
    std::vector<float> values;                  // row-major rows x columns
};

// Nothing, with `problem` saying what is wrong and on which line, when the
// file cannot be read or does not have the layout, and with the line and
// field when an identifier stands twice or a field is no distance (a number
// of 0 or more, as the run writes it).
std::optional<distance_matrix> read_distance_matrix(const std::string &path, std::string &problem);

// One 13-character field: its number as a float (rounded once from the
// double the text names), NaN when it is no number.
float field_value(std::string_view field);

// Status (2 case, 1 control, else other) and group of one individual of the
// significant-eigenvector file: identifier and a blank in l_id + 1
// columns, then sex, status and group in two columns each.
struct eigenvector_individual {
    std::string id;  // blanks around it dropped
    std::int32_t dx = 0;
    std::int32_t group = 0;
};
std::optional<std::vector<eigenvector_individual>> read_eigenvector_individuals(const std::string &path,
                                                                                std::int64_t id_width,
                                                                                std::string &problem);

// The text with blanks at both ends dropped.
std::string trimmed(const std::string &text);

}  // namespace vdx::cli
