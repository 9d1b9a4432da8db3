// The weight matrix: square roots of the lower triangle, mirrored; zero for
// correlations at or below the threshold, negative or not a number.
#include "input_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace vdx::input_test {
namespace {

class weight_matrix : public input_run {
protected:
    void SetUp() override {
        input_run::SetUp();
        const std::string d = dir.dir();
        vdx::test::set_output_dir(d, "run01");
        open_run_log("test");
    }
};

TEST_F(weight_matrix, LowerTriangleDecidesBothHalves) {
    constexpr double nan = std::numeric_limits<double>::quiet_NaN();
    const double above = std::nextafter(1e-16, 1.0);
    struct row {
        double lower, upper;  // elements (i, j) and (j, i) as read, i > j
        double weight;
    };
    // One off-diagonal pair per row of the table; the diagonal holds 1.
    const row rows[] = {
        {0.25, 0.81, 0.5},       {1e-16, 0.5, 0.0},     {above, 0.0, std::sqrt(above)},
        {-0.3, 0.3, 0.0},        {nan, 0.4, 0.0},       {-0.0, 1.0, 0.0},
        {0.5, nan, std::sqrt(0.5)}, {2.0, -1.0, std::sqrt(2.0)},
    };
    // Pairs (k + 1, 0): the lower element in column 0, the upper in row 0.
    const std::int32_t n = static_cast<std::int32_t>(std::size(rows)) + 1;
    state::n_ind = n;
    allocate_array(state::mmp, n, n, sizeof(double), "test", "mmp");
    double *a = mmp_data();
    const auto at = [&](std::int32_t i, std::int32_t j) -> double & { return a[i + j * n]; };
    for (std::int32_t i = 0; i < n; ++i) {
        for (std::int32_t j = 0; j < n; ++j) at(i, j) = i == j ? 1.0 : 0.7;  // 0.7: between other pairs
    }
    for (std::int32_t k = 0; k + 1 < n; ++k) {
        at(k + 1, 0) = rows[k].lower;
        at(0, k + 1) = rows[k].upper;
    }
    at(2, 2) = 1e-17;
    at(3, 3) = 0.0625;

    transform_mmp_matrix_();

    for (std::int32_t k = 0; k + 1 < n; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(at(k + 1, 0), rows[k].weight);
        EXPECT_EQ(at(0, k + 1), rows[k].weight);
    }
    for (std::int32_t i = 1; i < n; ++i) {
        for (std::int32_t j = 1; j < n; ++j) {
            const double want = i != j ? std::sqrt(0.7) : i == 2 ? 0.0 : i == 3 ? 0.25 : 1.0;
            EXPECT_EQ(at(i, j), want) << i << "," << j;
        }
    }
    EXPECT_EQ(at(0, 0), 1.0);
    EXPECT_EQ(log_lines(), logged({"", "CONSTRUCT WEIGHT MATRIX FROM MMp", "TRANSFORMATION COMPLETED", ""}));
}

// Larger than one tile of the in-place loop, with a partial last tile: every
// element of both halves comes from its lower-triangle element.
TEST_F(weight_matrix, EveryTileOfALargeMatrixMirrorsTheLowerTriangle) {
    constexpr std::int32_t n = 150;
    state::n_ind = n;
    allocate_array(state::mmp, n, n, sizeof(double), "test", "mmp");
    double *a = mmp_data();
    const auto correlation = [](std::int32_t i, std::int32_t j) {
        return i >= j ? static_cast<double>((i * 7 + j * 3) % 11) - 3.0 : -5.0;
    };
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t i = 0; i < n; ++i) a[i + j * n] = correlation(i, j);
    }
    transform_mmp_matrix_();
    for (std::int32_t j = 0; j < n; ++j) {
        for (std::int32_t i = 0; i < n; ++i) {
            const double x = correlation(std::max(i, j), std::min(i, j));
            ASSERT_EQ(a[i + j * n], x > 0 ? std::sqrt(x) : 0.0) << i << "," << j;
        }
    }
}

TEST_F(weight_matrix, NobodyLogsOnlyTheFourLines) {
    transform_mmp_matrix_();
    EXPECT_EQ(log_lines(), logged({"", "CONSTRUCT WEIGHT MATRIX FROM MMp", "TRANSFORMATION COMPLETED", ""}));
}

}  // namespace
}  // namespace vdx::input_test
