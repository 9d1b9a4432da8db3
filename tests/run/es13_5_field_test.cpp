// The fast ES13.5 of the result files against the exact renderer of the
// field rules: every value must give the same 13 columns, next to the ends
// of its range too.
#include "text/result_text.h"
#include "text/text_field.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace vdx {
namespace {

std::string fast(double v) {
    char out[13];
    char *end = render_es13_5(out, v);
    return std::string(out, static_cast<std::size_t>(end - out));
}

std::string exact(double v) {
    char out[13];
    char *end = render_scientific(out, v, 13, 5);
    return std::string(out, static_cast<std::size_t>(end - out));
}

TEST(Es13_5Field, HardValuesAsTheFieldRulesWriteThem) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct row {
        double v;
        const char *text;
    } rows[] = {
        {0.0009765625, "  9.76562E-04"},  // 2^-10: exact half, to the even digit
        {1234565.0, "  1.23456E+06"},     // exact half, even
        {1234575.0, "  1.23458E+06"},     // exact half, even upwards
        {9999995.0, "  1.00000E+07"},     // exact half carried into the exponent
        {9.999996, "  1.00000E+01"},
        {9.9999949999, "  9.99999E+00"},
        {99999.0, "  9.99990E+04"},
        {1.0, "  1.00000E+00"},
        {1e-5, "  1.00000E-05"},
        {1e5, "  1.00000E+05"},
        {1e-17, "  1.00000E-17"},
        {1e22, "  1.00000E+22"},
        {9.99999e27, "  9.99999E+27"},
        {1.0e-100, "  1.00000-100"},
        {0.0, "  0.00000E+00"},
        {-0.0, " -0.00000E+00"},
        {-2.5, " -2.50000E+00"},
        {nan, "          NaN"},
        {inf, "    +Infinity"},
        {std::numeric_limits<double>::denorm_min(), "  4.94066-324"},
        {std::numeric_limits<double>::max(), "  1.79769+308"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(exact(r.v), r.text) << r.v;
        EXPECT_EQ(fast(r.v), r.text) << r.v;
    }
}

TEST(Es13_5Field, AgreesWithTheExactRendererOnRandomValues) {
    const std::uint64_t seed = 20261222;
    SCOPED_TRACE(testing::Message() << "seed " << seed);
    std::mt19937_64 gen(seed);
    std::uniform_real_distribution<double> decades(-20.0, 30.0);
    std::uniform_int_distribution<std::uint64_t> bits(0, std::numeric_limits<std::uint64_t>::max());
    int mismatches = 0;
    for (int k = 0; k < 2000000 && mismatches < 10; ++k) {
        double v = std::pow(10.0, decades(gen));
        if (k % 4 == 1) {
            // The double nearest to a seven-digit decimal ending in 5: within
            // a rounding error of a field's half-way point.
            const std::uint64_t q = 1000005 + 10 * (bits(gen) % 899999);
            const std::string text = std::to_string(q) + "e" + std::to_string(static_cast<int>(k % 41) - 25);
            v = std::strtod(text.c_str(), nullptr);
        }
        if (k % 4 == 2) {
            const std::uint64_t b = bits(gen) & 0x7fffffffffffffffu;
            std::memcpy(&v, &b, sizeof v);  // any positive double
        }
        if (k % 4 == 3) v = std::ldexp(static_cast<double>(bits(gen) % 100000000), -static_cast<int>(k % 40));
        if (fast(v) != exact(v)) {
            ++mismatches;
            ADD_FAILURE() << std::hexfloat << v << ": " << fast(v) << " vs " << exact(v);
        }
    }
}

// Next to the ends of the fast range log10 rounds to the next decade: the
// decade found must never lead the renderer outside its table of exact
// powers of ten (a sanitized build reports such a read), and the field must
// still be the exact one.
TEST(Es13_5Field, ValuesWhoseLog10RoundsToTheNextDecade) {
    struct row {
        double v;
        const char *text;
    } rows[] = {
        // 9.9999999999999974e27: log10 gives exactly 28; six digits round up.
        {std::nextafter(1e28, 0.0), "  1.00000E+28"},
        {std::nextafter(std::nextafter(1e28, 0.0), 0.0), "  1.00000E+28"},
        {1e28, "  1.00000E+28"},
        // 9.99999999999999e21: log10 rounds to 22, within the table.
        {std::nextafter(1e22, 0.0), "  1.00000E+22"},
        {1e-17, "  1.00000E-17"},
        {std::nextafter(1e-17, 1.0), "  1.00000E-17"},
        {std::nextafter(1e-17, 0.0), "  1.00000E-17"},
    };
    for (const row &r : rows) {
        EXPECT_EQ(fast(r.v), r.text) << std::hexfloat << r.v;
        EXPECT_EQ(exact(r.v), r.text) << std::hexfloat << r.v;
    }
}


// The decade comes from the binary exponent and the nearest double to the
// next power of ten, which may be a hair off the power: the doubles on
// either side of every power of ten of the fast range and its ends, and of
// every power of two there, give the exact field.
TEST(Es13_5Field, ValuesNextToEveryPowerOfTenAndTwo) {
    std::vector<double> starts;
    for (int e = -19; e <= 29; ++e) starts.push_back(std::pow(10.0, e));
    for (int b = -60; b <= 96; ++b) starts.push_back(std::ldexp(1.0, b));
    int mismatches = 0;
    for (const double start : starts) {
        for (const double toward : {0.0, std::numeric_limits<double>::infinity()}) {
            double v = start;
            for (int step = 0; step < 300 && mismatches < 10; ++step, v = std::nextafter(v, toward)) {
                if (fast(v) != exact(v)) {
                    ++mismatches;
                    ADD_FAILURE() << std::hexfloat << v << ": " << fast(v) << " vs " << exact(v);
                }
            }
        }
    }
}

}  // namespace
}  // namespace vdx
