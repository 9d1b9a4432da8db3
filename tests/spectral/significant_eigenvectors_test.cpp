// The smallest eigenpairs of a subset's Laplacian: residuals and
// orthogonality against an independently built Laplacian, the trivial
// eigenvector, when list is rebuilt, the log lines, and the refusal of an
// eigenvector count outside 1..n.
#include "spectral_fixture.h"
#include "engine/steps.h"
#include "test_support.h"

#include <gmock/gmock.h>

#include <algorithm>
#include <cmath>

namespace vdx::spectral_test {
namespace {

using eigenvectors_test = spectral_state;

// Three populations on a line, weights exp(-distance): dense, positive,
// with distinct eigenvalues.
weight_rows three_populations() {
    // Twelve points in three clusters of four; the wide gaps are 0.9 to 3.0 and 4.1 to 7.0. Flag
    // vectors used with this matrix need twelve entries.
    const std::vector<double> x = {0.0, 0.3, 0.5, 0.9, 3.0, 3.2, 3.7, 4.1, 7.0, 7.4, 7.5, 8.2};
    weight_rows w(x.size(), std::vector<double>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i) {
        for (std::size_t j = 0; j < x.size(); ++j) w[i][j] = std::exp(-std::abs(x[i] - x[j]));
    }
    return w;
}

// I - D^(-1/2) W D^(-1/2) of the individuals at 1-based `positions`.
weight_rows laplacian_of(const weight_rows &w, const std::vector<std::int32_t> &positions) {
    // Degrees are summed over the selected individuals only, so someone left out adds nothing to
    // the degree of those who remain. Positions count from 1 and the rows of w from 0, hence the -
    // 1 at each lookup.
    const std::size_t n = positions.size();
    std::vector<double> degree(n, 0.0);
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b) degree[a] += w[positions[a] - 1][positions[b] - 1];
    }
    weight_rows l(n, std::vector<double>(n));
    for (std::size_t a = 0; a < n; ++a) {
        for (std::size_t b = 0; b < n; ++b) {
            l[a][b] = (a == b ? 1.0 : 0.0) - w[positions[a] - 1][positions[b] - 1] / std::sqrt(degree[a] * degree[b]);
        }
    }
    return l;
}

// Takes 0-based indices into column-major storage, one eigenvector per column: with 11 rows, row 2
// of column 3 is element 2 + 3 * 11 = 35. It reads the live state, so it sees the result of the
// latest solve.
double evec_at(std::int64_t row, std::int64_t column) {
    return evec_data()[row + column * extent(state::evec, 0)];
}

TEST_F(eigenvectors_test, EigenpairsSolveTheLaplacianAndAreOrthonormal) {
    const weight_rows w = three_populations();
    load_cohort(w);
    std::vector<std::int32_t> flags(12, 1);
    flags[4] = 0;  // individual 5 is left out: rows of evec follow list
    set_subset_flags(flags);
    const std::int32_t quiet = 0;
    determine_eigenvalues_(&quiet);
    // Copied before the loop, because each call to significant_eigenvectors_ leaves eval with just
    // nev values and the full spectrum would be gone.
    const std::vector<double> all = eval_values();
    const std::vector<std::int32_t> positions = list_values();
    ASSERT_EQ(positions.size(), 11u);
    const weight_rows l = laplacian_of(w, positions);
    const std::int64_t n = 11;

    // The two ends of the accepted range and a count between them. The last pass asks for all 11,
    // and its eval and evec are what the checks after the loop read.
    for (const std::int32_t nev : {1, 4, 11}) {
        SCOPED_TRACE(nev);
        significant_eigenvectors_(&nev, &quiet);
        ASSERT_EQ(extent(state::eval, 0), nev);
        ASSERT_EQ(extent(state::evec, 0), n);
        ASSERT_EQ(extent(state::evec, 1), nev);
        const std::vector<double> ev = eval_values();
        EXPECT_TRUE(std::is_sorted(ev.begin(), ev.end()));
        for (std::int32_t j = 0; j < nev; ++j) {
            EXPECT_NEAR(ev[j], all[j], 1e-12) << "eigenvalue " << j + 1 << " differs from the full spectrum";
            // Largest absolute entry of L v - lambda v, with L built here from w, so an error in
            // the step's own Laplacian would show up too.
            double residual = 0.0;
            for (std::int64_t a = 0; a < n; ++a) {
                double lv = 0.0;
                for (std::int64_t b = 0; b < n; ++b) lv += l[a][b] * evec_at(b, j);
                residual = std::max(residual, std::abs(lv - ev[j] * evec_at(a, j)));
            }
            EXPECT_LT(residual, 1e-12) << "eigenpair " << j + 1;
            // Starting at column 0 and ending at j covers each pair of columns once; k == j checks
            // unit length, the others orthogonality.
            for (std::int32_t k = 0; k <= j; ++k) {
                double dot = 0.0;
                for (std::int64_t a = 0; a < n; ++a) dot += evec_at(a, j) * evec_at(a, k);
                EXPECT_NEAR(dot, j == k ? 1.0 : 0.0, 1e-12) << "columns " << j + 1 << ", " << k + 1;
            }
        }
    }

    // The trivial eigenvector is sqrt(DEG) normalised, up to its sign.
    std::vector<double> root_degree(n, 0.0);
    // The squares of the square roots add up to the sum of the degrees, so dividing by sqrt(norm)
    // gives a vector of length 1. L maps sqrt(DEG) to zero, which is why its eigenvalue is
    // expected to be 0.
    double norm = 0.0;
    for (std::int64_t a = 0; a < n; ++a) {
        for (std::int64_t b = 0; b < n; ++b) root_degree[a] += w[positions[a] - 1][positions[b] - 1];
        root_degree[a] = std::sqrt(root_degree[a]);
        norm += root_degree[a] * root_degree[a];
    }
    // An eigenvector's sign is arbitrary, so row 0 decides it for the whole column. Every expected
    // entry is positive, so row 0 cannot be near zero when the solve is right.
    const double sign = evec_at(0, 0) < 0 ? -1.0 : 1.0;
    for (std::int64_t a = 0; a < n; ++a) {
        EXPECT_NEAR(sign * evec_at(a, 0), root_degree[a] / std::sqrt(norm), 1e-12) << "row " << a + 1;
    }
    EXPECT_NEAR(eval_values()[0], 0.0, 1e-14);
}

TEST_F(eigenvectors_test, SameSelectionAsTheEigenvaluesKeepsTheList) {
    load_cohort(ones_blocks({2, 3}));
    // Leaves out individual 3, so four remain and both blocks have two members.
    set_subset_flags({1, 1, 0, 1, 1});
    const std::int32_t quiet = 0;
    determine_eigenvalues_(&quiet);
    open_run_log("test");  // only this step's lines
    // One eigenvalue per block: two individuals with weights of 1 have degree 2, so each block's
    // Laplacian has eigenvalues 0 and 1. The last log line expected below counts one less than
    // nev, hence 1 for 2.
    const std::int32_t nev = 2;
    const std::int32_t detail = 2;
    significant_eigenvectors_(&nev, &detail);
    EXPECT_THAT(list_values(), testing::ElementsAre(1, 2, 4, 5));
    // Blocks {1, 2} and {4, 5} (the latter cut from {3, 4, 5}): two zero eigenvalues.
    EXPECT_THAT(eval_values(), testing::ElementsAre(testing::DoubleNear(0.0, 1e-14), testing::DoubleNear(0.0, 1e-14)));
    EXPECT_THAT(log_lines(), testing::ElementsAre(" ",
                                                  "DETERMINE THE SIGNIFICANT EIGENVECTORS ",
                                                  "number of individuals included     ::      4 ",
                                                  "sub-matrix of MMp created ",
                                                  " ",
                                                  "create the deg=1/sqrt(DEG) vector ",
                                                  " ",
                                                  "create NORMALIZED LAPLACIAN=(I-deg_i*W(ij)*deg_j) ",
                                                  " ",
                                                  "determine the   1 significant eigenvectors of Normalized Laplacian "));
}

TEST_F(eigenvectors_test, SelectionOfAnotherSizeRebuildsTheList) {
    load_cohort(ones_blocks({2, 3}));
    // Individual 5 becomes the second entry of the rebuilt list, so its id must turn up at index 1
    // of id_list.
    assign_text(individuals()[4].id, id_length, "last one");
    const std::int32_t quiet = 0;
    determine_eigenvalues_(&quiet);  // all five
    // Two individuals against the five already listed: the differing size forces the rebuild,
    // which adds the "list of individuals created" line, making 11 lines instead of 10.
    set_subset_flags({0, 1, 0, 0, 1});
    open_run_log("test");
    const std::int32_t nev = 1;
    const std::int32_t detail = 2;
    significant_eigenvectors_(&nev, &detail);
    EXPECT_THAT(list_values(), testing::ElementsAre(2, 5));
    ASSERT_EQ(extent(state::id_list, 0), 2);
    EXPECT_EQ(std::string(id_list_data()[1].c, id_length), test::padded("last one", id_length));
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[2], "list of individuals created    ::      2 ");
    EXPECT_EQ(lines[3], "number of individuals included     ::      2 ");
    EXPECT_EQ(lines[10], "determine the   0 significant eigenvectors of Normalized Laplacian ");
}

TEST_F(eigenvectors_test, OtherLevelsWriteNoLines) {
    load_cohort(ones_blocks({3}));
    const std::int32_t quiet = 0;
    determine_eigenvalues_(&quiet);
    // Detail level 2, used in the tests above, does write lines; the levels on either side of it
    // must not. The extent check shows that the step still did its work, here with nev equal to n.
    for (const std::int32_t level : {0, 1, 3}) {
        const std::int32_t nev = 3;
        significant_eigenvectors_(&nev, &level);
        EXPECT_EQ(extent(state::evec, 1), 3);
    }
    EXPECT_THAT(log_lines(), testing::IsEmpty());
}

using eigenvectors_failure = spectral_state;

TEST_F(eigenvectors_failure, CountOutsideOneToNEndsTheRun) {
    load_cohort(ones_blocks({3}));
    const std::int32_t quiet = 0;
    determine_eigenvalues_(&quiet);
    // Zero, a negative count and the first value above n = 3. The message must name the count that
    // was asked for.
    for (const std::int32_t nev : {0, -1, 4}) {
        SCOPED_TRACE(nev);
        EXPECT_RUN_ERROR(steps::significant_eigenvectors(&nev, &quiet), 2,
                         "error in significant_eigenvectors: " + std::to_string(nev) +
                        " eigenvectors .* asked of a subset of 3 individuals");
    }
    // With nobody selected no count is valid, so even 1 is refused. The flags change after the
    // eigenvalues were determined, so the 0 in the message shows that the step counts the current
    // selection and not the earlier list of three.
    std::vector<std::int32_t> none(3, 0);
    set_subset_flags(none);
    const std::int32_t nev = 1;
    EXPECT_RUN_ERROR(steps::significant_eigenvectors(&nev, &quiet), 2,
                     "asked of a subset of 0 individuals");
}

}  // namespace
}  // namespace vdx::spectral_test
