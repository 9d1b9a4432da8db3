// The files as R reads them: the distance matrix through read.table, and the
// generated scripts run by Rscript in the output directory with stand-ins for
// the external full_matched_set.R and case_control_distance.R.
#include "cohort.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace vdx {
namespace {

using test::person;
using test::scratch_dir;

bool have_rscript() { return std::system("command -v Rscript >/dev/null 2>&1") == 0; }

// Runs `script` with Rscript in `dir`; the names in use hold no apostrophe.
void run_r(const scratch_dir &dir, const std::string &script) {
    const std::string command =
        "cd '" + dir.dir() + "' && Rscript --vanilla '" + script + "' >'" + dir.file("r_output.txt") + "' 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << test::read_file(dir.file("r_output.txt"));
}

// Lines of a file that R wrote (LF line ends).
std::vector<std::string> lf_lines(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Three cases and four controls at positions that interleave, one dx 0
// individual and one excluded individual; three eigenvector columns.
void set_small_cohort() {
    test::set_cohort({{"case1", 1, 2},
                      {"ctl_1", 2, 1},
                      {"gone", 1, 1, 1, 0, 0},
                      {"c2", 2, 2},
                      {"ctl_2", 1, 1},
                      {"nodx", 1, 0},
                      {"ctl_3", 2, 1},
                      {"case3", 1, 2},
                      {"ctl_4", 2, 1}});
    test::set_eigenvectors({0.0, 0.01, 0.02}, {{0.3, 0.1, -0.2},
                                               {0.3, -0.4, 0.1},
                                               {0.3, 0.25, 0.3},
                                               {0.3, 0.05, -0.15},
                                               {0.3, -0.3, 0.35},
                                               {0.3, 0.2, 0.2},
                                               {0.3, 0.45, -0.05},
                                               {0.3, -0.1, -0.3}});
}

class RClient : public testing::TestWithParam<const char *> {
protected:
    void SetUp() override {
        ASSERT_TRUE(have_rscript()) << "Rscript is missing (scripts/setup installs it)";
    }
};

TEST_P(RClient, ReadTableTakesTheMatrixAndTheScriptWritesTheMatches) {
    scratch_dir dir;
    test::use_output_dir(dir, GetParam(), 5);
    set_small_cohort();
    open_run_log("test");
    const std::int32_t nev = 3;
    write_matching_files_(&nev);
    write_matching_r_();
    close_run_log();

    // Subset positions of the rows (cases) and columns (controls).
    const std::vector<std::int64_t> cases = {0, 2, 6};
    const std::vector<std::int64_t> controls = {1, 3, 5, 7};
    const std::vector<std::string> case_ids = {"case1", "c2", "case3"};
    const std::vector<std::string> control_ids = {"ctl_1", "ctl_2", "ctl_3", "ctl_4"};
    const double *dist = dist_data();
    const std::int64_t m = extent(state::dist, 0);

    const std::string ext = test::ext_text();
    test::write_file(dir.file("check.R"),
                     "d <- read.table(list.files(pattern = '^distance_.*[.]matrix$'))\n"
                     "writeLines(c(dim(d), rownames(d), colnames(d), sprintf('%.17g', as.vector(as.matrix(d)))), "
                         "'check.txt')\n");
    run_r(dir, "check.R");
    const auto seen = lf_lines(dir.file("check.txt"));
    ASSERT_EQ(seen.size(), 2u + 3 + 4 + 12);
    EXPECT_EQ(seen[0], "3");
    EXPECT_EQ(seen[1], "4");
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 2, seen.begin() + 5), case_ids);
    EXPECT_EQ(std::vector<std::string>(seen.begin() + 5, seen.begin() + 9), control_ids);
    // Column by column; ES13.5 keeps six significant digits.
    for (std::size_t c = 0; c < 4; ++c) {
        for (std::size_t r = 0; r < 3; ++r) {
            const double expected = dist[cases[r] + controls[c] * m];
            const double read = std::stod(seen[9 + c * 3 + r]);
            EXPECT_NEAR(read, expected, 5e-6 * expected) << case_ids[r] << " " << control_ids[c];
        }
    }

    // The stand-in matches every case with its closest control.
    test::write_file(dir.file("full_matched_set.R"),
                     "stopifnot(is.data.frame(data))\n"
                     "matches <- data.frame(closest = colnames(data)[apply(as.matrix(data), 1, which.min)],\n"
                     "                      row.names = rownames(data))\n");
    run_r(dir, "full_matching_" + ext + ".R");
    std::vector<std::string> expected;
    for (std::size_t r = 0; r < 3; ++r) {
        std::size_t best = 0;
        for (std::size_t c = 1; c < 4; ++c) {
            if (dist[cases[r] + controls[c] * m] < dist[cases[r] + controls[best] * m]) best = c;
        }
        expected.push_back(case_ids[r] + " " + control_ids[best]);
    }
    EXPECT_EQ(lf_lines(dir.file("fullmatch_" + ext + ".txt")), expected);
}

TEST_P(RClient, TheCaseControlScriptWritesAnExclusionList) {
    scratch_dir dir;
    test::use_output_dir(dir, GetParam(), 5);
    set_small_cohort();
    const std::int32_t nev = 3, level = 1, store = 2;
    calculate_distance_njw_(&nev, &level, &store);
    open_run_log("test");
    write_minimum_distance_data_();
    write_minimum_distance_r_();
    close_run_log();

    // The stand-in excludes whoever is farther than the median from the
    // closest individual of the other status.
    test::write_file(dir.file("case_control_distance.R"),
                     "stopifnot(ncol(data) == 6, nrow(data) == 8)\n"
                     "exclude <- as.character(data$V1[data$V5 > median(data$V5)])\n");
    const std::string ext = test::ext_text();
    run_r(dir, "case_control_distance_" + ext + ".R");

    std::vector<double> other;
    for (std::int32_t i = 0; i < state::n_ind; ++i) {
        if (individuals()[i].in_subset == 1) other.push_back(min_distance_data()[i]);
    }
    std::vector<double> sorted = other;
    std::sort(sorted.begin(), sorted.end());
    const double median = (sorted[3] + sorted[4]) / 2;
    std::vector<std::string> expected;
    for (std::size_t k = 0; k < other.size(); ++k) {
        if (other[k] > median) {
            expected.emplace_back(trim_trailing_blanks(view(id_list_data()[k].c, 5)));
        }
    }
    ASSERT_EQ(expected.size(), 4u);
    expected.push_back(ext);
    EXPECT_EQ(lf_lines(dir.file("exclude_dist_" + ext + ".txt")), expected);
}

// Identifiers that read.table would turn into other names or values by its
// defaults: syntactic-name rewriting of column names (ps-per200, 1001, a.b),
// number conversion (0012, 1e5), logicals (TRUE) and missing values (NA).
// Through the generated scripts and the example matching script, the matched
// sets and the exclusion list carry each identifier exactly.
TEST(RClientIdentifiers, EveryIdentifierSurvivesTheGeneratedScripts) {
    ASSERT_TRUE(have_rscript()) << "Rscript is missing (scripts/setup installs it)";
    scratch_dir dir;
    test::use_output_dir(dir, "ids", 9);
    const std::vector<std::string> case_ids = {"ps-per200", "0012", "NA", "a.b"};
    const std::vector<std::string> control_ids = {"1001", "1e5", "TRUE", "ps-per201", "F"};
    test::set_cohort({{case_ids[0], 1, 2},
                      {control_ids[0], 2, 1},
                      {case_ids[1], 1, 2},
                      {control_ids[1], 1, 1},
                      {case_ids[2], 2, 2},
                      {control_ids[2], 2, 1},
                      {case_ids[3], 1, 2},
                      {control_ids[3], 2, 1},
                      {control_ids[4], 1, 1}});
    test::set_eigenvectors({0.0, 0.01, 0.02}, {{0.3, 0.1, -0.2},
                                               {0.3, -0.4, 0.1},
                                               {0.3, 0.25, 0.3},
                                               {0.3, 0.05, -0.15},
                                               {0.3, -0.3, 0.35},
                                               {0.3, 0.2, 0.2},
                                               {0.3, 0.45, -0.05},
                                               {0.3, -0.1, -0.3},
                                               {0.3, 0.15, 0.05}});
    open_run_log("test");
    const std::int32_t nev = 3;
    write_matching_files_(&nev);
    write_matching_r_();
    write_minimum_distance_data_();
    write_minimum_distance_r_();
    close_run_log();

    const std::string examples = std::string(VDX_SOURCE_DIR) + "/examples/R/";
    test::write_file(dir.file("full_matched_set.R"), test::read_file(examples + "full_matched_set.R"));
    // Everyone is excluded, so the list shows every identifier as read.
    test::write_file(dir.file("case_control_distance.R"), "exclude <- data$V1\n");
    const std::string ext = test::ext_text();
    run_r(dir, "full_matching_" + ext + ".R");
    run_r(dir, "case_control_distance_" + ext + ".R");

    std::vector<std::string> everyone = case_ids;
    everyone.insert(everyone.end(), control_ids.begin(), control_ids.end());
    std::vector<std::string> matched;
    for (const std::string &line : lf_lines(dir.file("fullmatch_" + ext + ".txt")))
        matched.push_back(line.substr(0, line.find(' ')));
    std::sort(matched.begin(), matched.end());
    std::vector<std::string> sorted = everyone;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(matched, sorted);

    std::vector<std::string> listed;
    for (std::int32_t i = 0; i < state::n_ind; ++i)
        listed.emplace_back(trim_trailing_blanks(view(individuals()[i].id, 9)));
    listed.push_back(ext);
    EXPECT_EQ(lf_lines(dir.file("exclude_dist_" + ext + ".txt")), listed);
}

// An extension with blanks, and one with the two characters that are
// escaped in R literals.
INSTANTIATE_TEST_SUITE_P(Extensions, RClient, testing::Values("ab", "a\"b\\c"));

}  // namespace
}  // namespace vdx
