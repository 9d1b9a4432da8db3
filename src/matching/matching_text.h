// Pieces shared by the writers of the eigenvector, distance and
// minimum-distance files and of the two R scripts.
#pragma once

#include "run/analysis_state.h"
#include "run/text_output.h"

#include <cstddef>
#include <cstdint>
#include <functional>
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

// The header (the identifiers of `columns`, 10000 to a line) and one line per
// subset position of `rows`: its identifier and its distances to `columns`,
// from id_list and dist. Rows of controls (`reversed`) hold up to 10000
// values, rows of cases up to 100000.
void write_distance_block(output_file &file, const std::vector<std::int64_t> &rows,
                          const std::vector<std::int64_t> &columns, bool reversed);

// The distances of one subset position to every other, indexed by subset
// position (only the positions written need be set); valid until the next
// call.
using distance_row = std::function<const double *(std::int64_t row)>;
// As above, with the distances of each row from `row_of`.
void write_distance_block(output_file &file, const std::vector<std::int64_t> &rows,
                          const std::vector<std::int64_t> &columns, bool reversed, const distance_row &row_of);

// Y: every subset row of evec scaled to unit length over its k = extent of
// eval loadings, then its first nev coordinates divided by sd_ev (set to 1.0
// when no step has set it). m x k, column by column.
std::vector<double> scaled_eigenvector_rows(std::int64_t nev, std::int64_t m, const char *routine);
// The distances of subset position p to all m positions over the first nev
// columns of y (m rows, leading dimension ld), into out[0..m-1].
void distances_from(const double *y, std::int64_t ld, std::int64_t m, std::int64_t nev, std::int64_t p,
                    double *out);
// min_distance from the rows of distances: for every position, the closest
// individual of the other status and the closest other one of its own
// (99999.0 without one).
void minimum_distances(std::int64_t m, const distance_row &row_of, const char *routine);
// The four log lines of the largest minimum distances.
void log_largest_minima(const char *routine);
// Y into evec, in place of the loadings.
void store_scaled_rows(const std::vector<double> &y, std::int64_t m);

// The distance matrix file of the individuals in the analysis (those of the
// subset with in_analysis 1): its log lines, the case and control counts,
// and the block with the smaller status group as rows.
void write_distance_file(const distance_row &row_of);

}  // namespace matching
}  // namespace vdx
