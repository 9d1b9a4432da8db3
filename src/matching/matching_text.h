// Pieces shared by the writers of the eigenvector, distance and
// minimum-distance files and of the two R scripts.
#pragma once

#include "run/analysis_state.h"
#include "run/text_output.h"

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vdx {

// An identifier as the result files write it: its first l_id characters and
// one blank, l_id + 1 columns. An l_id beyond the 35 characters of an
// identifier cannot be honoured; it is held to 35 so that no neighbouring
// record is read.
class identifier_field {
public:
    explicit identifier_field(const char *id) {
        const std::int32_t l = state::l_id;
        length_ = l <= 0 ? 0 : l >= static_cast<std::int32_t>(id_length) ? id_length : static_cast<std::size_t>(l);
        for (std::size_t k = 0; k < length_; ++k) text_[k] = id[k];
        text_[length_++] = ' ';
    }
    std::string_view view() const { return {text_, length_}; }

private:
    char text_[id_length + 1];
    std::size_t length_;
};

// The text as the body of an R string literal in double quotes: a backslash
// or a quotation mark in it is escaped, so that R reads back exactly the text
// (a file name built from the extension) and nothing in the extension can
// end the literal. Every other character stands for itself in R.
inline std::string r_string_body(std::string_view text) {
    std::string body;
    body.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '"') body.push_back('\\');
        body.push_back(c);
    }
    return body;
}

// The extension, all five characters, as it appears inside an R literal.
inline std::string r_extension() { return r_string_body(std::string_view(state::ext, sizeof state::ext)); }

namespace matching {

// Largest minimum distance over the individuals of the subset with status
// `dx`, one column of min_distance (indexed by position in ind). NaN values
// are passed over; when nobody qualifies the result is minus the largest
// finite double (rendered as asterisks), when every qualifying value is NaN
// it is NaN.
double largest_minimum(const individual *ind, std::int32_t n_ind, const double *column, std::int32_t dx);

// A distance as ES13.5, the 13 columns that render_scientific(out, v, 13, 5)
// writes, by a fast path for the values it can decide; returns the end.
char *render_distance(char *out, double v);

// The header (the identifiers of `columns`) and one line per subset position
// of `rows`: its identifier and its distances to `columns`, from id_list and
// dist. Every line is whole, whatever the number of columns.
void write_distance_block(output_file &file, const std::vector<std::int64_t> &rows,
                          const std::vector<std::int64_t> &columns);

}  // namespace matching
}  // namespace vdx
