// The two solver wrappers on a matrix whose spectrum is known: only the
// lower triangle may be read (the upper one holds NaN), eigenvalues come
// ascending, eigenvectors solve the matrix, and an illegal order or count
// ends the run before LAPACK sees it.
#include "spectral/lapack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace vdx {
namespace {

constexpr int order = 5;

// The second-difference matrix (2 on the diagonal, -1 beside it), lower
// triangle only; eigenvalues 2 - 2 cos(k pi / 6), k = 1..5.
std::vector<double> lower_second_difference() {
    std::vector<double> a(order * order, std::numeric_limits<double>::quiet_NaN());
    for (int j = 0; j < order; ++j) {
        for (int i = j; i < order; ++i) a[i + j * order] = i == j ? 2.0 : (i == j + 1 ? -1.0 : 0.0);
    }
    return a;
}

double expected_eigenvalue(int k) { return 2.0 - 2.0 * std::cos(k * std::numbers::pi / 6.0); }

TEST(LapackWrappers, AllEigenvaluesReadOnlyTheLowerTriangle) {
    std::vector<double> a = lower_second_difference();
    std::vector<double> w(order);
    EXPECT_EQ(lapack::all_eigenvalues(order, a.data(), w.data(), "test"), 0);
    for (int k = 1; k <= order; ++k) EXPECT_NEAR(w[k - 1], expected_eigenvalue(k), 1e-14) << k;
}

TEST(LapackWrappers, SmallestEigenpairsSolveTheMatrix) {
    const std::vector<double> lower = lower_second_difference();
    for (const int nev : {1, 2, order}) {
        SCOPED_TRACE(nev);
        std::vector<double> a = lower;
        std::vector<double> w(order);
        std::vector<double> z(order * nev);
        EXPECT_EQ(lapack::smallest_eigenpairs(order, a.data(), nev, w.data(), z.data(), "test"), 0);
        for (int j = 0; j < nev; ++j) {
            EXPECT_NEAR(w[j], expected_eigenvalue(j + 1), 1e-14);
            double norm = 0.0;
            for (int i = 0; i < order; ++i) {
                const double below = i > 0 ? z[i - 1 + j * order] : 0.0;
                const double above = i + 1 < order ? z[i + 1 + j * order] : 0.0;
                const double av = 2.0 * z[i + j * order] - below - above;
                EXPECT_NEAR(av, w[j] * z[i + j * order], 1e-13) << "row " << i + 1 << ", pair " << j + 1;
                norm += z[i + j * order] * z[i + j * order];
            }
            EXPECT_NEAR(norm, 1.0, 1e-13);
        }
    }
}

TEST(LapackWrappersDeathTest, IllegalArgumentsEndTheRun) {
    std::vector<double> a = lower_second_difference();
    std::vector<double> w(order);
    std::vector<double> z(order * order);
    EXPECT_EXIT(lapack::all_eigenvalues(0, a.data(), w.data(), "caller"), testing::ExitedWithCode(2),
                "error in caller: the eigenvalue solver needs at least one individual, got 0");
    for (const int nev : {0, order + 1}) {
        EXPECT_EXIT(lapack::smallest_eigenpairs(order, a.data(), nev, w.data(), z.data(), "caller"),
                    testing::ExitedWithCode(2), "error in caller: " + std::to_string(nev) + " eigenvectors");
    }
}

}  // namespace
}  // namespace vdx
