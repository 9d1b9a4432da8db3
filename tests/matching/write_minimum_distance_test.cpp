// The minimum-distance file (one 38-column line for l_id 5) and the
// case_control_distance script.
#include "cohort.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vdx {
namespace {

using test::scratch_dir;

// Fills min_distance column by column: with n pairs, the first members take places 0 to n - 1 and
// the second ones n to 2n - 1, so for four pairs the second value of pair 0 is at place 4. There
// must be one pair for each person of the cohort, excluded ones too, in cohort order.
void set_min_distance(const std::vector<std::pair<double, double>> &values) {
    const auto n = static_cast<std::int64_t>(values.size());
    reallocate_array(state::min_distance, n, 2, sizeof(double), "test", "min_distance");
    for (std::int64_t i = 0; i < n; ++i) {
        min_distance_data()[i] = values[i].first;
        min_distance_data()[i + n] = values[i].second;
    }
}

TEST(WriteMinimumDistanceData, OneLinePerIndividualOfTheSubset) {
    scratch_dir dir;
    test::use_output_dir(dir, "ab", 5);
    // The codes try each spacing case: 100 is wider than its two columns and gets a blank, -5
    // fills them but already follows the identifier's blank and gets none. ID003X is cut to the
    // five characters of l_id.
    test::set_cohort({{"ID001", 1, 2, 3},
                      {"GONE1", 1, 1, 1, 0, 0},
                      {"ID2", 2, 1, 100},
                      {"ID003X", -5, 0, -10}});
    // The pair of 0.5 belongs to the excluded GONE1 and must not show up in the file; unlike the
    // eigenvectors, these rows are not packed down to the subset.
    set_min_distance({{0.0345678, 0.0123456}, {0.5, 0.5}, {99999.0, 1.5}, {0.0, 99999.0}});
    open_run_log("test");
    write_minimum_distance_data_();
    close_run_log();

    EXPECT_EQ(test::read_file(dir.file("minimum_distance_ab   .txt")),
              "ID001  1 2 3  3.45678E-02  1.23456E-02\r\n"
              // A code that fills its field, or is too wide for it, keeps a
              // blank before it unless one is there already.
              "ID2    2 1 100  9.99990E+04  1.50000E+00\r\n"
              "ID003 -5 0 -10  0.00000E+00  9.99990E+04\r\n");
    EXPECT_EQ(test::log_lines(dir), (std::vector<std::string>{" ", "MINIMUM DISTANCES ARE STORED IN :: ",
                                                               "minimum_distance_ab   .txt "}));
}

TEST(WriteMinimumDistanceData, DistancesOfASubsetWithOneCase) {
    scratch_dir dir;
    test::use_output_dir(dir, "one01", 2);
    test::set_cohort({{"K1", 1, 1}, {"A1", 1, 2}, {"K2", 2, 1}});
    // The points are unit vectors, so scaling leaves them alone: A1 is sqrt(2) from both controls,
    // and K1 and K2 are 2 apart. The first distance in a line is to the nearest person of the
    // other group, the second to the nearest of the same group. A1 is the only case, so its second
    // distance stays at 99999.
    test::set_eigenvectors({0.0, 0.3}, {{1.0, 0.0}, {0.0, 1.0}, {-1.0, 0.0}});
    const std::int32_t nev = 2, level = 1, store = 2;
    // Has to run before the writer: here min_distance comes from this step and not from
    // set_min_distance.
    calculate_distance_njw_(&nev, &level, &store);
    open_run_log("test");
    write_minimum_distance_data_();
    close_run_log();
    EXPECT_EQ(test::read_crlf_lines(dir.file("minimum_distance_one01.txt")),
              (std::vector<std::string>{"K1  1 1 1  1.41421E+00  2.00000E+00", "A1  1 2 1  1.41421E+00  9.99990E+04",
                                        "K2  2 1 1  1.41421E+00  2.00000E+00"}));
}

// An identifier holds 35 characters: a larger l_id writes all of them and
// the blank, and nothing of the next record.
TEST(WriteMinimumDistanceData, AnIdentifierLengthAbove35WritesTheWholeIdentifier) {
    scratch_dir dir;
    test::use_output_dir(dir, "lid40", 40);
    // Exactly 35 characters, all different, so a cut or shifted identifier is visible.
    const std::string id35 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345678";
    test::set_cohort({{id35, 1, 2, 3}, {"NEXT", 1, 1, 1}});
    set_min_distance({{0.5, 0.25}, {0.5, 99999.0}});
    open_run_log("test");
    write_minimum_distance_data_();
    close_run_log();
    const auto lines = test::read_crlf_lines(dir.file("minimum_distance_lid40.txt"));
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], id35 + "  1 2 3  5.00000E-01  2.50000E-01");
    // The shorter identifier is padded to 35 columns and not to the 40 of l_id, which keeps the
    // codes of both lines aligned.
    EXPECT_EQ(lines[1], test::padded("NEXT", 35) + "  1 1 1  5.00000E-01  9.99990E+04");
}

TEST(WriteMinimumDistanceData, AnEmptySubsetGivesAnEmptyFile) {
    scratch_dir dir;
    test::use_output_dir(dir, "emp01", 5);
    // The one person is excluded, yet still needs a pair in min_distance. The result is a file of
    // no bytes, without even a line end.
    test::set_cohort({{"GONE1", 1, 1, 1, 0, 0}});
    set_min_distance({{99999.0, 99999.0}});
    open_run_log("test");
    write_minimum_distance_data_();
    close_run_log();
    EXPECT_EQ(test::read_file(dir.file("minimum_distance_emp01.txt")), "");
}

// The extension goes into the file name as it is, but into the R string literals in escaped form:
// the five characters x\"yz become x\\\"yz there. A short extension such as ab keeps its three
// padding blanks in both places.
TEST(WriteMinimumDistanceR, ScriptLinesCarryAllFiveCharactersOfTheExtension) {
    struct row {
        const char *ext;
        const char *name;
        std::vector<std::string> lines;
    } rows[] = {
        {"run01", "case_control_distance_run01.R",
         {"data=read.table(\"minimum_distance_run01.txt\",header=FALSE,colClasses=c(V1=\"character\"),na.strings=character(0))", "source(\"case_control_distance.R\")",
          "write.table(c(exclude,\"run01\"),file=\"exclude_dist_run01.txt\",row.names=FALSE,col.names=FALSE,"
          "quote=FALSE)"}},
        {"ab", "case_control_distance_ab   .R",
         {"data=read.table(\"minimum_distance_ab   .txt\",header=FALSE,colClasses=c(V1=\"character\"),na.strings=character(0))", "source(\"case_control_distance.R\")",
          "write.table(c(exclude,\"ab   \"),file=\"exclude_dist_ab   .txt\",row.names=FALSE,col.names=FALSE,"
          "quote=FALSE)"}},
        // A backslash or a quotation mark is escaped inside the literals.
        {"x\\\"yz", "case_control_distance_x\\\"yz.R",
         {"data=read.table(\"minimum_distance_x\\\\\\\"yz.txt\",header=FALSE,colClasses=c(V1=\"character\"),na.strings=character(0))", "source(\"case_control_distance.R\")",
          "write.table(c(exclude,\"x\\\\\\\"yz\"),file=\"exclude_dist_x\\\\\\\"yz.txt\",row.names=FALSE,"
          "col.names=FALSE,quote=FALSE)"}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.ext);
        scratch_dir dir;
        test::use_output_dir(dir, r.ext, 4);
        // No run log is open here, so the script must be written without one; the test below
        // covers the call with an open log.
        write_minimum_distance_r_();
        EXPECT_EQ(test::read_crlf_lines(dir.file(r.name)), r.lines);
    }
}

TEST(WriteMinimumDistanceR, LogsOneBlankLineDuringARun) {
    scratch_dir dir;
    test::use_output_dir(dir, "log01", 4);
    open_run_log("test");
    write_minimum_distance_r_();
    close_run_log();
    // The whole log is compared: unlike the data writer, this one does not announce the name of
    // its file.
    EXPECT_EQ(test::log_lines(dir), std::vector<std::string>{" "});
}

}  // namespace
}  // namespace vdx
