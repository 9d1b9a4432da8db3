// The fast ES13.5 of the distance matrix file next to the ends of its range,
// where log10 rounds to the next decade: the decade found must never lead
// the renderer outside its table of exact powers of ten (a sanitized build
// reports such a read), and the field must still be the exact one.
#include "matching/matching_text.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vdx {
namespace {

std::string fast(double v) {
    char out[13];
    char *end = matching::render_distance(out, v);
    return std::string(out, static_cast<std::size_t>(end - out));
}

TEST(DistanceFieldRange, ValuesWhoseLog10RoundsToTheNextDecade) {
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
    for (const row &r : rows) EXPECT_EQ(fast(r.v), r.text) << std::hexfloat << r.v;
}

}  // namespace
}  // namespace vdx
