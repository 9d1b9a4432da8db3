// The dimension of the problem: the bounds on master_ev with their log
// lines, the selection from in_analysis, the whole log of the step, and the
// end of the run when too few individuals are in the analysis.
#include "spectral_fixture.h"
#include "engine/steps.h"
#include "test_support.h"

#include <gmock/gmock.h>

namespace vdx::spectral_test {
namespace {

using dimensions_test = spectral_state;

// Log lines come back with a trailing blank, so every comparison below appends " " to this string.
const std::string stars(44, '*');

// One row of the bounds table: the block sizes fix what the heuristic finds, and max_sig_ev is the
// cap that the result is then held to.
struct bound_case {
    const char *name;
    std::vector<int> blocks;  // k disconnected blocks: the heuristic finds k
    std::int32_t max_sig_ev;
    std::int32_t expected_master_ev;
    // True where the bounds changed the heuristic's count; an unchanged count must leave no
    // starred block in the log.
    bool bound_logged;
};

TEST_F(dimensions_test, MasterEvIsAtLeastThreeAndAtMostMaxSigEv) {
    // The cap wins over the minimum of three: one block gives 1, which is raised to 3 under a cap
    // of 10 but to 2 under a cap of 2. Five blocks of two give five zero eigenvalues followed by
    // ones, so gap 5 is the last large one and 5 stands.
    const std::vector<bound_case> cases = {
        {"heuristic 1 raised to 3", {6}, 10, 3, true},
        {"heuristic 5 kept", {2, 2, 2, 2, 2}, 10, 5, false},
        {"heuristic 1 raised to max_sig_ev 2", {6}, 2, 2, true},
        {"heuristic 2 kept at max_sig_ev 2", {3, 3}, 2, 2, false},
    };
    for (const bound_case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case needs a log of its own: the second expects no starred line, although the first
        // has just written one.
        open_run_log("test");
        load_cohort(ones_blocks(c.blocks));
        state::max_sig_ev = c.max_sig_ev;
        determine_dimensions_();
        EXPECT_EQ(state::master_ev, c.expected_master_ev);
        // The result arrays must follow the bounded number, not the heuristic's count.
        EXPECT_EQ(extent(state::eval, 0), c.expected_master_ev);
        EXPECT_EQ(extent(state::evec, 1), c.expected_master_ev);

        const std::vector<std::string> lines = log_lines();
        const auto first_star = std::find(lines.begin(), lines.end(), stars + " ");
        if (!c.bound_logged) {
            EXPECT_EQ(first_star, lines.end());
            continue;
        }
        // If no starred line was found the distance is 0, and the assertion ends the test before
        // the iterator is read.
        ASSERT_GE(lines.end() - first_star, 3);
        EXPECT_EQ(first_star[-1], " ");
        // The logged number leaves out the trivial eigenvalue, so a master_ev of 3 is printed as
        // 2, right-aligned in six columns: five blanks and one digit.
        EXPECT_EQ(first_star[1], "NUMBER OF EIGENVALUES USED FOR CALCULATIONS :: " +
                                     std::string(5, ' ') + std::to_string(c.expected_master_ev - 1) + " ");
        EXPECT_EQ(first_star[2], stars + " ");
        EXPECT_EQ(first_star[3], " ") << "the eigenvector step follows";
    }
}

// Four individuals, the third excluded, all weights one: the three in the
// analysis form one block (eigenvalues 0, 1, 1; gaps 1 and 0), so the
// heuristic finds 1 and the bound raises it to 3.
TEST_F(dimensions_test, WholeLogOfTheStep) {
    load_cohort(ones_blocks({4}));
    individuals()[2].in_analysis = 0;
    // A value that is neither 0 nor 1 shows that the step sets every flag itself instead of
    // relying on what was there.
    for (std::int32_t i = 0; i < 4; ++i) individuals()[i].in_subset = 7;
    state::max_sig_ev = 4;
    determine_dimensions_();

    for (std::int32_t i = 0; i < 4; ++i) EXPECT_EQ(individuals()[i].in_subset, i == 2 ? 0 : 1);
    // The list holds one-based positions in the whole cohort, so leaving out index 2 gives 1, 2,
    // 4.
    EXPECT_THAT(list_values(), testing::ElementsAre(1, 2, 4));
    EXPECT_EQ(state::master_ev, 3);
    // The eigenvectors have one row for each individual in the subset, three here, not one for
    // each of the four loaded.
    EXPECT_EQ(extent(state::evec, 0), 3);
    // The critical value uses the three included individuals: 2.7/3 = 0.9, plus 0.0023 from the
    // SNP term, less 0.00016, is 0.90214. Gap 1 exceeds it and gap 2 does not, so the count is 1,
    // logged as 0 without the trivial eigenvalue.
    EXPECT_THAT(log_lines(),
                testing::ElementsAre(" ",
                                     "DETERMINE THE DIMENSION OF THE PROBLEM ",
                                     " ",
                                     "DETERMINE THE EIGENVALUES ",
                                     "number of individuals included    ::      3 ",
                                     "list of individuals created    ::      3 ",
                                     "sub-matrix of MMp created ",
                                     " ",
                                     "create the deg=1/sqrt(DEG) vector ",
                                     " ",
                                     "create NORMALIZED LAPLACIAN = (I-deg_i*W(ij)*deg_j) ",
                                     " ",
                                     "determine eigenvalues of Normalized Laplacian ",
                                     " ",
                                     "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES ",
                                     "USING THE EIGENGAP HEURISTIC ",
                                     "critical value -0.00016 + 2.7/m + 2.3/n_snp ::   0.902140 ",
                                     " ",
                                     "NUMBER OF SIGNIFICANT EIGENVALUES ::      0 ",
                                     " ",
                                     stars + " ",
                                     "NUMBER OF EIGENVALUES USED FOR CALCULATIONS ::      2 ",
                                     stars + " ",
                                     " ",
                                     "DETERMINE THE SIGNIFICANT EIGENVECTORS ",
                                     "number of individuals included     ::      3 ",
                                     "sub-matrix of MMp created ",
                                     " ",
                                     "create the deg=1/sqrt(DEG) vector ",
                                     " ",
                                     "create NORMALIZED LAPLACIAN=(I-deg_i*W(ij)*deg_j) ",
                                     " ",
                                     "determine the   2 significant eigenvectors of Normalized Laplacian "));
    const std::vector<std::string> gaps = test::read_crlf_lines(gap_file_name());
    // Three eigenvalues have two gaps between them.
    ASSERT_EQ(gaps.size(), 2u);
    EXPECT_EQ(gaps[0], "    1    1.0000000000E+00");
}

using dimensions_failure = spectral_state;

// The minimum of three holds even for a subset of two, so the step asks for more eigenvectors than
// there are individuals, and the eigenvector step ends the run.
TEST_F(dimensions_failure, FewerThanThreeIndividualsEndTheRun) {
    load_cohort(ones_blocks({3}));
    individuals()[0].in_analysis = 0;
    EXPECT_RUN_ERROR(steps::determine_dimensions(), 2,
                     "error in significant_eigenvectors: 3 eigenvectors .* asked of a subset of 2 individuals");
}

}  // namespace
}  // namespace vdx::spectral_test
