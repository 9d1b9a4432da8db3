// Numbers of the library's result files as the command reads them back and
// writes them to the standard tables: an exponent of three digits comes
// without its letter in an ES13.5 field, and must keep its value.
#include "match/distance_matrix_file.h"
#include "match/result_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>

namespace {

TEST(ResultNumbers, ReadEveryRenderingOfAnEField) {
    struct row {
        const char *rendering, *standard;
        double value;
    };
    const row rows[] = {
        {"1.23456E+00", "1.23456E+00", 1.23456},
        {"-4.50000E-03", "-4.50000E-03", -4.5e-3},
        {"9.99990E+04", "9.99990E+04", 99999.0},
        {"1.23456+100", "1.23456E+100", 1.23456e100},
        {"1.00000-100", "1.00000E-100", 1e-100},
        {"-2.50000-123", "-2.50000E-123", -2.5e-123},
        {"-7.00000+300", "-7.00000E+300", -7e300},
        {"0.500000", "0.500000", 0.5},
        {"+Infinity", "+Infinity", HUGE_VAL},
        {"-Infinity", "-Infinity", -HUGE_VAL},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.rendering);
        EXPECT_EQ(vdx::cli::standard_number(r.rendering), r.standard);
        EXPECT_EQ(vdx::cli::result_number(r.rendering), r.value);
    }
    EXPECT_EQ(vdx::cli::standard_number("NaN"), "NaN");
    EXPECT_TRUE(std::isnan(vdx::cli::result_number("NaN")));
}

// Texts the library never writes in a number's place are no numbers to
// the reader the command and both packages share (formats/es13_field.h):
// a number split by a blank or followed by one, strtod's hexadecimal form,
// an exponent letter strtod does not read, a NUL, asterisks. In a distance
// matrix's 13-character field such a text is refused, not read as the
// number its pieces would make.
TEST(ResultNumbers, TextsTheLibraryNeverWritesAreNoNumbers) {
    using namespace std::string_literals;
    for (const std::string &text : {"1.5 0"s, "1.5 "s, "0x1p3"s, "1.0D+00"s, "1.5\0"s, "*****"s, ""s, "   "s}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(vdx::cli::result_number(text), 0.0);
    }
    for (const std::string &field : {"  1.0 000E+00"s, "1.50000E+00  "s, "        0x1p3"s, "  1.00000E+0\0"s,
                                    "  1.00000D+00"s, "*************"s, "             "s}) {
        SCOPED_TRACE(field);
        ASSERT_EQ(field.size(), 13u);
        EXPECT_TRUE(std::isnan(vdx::cli::field_value(field)));
    }
    // Off the fast path but written so: a letterless exponent, a field of
    // fewer digits, a mantissa beyond the exact powers of ten.
    const std::pair<const char *, float> read[] = {
        {"  1.00000-100", 0.0f}, {"          1.5", 1.5f}, {"  1.00000E-30", 1e-30f}, {"          NaN", NAN}};
    for (const auto &[field, value] : read) {
        SCOPED_TRACE(field);
        const float v = vdx::cli::field_value(field);
        EXPECT_TRUE(std::isnan(value) ? std::isnan(v) : v == value);
    }
}

}  // namespace
