// All eigenvalues of the normalized Laplacian of a subset: graphs whose
// spectra are known, the subset rules (flag value, order, weights to the
// outside), the lower-triangle rule, and the log lines.
#include "spectral_fixture.h"

#include <gmock/gmock.h>

#include <cmath>
#include <numbers>

namespace vdx::spectral_test {
namespace {

using eigenvalues_test = spectral_state;

// Runs determine_eigenvalues_ on small weight matrices and compares what it leaves in the shared
// state with spectra worked out by hand. A test loads a cohort, sets one flag per individual and
// passes the detail level by pointer; the call then selects the individuals flagged 1 and fills
// list, id_list and eval for them. Flags have to be set after the cohort is loaded and before the
// call. Several tests call it again on the same state, to show that results and log follow the
// latest flags and level.
struct known_spectrum {
    const char *name;
    weight_rows weights;
    std::vector<std::int32_t> subset_flags;
    // One value for each selected individual, in increasing order, as the comparison goes index by
    // index.
    std::vector<double> expected;
};

// A 5-cycle with unit edges and diagonal weight 1: degree 3, eigenvalues
// (2 - 2 cos(2 pi k / 5)) / 3.
weight_rows cycle5() {
    weight_rows w(5, std::vector<double>(5, 0.0));
    // The remainder closes the ring: i = 4 ties 4 to 0. Both triangles are set, so each row sums
    // to 1 + 1 + 1 = 3.
    for (int i = 0; i < 5; ++i) {
        w[i][i] = 1.0;
        w[i][(i + 1) % 5] = 1.0;
        w[(i + 1) % 5][i] = 1.0;
    }
    return w;
}

// k and 5 - k have the same cosine, so k = 1 and k = 2 each count twice. The values are 0, about
// 0.4607 and about 1.2060.
double cycle5_eigenvalue(int k) { return (2.0 - 2.0 * std::cos(2.0 * std::numbers::pi * k / 5.0)) / 3.0; }

TEST_F(eigenvalues_test, KnownSpectra) {
    // For n individuals with all weights 1 each degree is n, and I - J/n, J being all ones, has
    // eigenvalue 0 once and 1 n - 1 times; separate blocks add up their spectra. In the asymmetric
    // case the diagonal is 1 - 1/4 = 0.75 and 1 - 1/2 = 0.5, so the trace is 1.25 and the
    // determinant 0.375 - 0.125 = 0.25, which gives 0.25 and 1.
    const std::vector<known_spectrum> cases = {
        {"complete graph", ones_blocks({4}), {1, 1, 1, 1}, {0.0, 1.0, 1.0, 1.0}},
        {"two disconnected blocks", ones_blocks({2, 3}), {1, 1, 1, 1, 1}, {0.0, 0.0, 1.0, 1.0, 1.0}},
        {"single individual", {{0.7}}, {1}, {0.0}},
        {"weighted cycle", cycle5(), {1, 1, 1, 1, 1},
         {cycle5_eigenvalue(0), cycle5_eigenvalue(1), cycle5_eigenvalue(1), cycle5_eigenvalue(2),
          cycle5_eigenvalue(2)}},
        // Individuals 2 and 4 are strongly tied to 1 and 3, and flags 2 and -1
        // do not select: only the all-ones pair {1, 3} is decomposed.
        {"weights to the outside do not count",
         {{1.0, 5.0, 1.0, 5.0}, {5.0, 1.0, 5.0, 5.0}, {1.0, 5.0, 1.0, 5.0}, {5.0, 5.0, 5.0, 1.0}},
         {1, 2, 1, -1},
         {0.0, 1.0}},
        // mmp(2, 1) = 1 below the diagonal, mmp(1, 2) = 3 above it. The degrees
        // are full row sums (4 and 2); the off-diagonal Laplacian entry comes
        // from the lower triangle: -1 * (1/2) * (1/sqrt 2). Eigenvalues 0.25, 1.
        {"asymmetric weights", {{1.0, 3.0}, {1.0, 1.0}}, {1, 1}, {0.25, 1.0}},
    };
    const std::int32_t quiet = 0;
    for (const known_spectrum &c : cases) {
        SCOPED_TRACE(c.name);
        load_cohort(c.weights);
        set_subset_flags(c.subset_flags);
        determine_eigenvalues_(&quiet);
        const std::vector<double> ev = eval_values();
        // Has to stop the case here, since the loop below indexes expected by the size of ev.
        ASSERT_EQ(ev.size(), c.expected.size());
        for (std::size_t i = 0; i < ev.size(); ++i) EXPECT_NEAR(ev[i], c.expected[i], 1e-14) << "eigenvalue " << i + 1;
    }
}

TEST_F(eigenvalues_test, ListHoldsTheSelectedPositionsInIncreasingOrderWithTheirIds) {
    load_cohort(ones_blocks({6}));
    // An id that fills its whole width, so a copy that drops the last character would show. Index
    // 4 is position 5, the third one selected below.
    assign_text(individuals()[4].id, id_length, std::string(35, 'Z'));
    const std::int32_t quiet = 1;

    set_subset_flags({0, 1, 0, 1, 1, 0});
    determine_eigenvalues_(&quiet);
    EXPECT_THAT(list_values(), testing::ElementsAre(2, 4, 5));
    ASSERT_EQ(extent(state::id_list, 0), 3);
    EXPECT_EQ(std::string(id_list_data()[0].c, id_length), test::padded("ind02", id_length));
    EXPECT_EQ(std::string(id_list_data()[2].c, id_length), std::string(35, 'Z'));
    EXPECT_EQ(extent(state::eval, 0), 3);

    // A second call keeps nothing of the first selection.
    set_subset_flags({1, 0, 0, 0, 0, 1});
    // The selection shrinks from three to two, so the arrays must be sized again and not just
    // overwritten.
    determine_eigenvalues_(&quiet);
    EXPECT_THAT(list_values(), testing::ElementsAre(1, 6));
    ASSERT_EQ(extent(state::id_list, 0), 2);
    EXPECT_EQ(std::string(id_list_data()[1].c, id_length), test::padded("ind06", id_length));
    // Two individuals of weight 1 have degree 2, giving the matrix 0.5, -0.5, -0.5, 0.5 with
    // eigenvalues 0 and 1.
    EXPECT_THAT(eval_values(), testing::ElementsAre(testing::DoubleNear(0.0, 1e-15), testing::DoubleNear(1.0, 1e-15)));
}

TEST_F(eigenvalues_test, EmptySubsetLeavesEmptyArraysWithoutCallingTheSolver) {
    load_cohort(ones_blocks({3}));
    set_subset_flags({0, 0, 0});
    const std::int32_t detail = 2;
    determine_eigenvalues_(&detail);
    // Allocated with extent 0 is a different state from not allocated, so both are checked.
    for (const vdx_array *a : {&state::list, &state::id_list, &state::eval}) {
        EXPECT_TRUE(is_allocated(*a));
        EXPECT_EQ(extent(*a, 0), 0);
    }
    const std::vector<std::string> lines = log_lines();
    // As many lines as a subset with members logs at level 2; the counts just read 0.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[2], "number of individuals included    ::      0 ");
    EXPECT_EQ(lines[3], "list of individuals created    ::      0 ");
}

TEST_F(eigenvalues_test, DetailLinesAtLevelTwoOnly) {
    load_cohort(ones_blocks({3, 2}));
    set_subset_flags({1, 1, 0, 1, 1});
    const std::int32_t detail = 2;
    determine_eigenvalues_(&detail);
    EXPECT_THAT(log_lines(), testing::ElementsAre(" ",
                                                  "DETERMINE THE EIGENVALUES ",
                                                  "number of individuals included    ::      4 ",
                                                  "list of individuals created    ::      4 ",
                                                  "sub-matrix of MMp created ",
                                                  " ",
                                                  "create the deg=1/sqrt(DEG) vector ",
                                                  " ",
                                                  "create NORMALIZED LAPLACIAN = (I-deg_i*W(ij)*deg_j) ",
                                                  " ",
                                                  "determine eigenvalues of Normalized Laplacian "));

    // The level must equal 2 and is no threshold: 3 and -2 are as silent as 0. The new log drops
    // the lines of the call before.
    for (const std::int32_t level : {0, 1, 3, -2}) {
        SCOPED_TRACE(level);
        open_run_log("test");
        determine_eigenvalues_(&level);
        EXPECT_THAT(log_lines(), testing::IsEmpty());
        EXPECT_EQ(extent(state::eval, 0), 4);
    }
}

}  // namespace
}  // namespace vdx::spectral_test
