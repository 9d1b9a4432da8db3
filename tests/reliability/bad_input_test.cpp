// Bad input of each kind (parameter file, MMp file, exclusion file) never
// crashes or hangs: a failing input ends the run through the failure routine
// with status 2 (1 for memory), naming the routine, the file, the line and
// the problem, and the run log written so far stays whole. Inputs that look
// odd but are legal (mixed line ends, UTF-8, very long lines) are read right.
#include "reliability_support.h"

#include "base/analysis_state.h"
#include "text/text_output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vdx::reliability {
namespace {

using test::padded;

// Last log lines at the places where the MMp and exclusion steps can fail.
const std::string mmp_heading = "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION ";
const std::string after_n_ind_3 = "number of individuals                        :: " + std::string(9, ' ') + "3 ";
const std::string after_n_snp_1000 = "number of SNPs on which this matrix is based :: " + std::string(6, ' ') + "1000 ";
inline std::string exclusion_name_line(std::string_view name) { return "     " + std::string(name) + " "; }

// One failing input. `line` 0: the message names no line; -1: some line;
// -2: a line or none.
struct failing_input {
    const char *file;      // in the corpus directory of its kind (missing.* is not there)
    const char *problem;   // regular expression of the problem text
    long line;
    int status;
    std::string last_log;  // "" = no log may exist yet
};

class BadInputDeathTest : public scratch_run {
protected:
    void run_failing(const failing_input &r, const std::string &param_name, const std::string &routine,
                     const std::string &named_file) {
        const std::string expected = failure_pattern(routine, named_file, r.line, r.problem);
        EXPECT_EXIT(genetic_distance_matching_(param_arg(param_name).data(), "M"),
                    testing::ExitedWithCode(r.status), expected)
            << "input: " << r.file;
        expect_intact_log(dir.file(log_name), r.last_log);
        std::filesystem::remove(dir.file(log_name));
    }
};

TEST_F(BadInputDeathTest, ParameterFiles) {
    const failing_input rows[] = {
        {"missing.par", "cannot open file for reading: No such file or directory", 0, 2, ""},
        {"empty.par", "End of file", -1, 2, ""},
        {"truncated.par", "End of file", -1, 2, ""},
        {"bad_integer.par", "Bad integer for item 1 in list input", 5, 2, ""},
        {"overflow.par", "Integer overflow while reading item 1", 6, 2, ""},
        {"garbage.par", "End of file", 3, 2, ""},
        {"nul_byte.par", "Bad integer for item 1 in list input", 8, 2, ""},
        {"l_id_overflow.par", "Integer overflow while reading item 1", 5, 2, ""},
        // Read as integers, but no bound that leaves an eigenvector besides
        // the trivial one: refused before the log is opened.
        {"max_dims_zero.par", "the maximum number of significant dimensions is 0, which leaves no eigenvector", 8, 2,
         ""},
        {"max_dims_negative.par", "the maximum number of significant dimensions is -5, which leaves no eigenvector",
         8, 2, ""},
        {"max_dims_one.par", "the maximum number of significant dimensions is 1, which leaves no eigenvector", 8, 2,
         ""},
    };
    for (const failing_input &r : rows) {
        const std::string name = r.file;
        if (name != "missing.par") copy_in(corpus("param/" + name), dir.file(name));
        run_failing(r, name, "read_input_data", name);
    }
}

TEST_F(BadInputDeathTest, MmpFiles) {
    const failing_input rows[] = {
        {"missing.mmp", "cannot open file for reading: No such file or directory", 0, 2, mmp_heading},
        {"empty.mmp", "End of file", -1, 2, mmp_heading},
        {"truncated.mmp", "End of file", -1, 2, after_n_snp_1000},
        {"bad_integer.mmp", "Bad integer for item 3 in list input", 5, 2, after_n_snp_1000},
        {"bad_real.mmp", "Bad real number in item 6 of list input", 6, 2, after_n_snp_1000},
        {"overflow.mmp", "Integer overflow while reading item 1", 2, 2, after_n_ind_3},
        // Two thousand million individuals announced by a file of a hundred
        // bytes: refused before anything is allocated for them.
        {"header_larger.mmp", "(too few|End of file)", -2, 2, after_n_snp_1000},
        {"garbage.mmp", "Bad integer for item 1 in list input", 1, 2, mmp_heading},
        {"nul_byte.mmp", "Bad real number in item 6 of list input", 8, 2, after_n_snp_1000},
        {"a_directory", "cannot read file: [Ii]s a directory", 0, 2, mmp_heading},
    };
    std::filesystem::create_directory(dir.file("a_directory"));
    for (const failing_input &r : rows) {
        const std::string name = r.file;
        if (name != "missing.mmp" && name != "a_directory") copy_in(corpus("mmp/" + name), dir.file(name));
        test::write_file(dir.file("params.txt"), parameter_text(name, "no_exclusion.txt", 8));
        if (r.line == -2) {
            // Whether the size check or the reading ends it, a line may or
            // may not be named.
            EXPECT_EXIT(genetic_distance_matching_(param_arg("params.txt").data(), "M"),
                        testing::ExitedWithCode(r.status),
                        "error in read_mmp_matrix: file \"" + regex_quoted(name) + "\".*" + r.problem);
            expect_intact_log(dir.file(log_name), r.last_log);
            continue;
        }
        run_failing(r, "params.txt", "read_mmp_matrix", name);
    }
}

// An allocation that cannot be satisfied ends the run with status 1. The
// file announces three million individuals and is long enough to hold their
// records in the short forms (a comma per line), so only the matrix of
// 72 TB stops it.
TEST_F(BadInputDeathTest, MmpFileTooLargeForMemory) {
    {
        std::ifstream overcommit("/proc/sys/vm/overcommit_memory");
        int mode = 0;
        if (overcommit >> mode && mode == 1) GTEST_SKIP() << "memory overcommit is unlimited here";
    }
    const int n = 3000000;
    std::string text = std::to_string(n) + "\n1000\n";
    text.reserve(text.size() + 2 * static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) text += ",\n";
    test::write_file(dir.file("huge.mmp"), text);
    test::write_file(dir.file("params.txt"), parameter_text("huge.mmp", "no_exclusion.txt", 8));
    EXPECT_EXIT(genetic_distance_matching_(param_arg("params.txt").data(), "M"), testing::ExitedWithCode(1),
                "error in read_mmp_matrix: out of memory");
    expect_intact_log(dir.file(log_name), after_n_snp_1000);
}

TEST_F(BadInputDeathTest, ExclusionFiles) {
    const failing_input rows[] = {
        {"a_directory", "cannot read file: [Ii]s a directory", 0, 2, exclusion_name_line("a_directory")},
    };
    copy_in(corpus("exclusion/cohort.mmp"), dir.file("cohort.mmp"));
    std::filesystem::create_directory(dir.file("a_directory"));
    for (const failing_input &r : rows) {
        const std::string name = r.file;
        if (name != "a_directory") copy_in(corpus("exclusion/" + name), dir.file(name));
        test::write_file(dir.file("params.txt"), parameter_text("cohort.mmp", name, 35));
        run_failing(r, "params.txt", "exclude_individuals", name);
    }
}

// A quote that opens and never closes swallows the rest of the file. The
// message must send the user to the line where the quote opened (the line of
// the failing statement), not to the end of the file.
TEST_F(BadInputDeathTest, UnterminatedQuoteNamesTheLineWhereItOpened) {
    copy_in(corpus("param/unterminated_quote.par"), dir.file("unterminated_quote.par"));
    run_failing({"unterminated_quote.par", "End of file", 2, 2, ""}, "unterminated_quote.par", "read_input_data",
                "unterminated_quote.par");

    copy_in(corpus("mmp/unterminated_quote.mmp"), dir.file("unterminated_quote.mmp"));
    test::write_file(dir.file("params.txt"), parameter_text("unterminated_quote.mmp", "no_exclusion.txt", 8));
    run_failing({"unterminated_quote.mmp", "End of file", 5, 2, after_n_snp_1000}, "params.txt", "read_mmp_matrix",
                "unterminated_quote.mmp");

    copy_in(corpus("exclusion/cohort.mmp"), dir.file("cohort.mmp"));
    copy_in(corpus("exclusion/unterminated_quote.txt"), dir.file("unterminated_quote.txt"));
    test::write_file(dir.file("params.txt"), parameter_text("cohort.mmp", "unterminated_quote.txt", 35));
    run_failing({"unterminated_quote.txt", "End of file", 2, 2, exclusion_name_line("unterminated_quote.txt")},
                "params.txt", "exclude_individuals", "unterminated_quote.txt");
}

// ---- legal inputs that look odd: read right, and the log is whole

class OddButLegalInput : public scratch_run {};

TEST_F(OddButLegalInput, ParameterFiles) {
    struct row {
        const char *file;
        std::string ext;  // all five characters
        std::int32_t l_id;
    };
    const row rows[] = {
        {"long_line.par", "run01", 8},  // a remark of 210000 characters after the extension
        {"mixed_eol.par", "run01", 8},
        {"utf8.par", "\xc3\xa4r\xc3\xab", 8},  // five bytes of UTF-8: the whole extension
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        test::reset_state();
        copy_in(corpus(std::string("param/") + r.file), dir.file(r.file));
        read_input_data_(param_arg(r.file).data());
        close_run_log();
        EXPECT_EQ(std::string(state::ext, 5), r.ext);
        EXPECT_EQ(std::string(state::data_dir, 3), "./ ");
        EXPECT_EQ(state::l_dir, 2);
        EXPECT_EQ(std::string(state::mmp_file, 11), "cohort.mmp ");
        EXPECT_EQ(std::string(state::exclusion_file, 14), "exclusion.txt ");
        EXPECT_EQ(state::l_id, r.l_id);
        EXPECT_EQ(state::min_cluster, 3);
        EXPECT_EQ(state::output, 1);
        EXPECT_EQ(state::max_sig_ev, -1);
        EXPECT_EQ(state::n_snp_use, -1);
        const std::string log = dir.file("VDX_log_" + r.ext + ".txt");
        const auto lines = test::read_crlf_lines(log);
        ASSERT_EQ(lines.size(), 21u);
        EXPECT_EQ(lines[0], banner_line);
        EXPECT_EQ(lines[5], "extension used on filenames :: " + r.ext + " ");
        std::filesystem::remove(log);
    }
}

// The steps up to the exclusion list, as a run takes them.
void read_cohort_steps(const std::string &param_name) {
    const std::string arg = test::padded(param_name, 100);
    read_input_data_(arg.data());
    read_mmp_matrix_();
    transform_mmp_matrix_();
    exclude_individuals_();
    close_run_log();
}

std::string stored_id(int i) { return std::string(individuals()[i].id, id_length); }

TEST_F(OddButLegalInput, MmpFiles) {
    struct row {
        const char *file;
        int l_id;
        std::vector<std::string> ids;  // as stored: 35 characters
        double w21;                     // weight (2, 1): square root of the correlation
    };
    const row rows[] = {
        {"n_zero.mmp", 8, {}, 0},
        {"n_negative.mmp", 8, {}, 0},  // a negative count announces nobody
        {"mixed_eol.mmp", 8, {padded("IND-0001", 35), padded("IND-0002", 35), padded("IND-0003", 35)}, std::sqrt(0.5)},
        {"long_line.mmp", 8, {padded("IND-0001", 35), padded("IND-0002", 35), padded("IND-0003", 35)}, std::sqrt(0.5)},
        // l_id counts bytes: the first 8 bytes of each UTF-8 identifier.
        {"utf8.mmp", 8,
         {padded("\xc3\x85sa-000", 35), padded("\xc3\x9e\xc3\xb3ra-0", 35), padded("\xc3\xa5\xc3\xa5\xc3\xa5\xc3\xa5", 35)},
         std::sqrt(0.5)},
        // l_id 40 cannot be honoured: identifiers are cut to 35 characters.
        {"long_ids.mmp", 40, {std::string(30, 'A') + "BCDEF", std::string(35, 'Z')}, std::sqrt(0.5)},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        test::reset_state();
        copy_in(corpus(std::string("mmp/") + r.file), dir.file(r.file));
        test::write_file(dir.file("params.txt"), parameter_text(r.file, "no_exclusion.txt", r.l_id));
        read_cohort_steps("params.txt");
        ASSERT_EQ(state::n_ind, static_cast<std::int32_t>(r.ids.size()));
        EXPECT_EQ(state::n_snp, 1000);
        EXPECT_EQ(extent(state::ind, 0), state::n_ind);
        for (std::size_t i = 0; i < r.ids.size(); ++i) EXPECT_EQ(stored_id(static_cast<int>(i)), r.ids[i]) << i;
        if (state::n_ind >= 2) {
            EXPECT_EQ(mmp_data()[1], r.w21);
            EXPECT_EQ(mmp_data()[static_cast<std::size_t>(state::n_ind)], r.w21);  // (1, 2) mirrors (2, 1)
        }
        const auto lines = test::read_crlf_lines(dir.file(log_name));
        ASSERT_FALSE(lines.empty());
        EXPECT_EQ(lines.front(), banner_line);
        std::filesystem::remove(dir.file(log_name));
    }
}

TEST_F(OddButLegalInput, ExclusionFiles) {
    struct row {
        const char *file;  // "" = no file at the path
        std::vector<std::int32_t> in_analysis;
        std::string logged;  // a line that the step must log
    };
    const std::string excluded_count = "Number of individuals excluded :: ";
    const row rows[] = {
        {"", {1, 1, 1, 1}, "No individuals were excluded "},
        {"empty.txt", {1, 1, 1, 1}, excluded_count + "     0 "},
        {"nul_byte.txt", {1, 0, 1, 1}, excluded_count + "     2 "},
        {"garbage.txt", {1, 1, 1, 1}, excluded_count + "     2 "},
        {"long_line.txt", {1, 0, 1, 1}, excluded_count + "     2 "},
        {"mixed_eol.txt", {0, 0, 1, 1}, excluded_count + "     2 "},
        {"utf8.txt", {1, 1, 0, 1}, excluded_count + "     1 "},
        // 40 characters: cut to 35, which name the fourth individual.
        {"long_ids.txt", {1, 1, 1, 0}, excluded_count + "     1 "},
        {"no_final_newline.txt", {0, 0, 1, 1}, excluded_count + "     2 "},
    };
    copy_in(corpus("exclusion/cohort.mmp"), dir.file("cohort.mmp"));
    for (const row &r : rows) {
        SCOPED_TRACE(r.file);
        test::reset_state();
        const std::string name = *r.file ? r.file : "absent.txt";
        if (*r.file) copy_in(corpus(std::string("exclusion/") + r.file), dir.file(name));
        test::write_file(dir.file("params.txt"), parameter_text("cohort.mmp", name, 35));
        read_cohort_steps("params.txt");
        ASSERT_EQ(state::n_ind, 4);
        for (int i = 0; i < 4; ++i) {
            EXPECT_EQ(individuals()[i].in_analysis, r.in_analysis[static_cast<std::size_t>(i)]) << i;
            EXPECT_EQ(individuals()[i].cluster, r.in_analysis[static_cast<std::size_t>(i)] == 1 ? 0 : -1) << i;
        }
        const auto lines = test::read_crlf_lines(dir.file(log_name));
        EXPECT_NE(std::find(lines.begin(), lines.end(), r.logged), lines.end()) << r.logged;
        std::filesystem::remove(dir.file(log_name));
    }
}

}  // namespace
}  // namespace vdx::reliability
