// The end-of-run summary of `vardelmotrix run` counts cases, controls and
// cluster members from the result files, and `vardelmotrix match` takes
// status and group from the eigenvector file: the identifier is taken by its
// width (it may hold blanks), the codes after it at blanks, so a code that
// fills its field (and is then written after a blank of its own) is read
// right.
#include "match/distance_matrix_file.h"
#include "commands/run_command.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <utility>

namespace {

using vdx::test::scratch_dir;
using vdx::test::write_file;

TEST(RunSummaryCounts, ReadCodesAtBlanksWhateverTheirWidth) {
    struct row {
        const char *what;
        std::int32_t l_id;
        std::string eigenvector_lines, cluster_lines;
        std::int64_t cases, controls;
        std::map<std::int32_t, std::int64_t> clusters;
    };
    // Renderings as the library writes them: the eigenvector file has the
    // identifier and a blank, then I2 codes; the cluster file the identifier,
    // then I3 codes and an I6 cluster.
    const row rows[] = {
        {"codes within their fields", 7,
         "G1-0001  1 2 1 1.00000E+00\r\nG1-0002  2 1 1 1.00000E+00\r\n",
         "G1-0001  1  2  1     1  0.100000\r\nG1-0002  2  1  1     2  0.200000\r\n", 1, 1, {{1, 1}, {2, 1}}},
        {"a group code that fills its field", 7,
         "G1-0001  1 1 10 1.00000E+00\r\nG1-0002  1 2 10 1.00000E+00\r\n",
         "G1-0001  1  1 100     3  0.100000\r\nG1-0002  1  2 100     3  0.100000\r\n", 1, 1, {{3, 2}}},
        {"a sex code that fills its field", 7,
         "G1-0001  10 2 1 1.00000E+00\r\nG1-0002  2 1 1 1.00000E+00\r\n",
         "G1-0001 100  2  1     4  0.100000\r\nG1-0002  2  1  1     4  0.100000\r\n", 1, 1, {{4, 2}}},
        {"an identifier with a blank, a cluster that fills its field", 5,
         "ID 3   1 2 1 1.00000E+00\r\nID2    2 1 10 1.00000E+00\r\n",
         "ID 3   1  2  1 123456  0.100000\r\nID2    2  1  1 1234567  0.100000\r\n", 1, 1,
         {{123456, 1}, {1234567, 1}}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        scratch_dir dir;
        write_file(dir.file("vectors.txt"), r.eigenvector_lines);
        write_file(dir.file("clusters.txt"), r.cluster_lines);
        const vdx::cli::eigenvector_file_counts e = vdx::cli::count_eigenvector_file(dir.file("vectors.txt"), r.l_id);
        EXPECT_EQ(e.cases, r.cases);
        EXPECT_EQ(e.controls, r.controls);
        EXPECT_EQ(e.individuals, r.cases + r.controls);
        EXPECT_EQ(vdx::cli::count_cluster_file(dir.file("clusters.txt"), r.l_id), r.clusters);
    }
}

TEST(MatchIndividuals, ReadStatusAndGroupAtBlanksWhateverTheirWidth) {
    scratch_dir dir;
    write_file(dir.file("vectors.txt"), "G1-0001  10 2 1 1.00000E+00\r\n"
                                        "G 0002  2 1 10 1.00000E+00\r\n"
                                        "G1-0003  1 2 100 1.00000E+00\r\n");
    std::string problem;
    const auto who = vdx::cli::read_eigenvector_individuals(dir.file("vectors.txt"), 7, problem);
    ASSERT_TRUE(who) << problem;
    ASSERT_EQ(who->size(), 3u);
    const std::pair<std::string, std::pair<int, int>> expected[] = {
        {"G1-0001", {2, 1}}, {"G 0002", {1, 10}}, {"G1-0003", {2, 100}}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ((*who)[i].id, expected[i].first);
        EXPECT_EQ((*who)[i].dx, expected[i].second.first) << expected[i].first;
        EXPECT_EQ((*who)[i].group, expected[i].second.second) << expected[i].first;
    }
    write_file(dir.file("short.txt"), "G1-0001  1 2\r\n");
    EXPECT_FALSE(vdx::cli::read_eigenvector_individuals(dir.file("short.txt"), 7, problem));
    EXPECT_NE(problem.find("line 1"), std::string::npos) << problem;
}

}  // namespace
