// Field rendering: each field kind, character for character, on the worked
// examples and the hard cases of its rules (signs of values that round to
// zero, halfway cases, carries, exponents of three digits, widths too
// narrow, infinities and not-a-number).
#include "text/text_field.h"

#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <random>
#include <limits>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// Renders into a buffer bordered by guard characters, so that a renderer
// that writes more or fewer columns than its field is caught.
template <class Render>
std::string rendered(std::size_t expected_width, Render render) {
    char buf[600];
    std::fill(std::begin(buf), std::end(buf), '#');
    char *end = render(buf + 8);
    EXPECT_EQ(static_cast<std::size_t>(end - (buf + 8)), expected_width);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(buf[k], '#') << "wrote before the field";
    EXPECT_EQ(*end, '#') << "wrote past the field";
    return std::string(buf + 8, end);
}

std::string I(std::int32_t v, int w) {
    return rendered(static_cast<std::size_t>(w), [&](char *o) { return vdx::render_integer(o, v, w); });
}
std::string F(double v, int w, int d) {
    return rendered(static_cast<std::size_t>(w), [&](char *o) { return vdx::render_fixed(o, v, w, d); });
}
std::string ES(double v, int w, int d) {
    return rendered(static_cast<std::size_t>(w), [&](char *o) { return vdx::render_scientific(o, v, w, d); });
}

struct int_row {
    std::int32_t value;
    int width;
    const char *expected;
};

TEST(TextField, Integer) {
    const int_row rows[] = {
        {42, 6, "    42"},
        {-1, 2, "-1"},
        {100, 2, "**"},
        {-100, 3, "***"},
        {123456, 5, "*****"},
        {0, 3, "  0"},
        {0, 1, "0"},
        {-5, 1, "*"},
        {99999, 5, "99999"},
        {-9999, 5, "-9999"},
        {2147483647, 10, "2147483647"},
        {-2147483647 - 1, 11, "-2147483648"},
        {-2147483647 - 1, 10, "**********"},
        {7, 10, "         7"},
    };
    for (const int_row &r : rows) EXPECT_EQ(I(r.value, r.width), r.expected) << r.value << " in I" << r.width;
}

struct real_row {
    double value;
    int width;
    int digits;
    const char *expected;
};

TEST(TextField, Fixed) {
    const real_row rows[] = {
        {3.14159265, 10, 4, "    3.1416"},
        {0.5, 10, 4, "    0.5000"},
        {-0.00004, 10, 4, "   -0.0000"},
        {-0.0, 10, 4, "   -0.0000"},
        {0.0, 10, 4, "    0.0000"},
        {99999.99999, 10, 4, "**********"},
        {9.99996, 10, 4, "   10.0000"},
        {0.99996, 10, 4, "    1.0000"},
        {-0.99996, 10, 4, "   -1.0000"},
        {9999.99996, 10, 4, "10000.0000"},
        {0.03125, 10, 4, "    0.0313"},   // exact halfway: away from zero
        {-0.03125, 10, 4, "   -0.0313"},
        {2.5, 10, 0, "        3."},
        {0.00005, 10, 4, "    0.0001"},    // the double lies just above the halfway point
        {0.00015, 10, 4, "    0.0001"},    // and this one just below
        {12345.6789, 10, 4, "12345.6789"},
        {-1234.5678, 10, 4, "-1234.5678"},
        {-12345.678, 10, 4, "**********"},
        {1e-300, 10, 4, "    0.0000"},
        {5e-324, 10, 4, "    0.0000"},
        {-5e-324, 10, 4, "   -0.0000"},
        {1e300, 10, 4, "**********"},
        {1e22, 10, 4, "**********"},
        {0.123456789, 10, 6, "  0.123457"},
        {-12.5, 10, 6, "-12.500000"},
        {-123.4, 10, 6, "**********"},
        {0.0000005, 10, 6, "  0.000000"},  // 5e-7 is stored a hair below 0.0000005
        {-0.5, 8, 6, "-.500000"},
        {0.5, 8, 6, "0.500000"},
        {0.5, 7, 6, ".500000"},
        {0.0, 7, 6, ".000000"},
        {-0.0, 8, 6, "-.000000"},
        {1.0, 7, 6, "*******"},
        {123.0, 5, 1, "123.0"},
        {nan, 10, 4, "       NaN"},
        {inf, 10, 4, " +Infinity"},
        {-inf, 10, 4, " -Infinity"},
        {inf, 9, 2, "+Infinity"},
        {inf, 8, 2, "    +Inf"},
        {-inf, 4, 1, "-Inf"},
        {inf, 4, 1, "+Inf"},
    };
    for (const real_row &r : rows)
        EXPECT_EQ(F(r.value, r.width, r.digits), r.expected)
            << r.value << " in F" << r.width << "." << r.digits;
}

TEST(TextField, Scientific) {
    const real_row rows[] = {
        {0.0009765625, 13, 5, "  9.76562E-04"},  // exact halfway: to even
        {1.234375, 13, 5, "  1.23438E+00"},      // exact halfway: to even, upwards
        {-1.234375, 13, 5, " -1.23438E+00"},
        {9.999996, 13, 5, "  1.00000E+01"},
        {1e-100, 13, 5, "  1.00000-100"},
        {-1e-100, 13, 5, " -1.00000-100"},
        {1e100, 13, 5, "  1.00000+100"},
        {1e99, 13, 5, "  1.00000E+99"},
        {1e-99, 13, 5, "  1.00000E-99"},
        {-0.0, 13, 5, " -0.00000E+00"},
        {0.0, 13, 5, "  0.00000E+00"},
        {0.0000123456789, 13, 5, "  1.23457E-05"},
        {-2.5, 13, 5, " -2.50000E+00"},
        {1.0, 13, 5, "  1.00000E+00"},
        {5e-324, 13, 5, "  4.94066-324"},
        {1.7976931348623157e308, 13, 5, "  1.79769+308"},
        {0.0009765625, 20, 10, "    9.7656250000E-04"},
        {-1.0 / 3.0, 20, 10, "   -3.3333333333E-01"},
        {123456.0, 20, 10, "    1.2345600000E+05"},
        {1.5, 6, 0, "2.E+00"},
        {2.5, 6, 0, "2.E+00"},
        {2.5, 5, 0, "*****"},
        {-2.5, 6, 0, "******"},
        {nan, 13, 5, "          NaN"},
        {inf, 13, 5, "    +Infinity"},
        {-inf, 13, 5, "    -Infinity"},
        {-inf, 20, 10, "           -Infinity"},
    };
    for (const real_row &r : rows)
        EXPECT_EQ(ES(r.value, r.width, r.digits), r.expected)
            << r.value << " in ES" << r.width << "." << r.digits;
}

TEST(TextField, Texts) {
    EXPECT_EQ(rendered(3, [](char *o) { return vdx::render_text(o, "abc"); }), "abc");
    EXPECT_EQ(rendered(0, [](char *o) { return vdx::render_text(o, ""); }), "");
    EXPECT_EQ(rendered(5, [](char *o) { return vdx::render_text(o, "a b  "); }), "a b  ");
    EXPECT_EQ(rendered(5, [](char *o) { return vdx::render_text_width(o, "abc", 5); }), "  abc");
    EXPECT_EQ(rendered(2, [](char *o) { return vdx::render_text_width(o, "abc", 2); }), "ab");
    EXPECT_EQ(rendered(3, [](char *o) { return vdx::render_text_width(o, "abc", 3); }), "abc");
}

// ESw.d must be the value correctly rounded to d+1 digits, ties to even:
// exactly what std::to_chars gives with that precision. Random bit patterns
// cover every magnitude; decimal halfway points (read to their nearest
// double), exact binary ties and values near unity probe the rounding
// decisions.
std::string scientific_reference(double v, int w, int d) {
    char buf[64];
    const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, d);
    const std::string t(buf, r.ptr);
    const std::size_t e = t.find('e');
    std::string s = t.substr(0, e);
    if (d == 0) s += '.';
    const int x = std::stoi(t.substr(e + 1));
    char exp[16];
    if (x >= -99 && x <= 99) std::snprintf(exp, sizeof exp, "E%c%02d", x < 0 ? '-' : '+', x < 0 ? -x : x);
    else std::snprintf(exp, sizeof exp, "%c%03d", x < 0 ? '-' : '+', x < 0 ? -x : x);
    s += exp;
    if (static_cast<int>(s.size()) > w) return std::string(static_cast<std::size_t>(w), '*');
    return std::string(static_cast<std::size_t>(w) - s.size(), ' ') + s;
}

TEST(TextField, ScientificAgreesWithCorrectRounding) {
    std::mt19937_64 rng(97531);
    std::vector<double> values;
    for (int k = 0; k < 1000000; ++k) {
        const double v = std::bit_cast<double>(rng());
        if (std::isfinite(v)) values.push_back(v);
    }
    // The double nearest to q + 1/2 units of the last of `digits` (6 or 11)
    // digits of a random q, at a random decimal exponent from `lowest` on.
    const auto halfway = [&rng](int digits, int lowest, int exponents) {
        char text[64];
        const std::uint64_t q = rng() % 90000000000ULL + 10000000000ULL;
        const unsigned long long lead = digits == 6 ? q / 100000 : q;
        const int e = static_cast<int>(rng() % static_cast<std::uint64_t>(exponents)) + lowest;
        std::snprintf(text, sizeof text, "%llu5e%d", lead, e);
        double v = 0;
        std::from_chars(text, text + std::strlen(text), v);
        return v;
    };
    for (int k = 0; k < 300000; ++k) {
        const double v = halfway(k % 2 ? 6 : 11, -300, 600);
        if (std::isfinite(v) && v != 0) values.push_back(k % 3 ? v : -v);
        // Exact binary ties: small odd multiples of a power of two.
        values.push_back(std::ldexp(static_cast<double>(rng() % 4096 * 2 + 1), static_cast<int>(rng() % 60) - 40));
    }
    // Near unity, where the fast road scales by exact powers of ten:
    // halfway points and plain values of the size of distances and
    // loadings, at every exponent within 10^22 of the digits.
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < 200000; ++k) {
        const double v = halfway(k % 3 == 0 ? 11 : 6, -33, 56);
        values.push_back(k % 2 ? v : -v);
        values.push_back(std::ldexp(unit(rng), static_cast<int>(rng() % 80) - 40));
    }
    int failures = 0;
    for (double v : values) {
        for (const auto &[w, d] : {std::pair{13, 5}, std::pair{20, 10}, std::pair{9, 2}}) {
            const std::string want = scientific_reference(v, w, d);
            if (ES(v, w, d) != want && ++failures <= 10)
                ADD_FAILURE() << std::bit_cast<std::uint64_t>(v) << " in ES" << w << "." << d << ": got "
                              << ES(v, w, d) << " want " << want;
        }
    }
    EXPECT_EQ(failures, 0);
}

}  // namespace
