// The two solver wrappers on a matrix whose spectrum is known: only the
// lower triangle may be read (the upper one holds NaN), eigenvalues come
// ascending, eigenvectors solve the matrix, and an illegal order or count
// ends the run before LAPACK sees it.
#include "engine/spectral/lapack.h"
#include "test_support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>
#include <utility>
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

// A symmetric matrix of order m with both triangles set: dense, or two
// uncoupled blocks, the second with the smaller eigenvalues, so that the
// tridiagonal matrix splits and the eigenpairs must be put in order.
std::vector<double> staged_case_matrix(int m, bool split) {
    std::vector<double> a(static_cast<std::size_t>(m * m));
    const int half = m / 2;
    for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i) {
            const bool coupled = !split || (i < half) == (j < half);
            double v = coupled ? 0.3 * std::cos(0.7 * (i + 1) * (j + 1)) / (1.0 + std::abs(i - j)) : 0.0;
            if (i == j) v += split && i >= half ? 0.2 + 0.01 * i : 1.0 + 0.05 * i;
            a[static_cast<std::size_t>(i + j * m)] = v;
        }
    }
    return a;
}

// Staged solvers against the one-call ones: the same eigenvalues to
// rounding, eigenvectors that solve the matrix, orthonormal, ascending.
TEST(LapackWrappers, StagedFastSolversAgreeWithTheOneCallSolvers) {
    constexpr int m = 48;
    for (const bool split : {false, true}) {
        SCOPED_TRACE(split ? "two uncoupled blocks" : "dense");
        const std::vector<double> matrix = staged_case_matrix(m, split);
        std::vector<double> copy = matrix;
        std::vector<double> exact(m);
        ASSERT_EQ(lapack::all_eigenvalues(m, copy.data(), exact.data(), "test"), 0);

        work_array<double> a(m, m, "test", "A");
        std::copy(matrix.begin(), matrix.end(), a.begin());
        const lapack::tridiagonal_reduction t = lapack::reduce_to_tridiagonal(m, std::move(a), "test");
        std::vector<double> w(m);
        ASSERT_EQ(lapack::all_eigenvalues(t, w.data(), "test"), 0);
        for (int k = 0; k < m; ++k) EXPECT_NEAR(w[k], exact[k], 1e-13) << "eigenvalue " << k + 1;

        for (const int nev : {1, 5, m - 1}) {
            SCOPED_TRACE(nev);
            std::vector<double> wv(m);
            std::vector<double> z(static_cast<std::size_t>(m * nev));
            ASSERT_EQ(lapack::smallest_eigenpairs(t, nev, wv.data(), z.data(), "test"), 0);
            for (int j = 0; j < nev; ++j) {
                EXPECT_NEAR(wv[j], exact[j], 1e-13) << "pair " << j + 1;
                double residual = 0.0;
                for (int i = 0; i < m; ++i) {
                    double av = 0.0;
                    for (int k = 0; k < m; ++k) av += matrix[i + k * m] * z[k + j * m];
                    residual = std::max(residual, std::abs(av - wv[j] * z[i + j * m]));
                }
                EXPECT_LT(residual, 1e-12) << "pair " << j + 1;
                for (int l = 0; l <= j; ++l) {
                    double dot = 0.0;
                    for (int i = 0; i < m; ++i) dot += z[i + j * m] * z[i + l * m];
                    EXPECT_NEAR(dot, l == j ? 1.0 : 0.0, 1e-12) << "pairs " << l + 1 << " and " << j + 1;
                }
            }
        }
    }
}

TEST(LapackWrappersFailure, IllegalArgumentsEndTheRun) {
    std::vector<double> a = lower_second_difference();
    std::vector<double> w(order);
    std::vector<double> z(order * order);
    EXPECT_RUN_ERROR(lapack::all_eigenvalues(0, a.data(), w.data(), "caller"), 2,
                     "error in caller: the eigenvalue solver needs at least one individual, got 0");
    for (const int nev : {0, order + 1}) {
        EXPECT_RUN_ERROR(lapack::smallest_eigenpairs(order, a.data(), nev, w.data(), z.data(), "caller"),
                         2, "error in caller: " + std::to_string(nev) + " eigenvectors");
    }
    work_array<double> reduced(order, order, "test", "A");
    std::copy(a.begin(), a.end(), reduced.begin());
    const lapack::tridiagonal_reduction t = lapack::reduce_to_tridiagonal(order, std::move(reduced), "test");
    // The reduction serves fewer vectors than the order only.
    for (const int nev : {0, order}) {
        EXPECT_RUN_ERROR(lapack::smallest_eigenpairs(t, nev, w.data(), z.data(), "caller"), 2,
                         "error in caller: " + std::to_string(nev) + " eigenvectors were asked of a reduced subset");
    }
}

}  // namespace
}  // namespace vdx
