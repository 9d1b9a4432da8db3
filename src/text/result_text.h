// Pieces of result text that several steps write: the identifier field of
// the result files, the body of an R string literal, and ES13.5 by a fast
// path for the fields of which a cohort writes millions.
#pragma once

#include "base/analysis_state.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace vdx {

// An identifier as the result files write it: its first id_chars()
// characters and one blank.
class identifier_field {
public:
    explicit identifier_field(const char *id) : length_(id_chars()) {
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
std::string r_string_body(std::string_view text);

// The extension, all five characters, as it appears inside an R literal.
std::string r_extension();

// ES13.5: the 13 columns that render_scientific(out, v, 13, 5) writes, by a
// fast path for the values it can decide; returns the end.
char *render_es13_5(char *out, double v);

}  // namespace vdx
