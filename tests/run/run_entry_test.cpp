// Whole runs through the entry routine, one choice after the other in one
// process: the limits block and the choice block of the log are written on
// both branches, only C and c lead to the clusters, the log is closed and
// every array released at the end, so that the next run allocates again.
#include "base/analysis_state.h"
#include "text/text_output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace vdx {
namespace {

// Two blocks of four individuals, closely related inside a block and barely
// across: a run finds two clusters and at least two dimensions.
std::string two_block_mmp() {
    std::string text = "8\n1000\n";
    const int sex[] = {1, 2, 1, 2, 1, 2, 1, 2};
    const int dx[] = {2, 1, 1, 1, 2, 1, 1, 2};
    for (int i = 0; i < 8; ++i) {
        text += "P0" + std::to_string(i + 1) + " " + std::to_string(sex[i]) + " " + std::to_string(dx[i]) + " " +
                std::to_string(i < 4 ? 1 : 2);
        for (int j = 0; j < 8; ++j) {
            const double v = i == j ? 1.0 : (i < 4) == (j < 4) ? 0.5 + 0.01 * ((i + j) % 3) : 0.02 + 0.001 * ((i * j) % 5);
            text += " " + std::to_string(v);
        }
        text += "\n";
    }
    return text;
}

bool holds_in_order(const std::vector<std::string> &lines, const std::vector<std::string> &block) {
    return std::search(lines.begin(), lines.end(), block.begin(), block.end()) != lines.end();
}

TEST(RunEntry, EachChoiceInTurnInOneProcess) {
    test::reset_state();
    test::scratch_dir dir;
    const test::in_directory here(dir.path());
    test::write_file("e.mmp", two_block_mmp());
    // The extension of two characters leaves three blanks in every file name;
    // -1 for both limits lets the data decide them.
    test::write_file("params.txt", "e1\n'out/'\ne.mmp\nnone.txt\n3\n2\n1\n-1\n-1\n");
    std::filesystem::create_directory("out");
    const std::string param = test::padded("params.txt", 100);

    const std::string asterisks(74, '*');
    const std::string equals(76, '=');
    const std::vector<std::string> limits_block = {
        " ",
        asterisks + " ",
        "maximum number of significant dimensions ::          8 ",
        "maximum SNP number used in calculations  ::       1000 ",
        asterisks + " ",
        " ",
    };
    const std::vector<std::string> choice_block = {
        " ",
        equals + " ",
        "For determinging ANCESTRY CLUSTERS and outliers enter C ",
        "For determinging MATCHES for conditional logit association analysis enter M ",
        equals + " ",
        " ",
    };
    const std::vector<std::string> clustering_start = {" ", "CONTINUING WITH DETERMINING CLUSTERS and outliers "};

    const struct {
        char choice;
        bool clusters;
    } runs[] = {{'C', true}, {'M', false}, {'c', true}, {'m', false}, {' ', false}, {'x', false}};
    for (const auto &run : runs) {
        SCOPED_TRACE(std::string("choice '") + run.choice + "'");
        for (const auto &f : std::filesystem::directory_iterator("out")) std::filesystem::remove(f.path());

        genetic_distance_matching_(param.data(), &run.choice);

        EXPECT_FALSE(run_log_is_open());
        for (const vdx_array *a : {&state::mmp, &state::ind, &state::list, &state::id_list, &state::eval,
                                   &state::evec, &state::dist, &state::min_distance, &state::sd_ev}) {
            EXPECT_FALSE(is_allocated(*a));
        }
        EXPECT_EQ(state::n_ind, 8);
        EXPECT_EQ(state::max_sig_ev, 8);
        EXPECT_EQ(state::n_snp_use, 1000);

        const std::vector<std::string> log = test::read_crlf_lines("out/VDX_log_e1   .txt");
        ASSERT_GE(log.size(), 2u);
        EXPECT_TRUE(holds_in_order(log, limits_block));
        EXPECT_TRUE(holds_in_order(log, choice_block));
        EXPECT_EQ(holds_in_order(log, clustering_start), run.clusters);

        // The clustering branch ends with the minimum-distance step and the
        // entry's blank line; the matching branch with the eigenvector file.
        const std::vector<std::string> tail(log.end() - 2, log.end());
        if (run.clusters) {
            EXPECT_EQ(tail, (std::vector<std::string>{"minimum_distance_e1   .txt ", " "}));
        } else {
            EXPECT_EQ(tail, (std::vector<std::string>{"SIGNIFICANT PART OF THE EIGENVALUE DECOMPOSITION FOR THIS "
                                                      "STEP IS STORED IN :: ",
                                                      "significant_eigenvector_e1   .txt "}));
        }
        EXPECT_EQ(std::filesystem::exists("out/clusters_e1   .txt"), run.clusters);
        EXPECT_EQ(std::filesystem::exists("out/minimum_distance_e1   .txt"), run.clusters);
        EXPECT_EQ(std::filesystem::exists("out/distance_e1   .matrix"), !run.clusters);
        EXPECT_EQ(test::read_crlf_lines("out/significant_eigenvector_e1   .txt").size(), 8u);
        // A run writes no R script; a host asks for one.
        EXPECT_FALSE(std::filesystem::exists("out/full_matching_e1   .R"));
        EXPECT_FALSE(std::filesystem::exists("out/case_control_distance_e1   .R"));
    }
    test::reset_state();
}

}  // namespace
}  // namespace vdx
