// The spectral steps with a matrix back end installed (vardelmotrix_backend.h):
// the same log lines, arrays and degree check as on the library's own
// matrix, the back end asked only to compute, and its results kept so that
// the eigenpairs of a subset decomposed before need no second decomposition.
#include "spectral_fixture.h"

#include "engine/spectral/kept_decompositions.h"
#include "engine/spectral/lapack.h"
#include "engine/spectral/laplacian.h"
#include "engine/steps.h"
#include "vardelmotrix_backend.h"

#include <gmock/gmock.h>

#include <cmath>
#include <string>
#include <vector>

// This test program holds the pointer the library declares; nullptr (the
// library's own matrix) in every other test.
vdx::matrix_backend *vdx::installed_matrix_backend = nullptr;

namespace vdx::spectral_test {
namespace {

// A back end holding the weights itself, decomposing a subset's whole
// spectrum by LAPACK and counting what it is asked.
class held_weights final : public matrix_backend {
public:
    explicit held_weights(weight_rows rows) : rows_(std::move(rows)) {}
    void read_matrix(matrix_counts &) override { FAIL() << "not asked here"; }
    void make_weights() override { FAIL() << "not asked here"; }
    std::vector<std::size_t> without_positive_degree(const std::vector<std::int64_t> &subset) override {
        ++degree_checks;
        std::vector<std::size_t> without;
        for (const std::int64_t i : subset) {
            double sum = 0.0;
            for (const std::int64_t j : subset) sum += rows_[i][j];
            if (!(sum > 0.0 && std::isfinite(sum))) without.push_back(static_cast<std::size_t>(i));
        }
        return without;
    }
    void decompose(const std::vector<std::int64_t> &subset, std::int32_t nev, subset_spectrum &out) override {
        asked.push_back(nev);
        const auto m = static_cast<std::int32_t>(subset.size());
        std::vector<double> s(static_cast<std::size_t>(m) * subset.size());
        for (std::size_t a = 0; a < subset.size(); ++a) {
            for (std::size_t b = 0; b < subset.size(); ++b) s[a + b * subset.size()] = rows_[subset[a]][subset[b]];
        }
        std::vector<double> deg(subset.size());
        spectral::degree_factors(s.data(), m, deg.data());
        spectral::make_normalized_laplacian(s.data(), m, deg.data());
        out.values.assign(subset.size(), 0.0);
        out.vectors.assign(s.size(), 0.0);
        out.nev = m;
        static_cast<void>(lapack::smallest_eigenpairs(m, s.data(), m, out.values.data(), out.vectors.data(), "test"));
        out.keep = keep;
    }

    bool keep = true;
    int degree_checks = 0;
    std::vector<std::int32_t> asked;  // nev of each decomposition, -1 for the eigenvalues

private:
    weight_rows rows_;
};

class matrix_backend_test : public spectral_state {
protected:
    void TearDown() override {
        set_matrix_backend(nullptr);
        spectral::release_kept_decompositions();
        spectral_state::TearDown();
    }
    // The eigenvalue step, then the eigenpair step of nev vectors, at level 2:
    // the log lines and eval, evec of the second.
    struct steps_seen {
        std::vector<std::string> log;
        std::vector<double> values;
        std::vector<double> eval;
        std::vector<double> evec;
    };
    steps_seen run_both(std::int32_t nev) {
        const std::int32_t detail = 2;
        steps_seen seen;
        steps::determine_eigenvalues(&detail);
        seen.values = eval_values();
        steps::significant_eigenvectors(&nev, &detail);
        seen.eval = eval_values();
        seen.evec.assign(evec_data(), evec_data() + extent(state::evec, 0) * extent(state::evec, 1));
        seen.log = log_lines();
        open_run_log("test");
        spectral::release_kept_decompositions();
        return seen;
    }
};

// Two blocks joined weakly, so that every eigenvalue is distinct.
weight_rows two_blocks() {
    weight_rows w = ones_blocks({4, 3});
    for (std::size_t i = 0; i < w.size(); ++i) {
        for (std::size_t j = 0; j < w.size(); ++j) {
            if (w[i][j] == 0.0) w[i][j] = 0.01 * static_cast<double>(1 + (i + j) % 3);
            if (i == j) w[i][j] = 1.0 + 0.1 * static_cast<double>(i);
        }
    }
    for (std::size_t i = 0; i < w.size(); ++i) {
        for (std::size_t j = 0; j < i; ++j) w[i][j] = w[j][i];
    }
    return w;
}

TEST_F(matrix_backend_test, SameLogAndResultsAsTheLibrarysOwnMatrix) {
    const weight_rows w = two_blocks();
    load_cohort(w);
    set_subset_flags({1, 1, 0, 1, 1, 1, 1});
    const steps_seen own = run_both(3);

    held_weights backend(w);
    set_matrix_backend(&backend);
    const steps_seen held = run_both(3);

    EXPECT_THAT(own.log, testing::Contains(testing::HasSubstr("create NORMALIZED LAPLACIAN")));
    EXPECT_THAT(own.log, testing::Contains(testing::HasSubstr("significant eigenvectors of Normalized Laplacian")));
    EXPECT_EQ(held.log, own.log);
    ASSERT_EQ(held.values.size(), 6u);
    ASSERT_EQ(held.values.size(), own.values.size());
    for (std::size_t k = 0; k < own.values.size(); ++k) EXPECT_NEAR(held.values[k], own.values[k], 1e-12) << k;
    ASSERT_EQ(held.eval.size(), 3u);
    for (std::size_t k = 0; k < own.eval.size(); ++k) EXPECT_NEAR(held.eval[k], own.eval[k], 1e-12) << k;
    // Each eigenvector up to its sign.
    ASSERT_EQ(held.evec.size(), own.evec.size());
    for (std::size_t c = 0; c < 3; ++c) {
        double dot = 0.0;
        for (std::size_t r = 0; r < 6; ++r) dot += held.evec[r + 6 * c] * own.evec[r + 6 * c];
        EXPECT_NEAR(std::abs(dot), 1.0, 1e-10) << "eigenvector " << c;
    }
    // One decomposition served both steps, and one degree check (the
    // second subset request found the kept result).
    EXPECT_THAT(backend.asked, testing::ElementsAre(-1));
    EXPECT_EQ(backend.degree_checks, 1);
}

TEST_F(matrix_backend_test, AResultNotKeptIsAskedForAgain) {
    const weight_rows w = two_blocks();
    load_cohort(w);
    held_weights backend(w);
    backend.keep = false;
    set_matrix_backend(&backend);
    static_cast<void>(run_both(2));
    EXPECT_THAT(backend.asked, testing::ElementsAre(-1, 2));
    EXPECT_EQ(backend.degree_checks, 2);
}

TEST_F(matrix_backend_test, AnotherSubsetIsDecomposedAnew) {
    const weight_rows w = two_blocks();
    load_cohort(w);
    held_weights backend(w);
    set_matrix_backend(&backend);
    const std::int32_t quiet = 1;
    steps::determine_eigenvalues(&quiet);
    set_subset_flags({1, 1, 1, 1, 0, 0, 0});
    std::int32_t nev = 2;
    steps::significant_eigenvectors(&nev, &quiet);
    EXPECT_THAT(backend.asked, testing::ElementsAre(-1, 2));
    EXPECT_EQ(extent(state::evec, 0), 4);
}

TEST_F(matrix_backend_test, AnIndividualWithoutDegreeEndsTheRunAsOnTheOwnMatrix) {
    weight_rows w = two_blocks();
    for (std::size_t j = 0; j < w.size(); ++j) w[2][j] = w[j][2] = 0.0;
    load_cohort(w);
    const std::int32_t quiet = 1;
    EXPECT_RUN_ERROR(steps::determine_eigenvalues(&quiet), 2, "1 individual has no positive finite weight.*ind03");
    held_weights backend(w);
    set_matrix_backend(&backend);
    EXPECT_RUN_ERROR(steps::determine_eigenvalues(&quiet), 2, "1 individual has no positive finite weight.*ind03");
    EXPECT_TRUE(backend.asked.empty());
}

}  // namespace
}  // namespace vdx::spectral_test
