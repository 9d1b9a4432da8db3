// Numbers of the library's result files as the command reads them back and
// writes them to the standard tables: an exponent of three digits comes
// without its letter in an ES13.5 field, and must keep its value.
#include "match/result_fields.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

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

}  // namespace
