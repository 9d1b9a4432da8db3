// The MMp file's text as the command writes it (`mmp`, `simulate`): the
// number of individuals and of SNPs a line each, then one line per
// individual: identifier, sex, status, group and its row of the matrix,
// apart by one blank, every line ending in CR LF. Each number is written in
// its shortest round-trip form, or to a number of significant digits.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace vdx::formats {

// The room one value of a record takes at the most.
inline constexpr std::size_t mmp_value_chars = 32;

// An identifier (of an MMp record or an exclusion list) as the free-form
// reader reads it back whole: quoted
// (doubling any quotation mark inside) when it holds a separator (blank,
// tab, comma, slash, semicolon), a quotation mark or an asterisk (which
// would otherwise read as a repeat count); otherwise unchanged.
std::string written_identifier(std::string_view id);

// The two header lines.
void append_mmp_header(std::string &text, std::int64_t n_ind, std::int64_t n_snp);

// One value of a row at out (mmp_value_chars of room): `digits` significant
// digits, or the shortest text that reads back as the same double when 0.
std::size_t format_mmp_value(char *out, double v, int digits);

// Record i of n: row_value(i, j) for j = 0..n-1.
template <class RowValue>
void append_mmp_record(std::string &text, std::string_view id, std::int32_t sex, std::int32_t dx,
                       std::int32_t group, std::size_t i, std::size_t n, const RowValue &row_value, int digits = 0);

void append_mmp_codes(std::string &text, std::string_view id, std::int32_t sex, std::int32_t dx, std::int32_t group);

template <class RowValue>
void append_mmp_record(std::string &text, std::string_view id, std::int32_t sex, std::int32_t dx,
                       std::int32_t group, std::size_t i, std::size_t n, const RowValue &row_value, int digits) {
    append_mmp_codes(text, id, sex, dx, group);
    char value[mmp_value_chars];
    for (std::size_t j = 0; j < n; ++j) {
        text += ' ';
        text.append(value, format_mmp_value(value, row_value(i, j), digits));
    }
    text += "\r\n";
}

}  // namespace vdx::formats
