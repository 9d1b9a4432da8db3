// The MMp file's text as `mmp` and `simulate` write it, read back by the
// library's free-form reader: every identifier whole, every value the same
// double.
#include "formats/mmp_text.h"

#include "formats/free_form_reader.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace vdx {
namespace {

// Each pass builds the whole file in memory with the writer, saves it, then reads it back
// statement by statement in the order it was written.
TEST(MmpText, WhatIsWrittenReadsBackWhole) {
    // Blank, slash, quotes, star, comma and tab all mean something to list-directed input, so
    // these identifiers would be split or cut short if written bare.
    const std::vector<std::string> ids = {"plain", "with blank", "a/b", "it's", "say \"x\"", "2*3", "c,d;e", "\ttab"};
    const std::size_t n = ids.size();
    std::vector<double> matrix(n * n);
    for (std::size_t k = 0; k < matrix.size(); ++k) matrix[k] = std::sin(static_cast<double>(k) + 0.5) / 3.0;
    matrix[1] = 1e-300;
    matrix[2] = -0.0;
    matrix[3] = std::numeric_limits<double>::denorm_min();
    matrix[4] = 123456789.0;
    // Row by row: with n = 8, value(1, 2) is matrix[10]. The matrix is not symmetric, so swapped
    // indices would show.
    const auto value = [&](std::size_t i, std::size_t j) { return matrix[i * n + j]; };

    for (const int digits : {0, 6}) {
        SCOPED_TRACE(digits);
        std::string text;
        formats::append_mmp_header(text, static_cast<std::int64_t>(n), 5000);
        for (std::size_t i = 0; i < n; ++i)
            formats::append_mmp_record(text, ids[i], 1, 2, static_cast<std::int32_t>(i + 1), i, n, value, digits);
        // rfind from position 0 can match only at the start, which makes this a prefix test.
        EXPECT_EQ(text.rfind("8\r\n5000\r\nplain 1 2 1 ", 0), 0u) << text.substr(0, 40);

        test::scratch_dir dir;
        test::write_file(dir.file("cohort.mmp"), text);
        free_form_reader in(dir.file("cohort.mmp"), "read_mmp_matrix");
        std::int32_t n_ind = 0, n_snp = 0;
        in.next_statement().integer(n_ind).end();
        in.next_statement().integer(n_snp).end();
        EXPECT_EQ(n_ind, 8);
        EXPECT_EQ(n_snp, 5000);
        for (std::size_t i = 0; i < n; ++i) {
            // Filled to its full 35 characters with no terminating null, hence the explicit size
            // and the padded expectation below.
            char id[35];
            std::int32_t sex = 0, dx = 0, group = 0;
            std::vector<double> row(n);
            in.next_statement().text(id, sizeof id).integer(sex).integer(dx).integer(group).reals(row.data(), n).end();
            EXPECT_EQ(std::string(id, sizeof id), test::padded(ids[i], sizeof id));
            EXPECT_EQ(sex, 1);
            EXPECT_EQ(dx, 2);
            EXPECT_EQ(group, static_cast<std::int32_t>(i + 1));
            for (std::size_t j = 0; j < n; ++j) {
                char shown[formats::mmp_value_chars];
                // strtod needs a terminated string, so the characters counted by the returned
                // length are copied into one.
                const std::string written(shown, formats::format_mmp_value(shown, value(i, j), digits));
                // The value itself when shortest, else what its digits say.
                const double expected = digits == 0 ? value(i, j) : std::strtod(written.c_str(), nullptr);
                // Bits are compared because == takes -0.0 and 0.0 as equal and would miss a lost
                // sign in matrix[2].
                EXPECT_EQ(std::bit_cast<std::uint64_t>(row[j]), std::bit_cast<std::uint64_t>(expected))
                    << i << ", " << j;
            }
        }
        in.close();
    }
}

}  // namespace
}  // namespace vdx
