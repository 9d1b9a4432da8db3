// The MMp file: where each value is stored, the cohort lines for unusual
// cohorts, and the files that end the run.
#include "input_fixture.h"
#include "engine/steps.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <thread>

namespace vdx::input_test {
namespace {

using mmp_matrix = input_run;

// A value that names its place: record i, value j (both from 1).
double coded(std::size_t i, std::size_t j) { return static_cast<double>(i * 1000 + j); }

// Every value of every record lands in its column-major place; values are
// spread over several lines per record. Record 20 ends with a slash after
// three values: the values it leaves unset are 0.
TEST_F(mmp_matrix, ValueJOfRecordIIsElementIJStoredByColumns) {
    constexpr std::size_t n = 37;
    constexpr std::size_t short_record = 20;
    std::string text = std::to_string(n) + "\n 1234\n";
    for (std::size_t i = 1; i <= n; ++i) {
        text += "id" + std::to_string(i) + " " + std::to_string(i % 3) + " 1 1";
        const std::size_t values = i == short_record ? 3 : n;
        for (std::size_t j = 1; j <= values; ++j) {
            text += (j % 10 == 1 ? "\n" : " ") + std::to_string(coded(i, j));
        }
        text += i == short_record ? " /\n" : "\n";
    }
    read_cohort(text);
    ASSERT_EQ(state::n_ind, static_cast<std::int32_t>(n));
    EXPECT_EQ(state::n_snp, 1234);
    EXPECT_EQ(state::max_sig_ev, static_cast<std::int32_t>(n));
    EXPECT_EQ(state::n_snp_use, 1234);
    ASSERT_EQ(extent(state::mmp, 0), static_cast<std::int64_t>(n));
    ASSERT_EQ(extent(state::mmp, 1), static_cast<std::int64_t>(n));
    const double *mmp = mmp_data();
    for (std::size_t i = 1; i <= n; ++i) {
        for (std::size_t j = 1; j <= n; ++j) {
            const double want = i == short_record && j > 3 ? 0.0 : coded(i, j);
            ASSERT_EQ(mmp[(i - 1) + (j - 1) * n], want) << i << "," << j;
        }
        EXPECT_EQ(individuals()[i - 1].sex, static_cast<std::int32_t>(i % 3)) << i;
    }
    EXPECT_EQ(std::string(individuals()[36].id, id_length), test::padded("id37", id_length));
}

// The cohort lines that follow "COMPLETE Correlation (MMp) matrix read".
std::vector<std::string> cohort_lines(std::vector<std::string> lines) {
    const std::size_t first = parameter_echo_lines + 6;
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(std::min(first, lines.size())));
    return lines;
}

TEST_F(mmp_matrix, EmptyCohortsLogNoGroupColumns) {
    // A negative count announces nobody, as 0 does; the log shows what the
    // file says.
    struct row {
        const char *count, *as_logged;
    };
    for (const row r : {row{"0", "         0"}, row{"-3", "        -3"}}) {
        const std::string count = r.count;
        SCOPED_TRACE(count);
        test::reset_state();
        read_cohort(count + "\n100\n");
        EXPECT_EQ(state::n_ind, 0);
        EXPECT_EQ(state::max_sig_ev, 0);
        const auto lines = log_lines(parameter_echo_lines);
        ASSERT_GE(lines.size(), 3u);
        EXPECT_EQ(lines[2], std::string("number of individuals                        :: ") + r.as_logged + " ");
        EXPECT_EQ(cohort_lines(log_lines()), logged({
                                                 "number of    males     ::      0",
                                                 "number of  females     ::      0",
                                                 "number of    cases     ::      0",
                                                 "number of controls     ::      0",
                                                 "",
                                                 "                      group ::",
                                                 "number of    male cases     ::      0",
                                                 "number of  female cases     ::      0",
                                                 "number of    male controls  ::      0",
                                                 "number of  female controls  ::      0",
                                             }));
    }
}

TEST_F(mmp_matrix, GroupsBelowOneFallInNoColumn) {
    read_cohort("2\n10\na 1 2 0 1 0\nb 2 1 -4 0 1\n");
    EXPECT_EQ(cohort_lines(log_lines()), logged({
                                             "number of    males     ::      1",
                                             "number of  females     ::      1",
                                             "number of    cases     ::      1",
                                             "number of controls     ::      1",
                                             "",
                                             "                      group ::",
                                             "number of    male cases     ::      1",
                                             "number of  female cases     ::      0",
                                             "number of    male controls  ::      0",
                                             "number of  female controls  ::      1",
                                         }));
}

// One individual in group g: 77 groups fill the 500 characters of the
// header line and its rows.
TEST_F(mmp_matrix, SeventySevenGroupsFillTheLogLine) {
    read_cohort("1\n10\na 2 1 77 1.0\n");
    const auto lines = cohort_lines(log_lines());
    ASSERT_EQ(lines.size(), 4 + 77 + 1 + 5u);
    EXPECT_EQ(lines[4], "number in group ::   1 ::      0 ");
    EXPECT_EQ(lines[80], "number in group ::  77 ::      1 ");
    std::string header = "                      group ::        ";
    std::string female_controls = "number of  female controls  ::      1 ";
    for (int g = 1; g <= 77; ++g) {
        const std::string column = std::string(6 - std::to_string(g).size(), ' ') + std::to_string(g);
        header += column;
        female_controls += g == 77 ? "     1" : "     0";
    }
    ASSERT_EQ(header.size(), 500u);
    EXPECT_EQ(lines[82], header);
    EXPECT_EQ(lines[86], female_controls);
}

using mmp_matrix_failure = input_run;

// The header line of 78 groups needs 506 characters: the run ends, and the
// lines logged before it stay in the log.
TEST_F(mmp_matrix_failure, SeventyEightGroupsEndTheRunKeepingTheLog) {
    EXPECT_RUN_ERROR(read_cohort("1\n10\na 2 1 78 1.0\n"), 2, "End of record");
    const auto lines = cohort_lines(test::read_crlf_lines(dir.file("VDX_log_run01.txt")));
    ASSERT_EQ(lines.size(), 4 + 78 + 1u);
    EXPECT_EQ(lines[81], "number in group ::  78 ::      1 ");
    EXPECT_EQ(lines[82], " ");
}

// A group number far beyond what the table can hold ends the run before its
// count lines, which would otherwise run into billions.
TEST_F(mmp_matrix_failure, AnAbsurdGroupNumberEndsTheRunBeforeItsCountLines) {
    EXPECT_RUN_ERROR(read_cohort("1\n10\na 2 1 2147483647 1.0\n"), 2,
                     "End of record: the largest group number, 2147483647, is beyond the 77 groups");
    const auto lines = cohort_lines(test::read_crlf_lines(dir.file("VDX_log_run01.txt")));
    ASSERT_EQ(lines.size(), 4u);
}

TEST_F(mmp_matrix_failure, UnreadableFilesEndTheRun) {
    struct row {
        const char *what;
        std::string text;  // empty: no file
        std::string message;
    };
    const row rows[] = {
        {"no file", "", "cohort\\.mmp.*"},
        {"ends in a record", "2\n10\na 1 2 1 1.0 0.5\nb 2 1 1 0.5\n", "cohort\\.mmp.*End of file"},
        {"ends before the count of SNPs", "2\n", "cohort\\.mmp.*End of file"},
        {"malformed real", "2\n10\na 1 2 1 1.0 0.5\nb 2 1 1 0.5 1.0x\n",
         "cohort\\.mmp\", line 4.*Bad real number in item 6 of list input"},
        {"real sex", "1\n10\na 1.0 2 1 1.0\n", "cohort\\.mmp\", line 3.*Bad integer for item 2 in list input"},
        // 1000 individuals need a million values.
        {"too short for its count", "1000\n10\na 1 2 1 0.5 0.5\n" + std::string(2000, '\n'),
         "cohort\\.mmp.*too few for the 1000 individuals"},
        {"too few lines for its records", "2147483647\n10\n", "cohort\\.mmp.*too few for the 2147483647 individuals"},
        // Null values could write the matrix in fewer bytes: reading decides.
        {"commas allow null values", "1000\n10\na,1,2,1,0.5,0.5\n" + std::string(2000, '\n'),
         "cohort\\.mmp.*End of file"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        const std::string mmp = dir.file("cohort.mmp");
        std::filesystem::remove(mmp);
        if (!r.text.empty()) write("cohort.mmp", r.text);
        read_parameter_file(write("params.txt", parameters(mmp, "none")));
        EXPECT_RUN_ERROR(steps::read_mmp_matrix(), 2, r.message);
        close_run_log();
        test::reset_state();
    }
}

// A count that no memory can hold, from a pipe whose size is not known in
// advance: the run ends with the out-of-memory status.
TEST_F(mmp_matrix_failure, CountBeyondMemoryEndsTheRunWithStatusOne) {
    const std::string fifo = dir.file("cohort.mmp");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    read_parameter_file(write("params.txt", parameters(fifo, "none")));
    EXPECT_RUN_ERROR(
        {
            std::thread writer([&] {
                     std::FILE *f = std::fopen(fifo.c_str(), "w");
                     std::fputs("2147483647\n10\n", f);
                     std::fclose(f);
            });
            writer.detach();
            steps::read_mmp_matrix();
        },
        1, "out of memory");
}

}  // namespace
}  // namespace vdx::input_test
