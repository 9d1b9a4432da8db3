// The first four steps of a run on a small cohort: the MMp file, the weight
// matrix and the exclusion list, with every line they log.
#include "input_fixture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace vdx::input_test {
namespace {

using cohort_run = input_run;

// The steps run in the order of an analysis, each on the state left by the one before. The log is
// compared once at the end, so a line that is missing, added or moved in one of the steps shows
// up.
TEST_F(cohort_run, ReadsWeighsAndExcludesWithTheirLog) {
    // The path that write returns serves twice: it goes into the parameters, and for the exclusion
    // list it is also expected in the log.
    const std::string mmp = write("cohort.mmp", test::read_file(test::data_path("input/cohort.mmp")));
    const std::string exclusion =
        write("exclude.txt", test::read_file(test::data_path("input/cohort_exclusion.txt")));
    read_parameter_file(write("params.txt", parameters(mmp, exclusion)));
    read_mmp_matrix_();
    // Checked straight after the read, before the two later steps can have a part in the values.
    EXPECT_EQ(state::max_sig_ev, 5);
    EXPECT_EQ(state::n_snp_use, 5000);
    transform_mmp_matrix_();
    exclude_individuals_();

    // The same header is expected before and after the exclusion. Group 2 has a column although it
    // has no members, because group 3 exists.
    const std::string group_header = "                      group ::             1     2     3";
    // Skips the lines that echo the parameters. EPS5, with sex 9, dx 0 and group 0, counts among
    // the 5 individuals but in none of the tables, so males and females add up to 4. The 4
    // excluded in the middle counts entries of the list, NOBODY included, while the 2 after it
    // counts individuals actually taken out, BETA 0 and GAMMA3.
    EXPECT_EQ(log_lines(parameter_echo_lines),
              logged({
                  "",
                  "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION",
                  "number of individuals                        ::          5",
                  "number of SNPs on which this matrix is based ::       5000",
                  "",
                  "COMPLETE Correlation (MMp) matrix read",
                  "number of    males     ::      2",
                  "number of  females     ::      2",
                  "number of    cases     ::      2",
                  "number of controls     ::      2",
                  "number in group ::   1 ::      2",
                  "number in group ::   2 ::      0",
                  "number in group ::   3 ::      2",
                  "",
                  group_header,
                  "number of    male cases     ::      1      1     0     0",
                  "number of  female cases     ::      1      0     0     1",
                  "number of    male controls  ::      1      1     0     0",
                  "number of  female controls  ::      1      0     0     1",
                  "",
                  "CONSTRUCT WEIGHT MATRIX FROM MMp",
                  "TRANSFORMATION COMPLETED",
                  "",
                  "",
                  "CHECK IF ANY INDIVIDUALS NEED TO BE EXCLUDED FROM THE ANALYSIS",
                  "these need to be listed in the file ::",
                  "     " + exclusion,
                  "Individual in exclusion list not found in MMp :: NOBODY",
                  "Number of individuals excluded ::      4",
                  "",
                  "Number of individuals in the analysis      ::      3",
                  "Number of individuals excluded             ::      2",
                  "",
                  "COUNTS AFTER EXCLUSION OF INDIVIDUALS",
                  "number of    males     ::      1",
                  "number of  females     ::      1",
                  "number of    cases     ::      1",
                  "number of controls     ::      1",
                  "",
                  "number in group ::   1 ::      1",
                  "number in group ::   2 ::      0",
                  "number in group ::   3 ::      1",
                  "",
                  group_header,
                  "number of    male cases     ::      1      1     0     0",
                  "number of  female cases     ::      0      0     0     0",
                  "number of    male controls  ::      0      0     0     0",
                  "number of  female controls  ::      1      0     0     1",
              }));

    struct expected_individual {
        const char *id;
        std::int32_t sex, dx, group, in_analysis, cluster;
    };
    // Those taken out have in_analysis 0 and cluster -1, those who stay 1 and 0. EPS5 stays in the
    // analysis in spite of its unknown codes, which makes the 3 in the log: ALPHA-, DELTA4 and
    // EPS5.
    const expected_individual people[] = {
        {"ALPHA-", 1, 2, 1, 1, 0}, {"BETA 0", 2, 2, 3, 0, -1}, {"GAMMA3", 1, 1, 1, 0, -1},
        {"DELTA4", 2, 1, 3, 1, 0}, {"EPS5", 9, 0, 0, 1, 0},
    };
    // Ends the test if the count is off, since the loop below reads five individuals.
    ASSERT_EQ(state::n_ind, 5);
    for (std::size_t i = 0; i < 5; ++i) {
        const individual &p = individuals()[i];
        // Built with an explicit length, so the whole stored field is compared, padding included,
        // and it need not end in a null character.
        EXPECT_EQ(std::string(p.id, id_length), test::padded(people[i].id, id_length)) << i;
        EXPECT_EQ(p.sex, people[i].sex) << i;
        EXPECT_EQ(p.dx, people[i].dx) << i;
        EXPECT_EQ(p.group, people[i].group) << i;
        EXPECT_EQ(p.in_analysis, people[i].in_analysis) << i;
        EXPECT_EQ(p.cluster, people[i].cluster) << i;
    }

    // The weights come from the lower triangle as the file holds it: row i,
    // value j for j <= i; NaN and 2e-17 give 0.
    const double lower[5][5] = {
        {1.0},
        {0.5, 1.0},
        {std::sqrt(0.5), std::sqrt(0.5), 1.0},
        {0.0, std::sqrt(0.1), std::sqrt(0.15), 1.0},
        {std::sqrt(0.3), 0.0, 0.0, std::sqrt(0.4), 1.0},
    };
    // Read after the exclusion: the matrix is still 5 by 5 and keeps the rows and columns of the
    // two who were taken out.
    const double *w = mmp_data();
    for (std::size_t i = 0; i < 5; ++i) {
        // Stops at the diagonal, as the entries of lower beyond it are only the zeros that fill up
        // each short row.
        for (std::size_t j = 0; j <= i; ++j) {
            // Each weight is checked at its own place and at its mirror image: for i = 2 and j =
            // 0, elements 2 and 10 must both be sqrt(0.5). This shows that the upper half is a
            // copy of the lower. The comparison is exact, so the weights must be the same doubles
            // that std::sqrt gives.
            EXPECT_EQ(w[i + j * 5], lower[i][j]) << i << "," << j;
            EXPECT_EQ(w[j + i * 5], lower[i][j]) << j << "," << i;
        }
    }
}

}  // namespace
}  // namespace vdx::input_test
