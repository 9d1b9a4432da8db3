// The parameter file: the nine values, the directory part of data_dir, the
// run log's name and the echo of the parameters.
#include "input_fixture.h"
#include "engine/steps.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace vdx::input_test {
namespace {

using test::padded;

using parameter_file = input_run;

// Nine values are read in a fixed order, one per record: ext, data_dir, mmp_file, exclusion_file,
// l_id, min_cluster, output, max_sig_ev and n_snp_use.
TEST_F(parameter_file, EchoesEveryParameterWithRemarksAfterValues) {
    const std::string text = "run01   extension, a remark after the value\n"
                             "\n"
                             "'" + dir.dir() + "'   output directory\n"
                             "data/cohort.mmp      the MMp file\n"
                             "data\\exclude.txt\n"
                             "6 identifier length\n"
                             "  25\n"
                             "2\n"
                             "-1 based on the data\n"
                             "-1\n";
    // The empty second line is skipped and uses up none of the nine values, and the blanks before
    // 25 do not matter.
    read_parameter_file(write("params.txt", text));
    EXPECT_EQ(std::string(state::ext, 5), "run01");
    // The explicit length compares the whole fixed-width field, so stray characters after the path
    // would fail too.
    EXPECT_EQ(std::string(state::data_dir, 150), padded(dir.dir(), 150));
    // The scratch path ends in a separator, so the directory part is the whole path.
    EXPECT_EQ(state::l_dir, static_cast<std::int32_t>(dir.dir().size()));
    // Unquoted, a path is cut at its first slash; a backslash is an ordinary
    // character.
    EXPECT_EQ(std::string(state::mmp_file, 50), padded("data", 50));
    EXPECT_EQ(std::string(state::exclusion_file, 50), padded("data\\exclude.txt", 50));
    EXPECT_EQ(state::l_id, 6);
    EXPECT_EQ(state::min_cluster, 25);
    EXPECT_EQ(state::output, 2);
    EXPECT_EQ(state::max_sig_ev, -1);
    EXPECT_EQ(state::n_snp_use, -1);
    // Comparing the complete list pins the order and the blank lines as well. The output directory
    // and the value of output get no line here.
    EXPECT_EQ(log_lines(), logged({
                               "===================================================",
                               "====           VARDELMOTRIX                    ====",
                               "===================================================",
                               "",
                               "",
                               "extension used on filenames :: run01",
                               "",
                               "",
                               "input parameters",
                               "name and location of the MMprime matrix ::",
                               "          data",
                               "name and location of the exclusion file ::",
                               "          data\\exclude.txt",
                               "length of the identification field (max= 35)           ::          6",
                               "",
                               "minimum cluster size                                   ::         25",
                               "",
                               "Maximum number of significant dimension is based on the data and unlimited",
                               "",
                               "SNP number used for calculations is based on the data",
                               "",
                           }));
}

// Only -1 means "based on the data"; 0 and other negative values are numbers
// (a maximum number of dimensions below 2 is refused, below).
TEST_F(parameter_file, OnlyMinusOneSelectsTheBasedOnTheDataLines) {
    struct row {
        const char *max_sig_ev, *n_snp_use;
        const char *dimensions_line, *snp_line;
    };
    const row rows[] = {
        {"-1", "-1", "Maximum number of significant dimension is based on the data and unlimited",
         "SNP number used for calculations is based on the data"},
        {"2", "0", "Maximum number of significant dimensions to consider  ::          2",
         "SNP number used for calculations                     ::          0"},
        {"3", "-2", "Maximum number of significant dimensions to consider  ::          3",
         "SNP number used for calculations                     ::         -2"},
        {"2147483647", "120000", "Maximum number of significant dimensions to consider  :: 2147483647",
         "SNP number used for calculations                     ::     120000"},
        {"12", "-1", "Maximum number of significant dimensions to consider  ::         12",
         "SNP number used for calculations is based on the data"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(std::string(r.max_sig_ev) + " " + r.n_snp_use);
        test::reset_state();
        read_parameter_file(write("params.txt", "ab\n'" + dir.dir() + "'\nm\ne\n6\n10\n1\n" + r.max_sig_ev +
                                                    "\n" + r.n_snp_use + "\n"));
        close_run_log();
        const auto lines = test::read_crlf_lines(dir.file("VDX_log_ab   .txt"));
        ASSERT_EQ(lines.size(), 21u);
        EXPECT_EQ(lines[17], std::string(r.dimensions_line) + " ");
        EXPECT_EQ(lines[19], std::string(r.snp_line) + " ");
    }
}

// The directory part ends at the first separator followed by a blank; without
// one the log goes to the current directory.
TEST_F(parameter_file, DirectoryPartAndLogName) {
    const std::string base = dir.dir();
    std::filesystem::create_directory(base + "out dir");
    // A directory name that makes data_dir exactly 149 characters with its
    // closing slash, and one that makes it 150.
    const std::string dir149 = base + std::string(149 - base.size() - 1, 'd') + "/";
    // The field holds 150 characters. At 149 one blank still follows the closing slash; at 150
    // none does, so no directory part is found and l_dir is 0. The scratch path must stay below
    // 149 characters, or the unsigned subtraction wraps round.
    const std::string dir150 = base + std::string(150 - base.size() - 1, 'e') + "/";
    std::filesystem::create_directory(dir149);
    std::filesystem::create_directory(dir150);
    struct row {
        std::string written, ext;
        std::int32_t l_dir;
        std::string log;  // where the log must be, relative to the scratch directory
    };
    // The blank in "out dir/" follows a letter, so the search goes on to the closing slash: eight
    // characters more than base. Without that slash no separator has a blank after it, and l_dir
    // is 0 although the directory exists.
    const row rows[] = {
        {"'" + base + "out dir/'", "abcde", static_cast<std::int32_t>(base.size() + 8), "out dir/VDX_log_abcde.txt"},
        // Unquoted, the value ends at the blank, and "sub\out" ends in a letter.
        {"sub\\out dir\\", "abcde", 0, "VDX_log_abcde.txt"},
        {"'" + base + "out dir'", "abcde", 0, "VDX_log_abcde.txt"},
        {"'" + dir149 + "'", "abc", 149, dir149.substr(base.size()) + "VDX_log_abc  .txt"},
        {"'" + dir150 + "'", "abc", 0, "VDX_log_abc  .txt"},
        // A longer extension keeps its first five characters.
        {"'" + base + "'", "abcdefgh", static_cast<std::int32_t>(base.size()), "VDX_log_abcde.txt"},
    };
    // Rows with l_dir 0 write their log to the current directory, which must be the scratch
    // directory for dir.file to find it.
    const in_directory here(dir.path());
    for (const row &r : rows) {
        SCOPED_TRACE(r.written);
        test::reset_state();
        // Several rows share one log name; a log left by an earlier row would satisfy the
        // existence check below.
        std::filesystem::remove(dir.file(r.log));
        read_parameter_file(write("params.txt", r.ext + "\n" + r.written + "\nm\ne\n6\n10\n1\n-1\n-1\n"));
        close_run_log();
        EXPECT_EQ(state::l_dir, r.l_dir);
        ASSERT_TRUE(std::filesystem::exists(dir.file(r.log)));
        const auto lines = test::read_crlf_lines(dir.file(r.log));
        ASSERT_GE(lines.size(), 6u);
        // The echo drops the filling blanks that the file name keeps: "abc" gives "abc" and the
        // one blank that ends the line.
        EXPECT_EQ(lines[5], "extension used on filenames :: " + r.ext.substr(0, 5) + " ");
    }
}

// An identifier field has 35 characters: a larger l_id is echoed as read,
// then 35 is used.
TEST_F(parameter_file, IdentifierLengthAboveTheMaximumIsLimited) {
    read_parameter_file(write("params.txt", "run01\n'" + dir.dir() + "'\nm\ne\n40\n10\n1\n-1\n-1\n"));
    EXPECT_EQ(state::l_id, 35);
    const auto lines = log_lines();
    ASSERT_GE(lines.size(), 15u);
    EXPECT_EQ(lines[13], "length of the identification field (max= 35)           ::         40 ");
    // The warning is an extra line right after the length, so the blank line normally at position
    // 14 moves to 15.
    EXPECT_EQ(lines[14], "identification field longer than the maximum: the first 35 characters are used ");
    EXPECT_EQ(lines[15], " ");
}

// A value that a read finds null keeps the value from before the read.
TEST_F(parameter_file, NullValueKeepsThePreviousValue) {
    // 33 appears nowhere in the file, so finding it afterwards shows that the read left it alone.
    state::min_cluster = 33;
    // The lone comma stands in sixth place, that of min_cluster. It counts as a null value, unlike
    // an empty line, which is skipped.
    read_parameter_file(write("params.txt", "run01\n'" + dir.dir() + "'\nm\ne\n6\n,\n1\n-1\n-1\n"));
    EXPECT_EQ(state::min_cluster, 33);
}

using parameter_file_failure = input_run;

TEST_F(parameter_file_failure, UnreadableParameterFilesEndTheRunWithoutALog) {
    struct row {
        std::string name, text, message;
    };
    const row rows[] = {
        {"absent.txt", "", "absent\\.txt"},
        {"short.txt", "run01\n'" + dir.dir() + "'\nm\ne\n6\n10\n1\n-1\n", "short\\.txt.*End of file"},
        {"real.txt", "run01\n'" + dir.dir() + "'\nm\ne\n6.0\n10\n1\n-1\n-1\n",
         "real\\.txt.*line 5.*Bad integer for item 1 in list input"},
        {"overflow.txt", "run01\n'" + dir.dir() + "'\nm\ne\n6\n10\n1\n-1\n99999999999\n",
         "overflow\\.txt.*Integer overflow while reading item 1"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const std::string path = dir.file(r.name);
        if (!r.text.empty()) write(r.name, r.text);
        EXPECT_RUN_ERROR(read_parameter_file(path), 2, r.message);
        EXPECT_FALSE(std::filesystem::exists(dir.file("VDX_log_run01.txt")));
    }
}

// The maximum number of dimensions counts the trivial eigenvector: a bound
// below 2 (but -1, no bound) leaves none that carries ancestry, so the run
// ends while the parameters are read, naming the file and the value's line,
// before the run log or any result file exists. A null value leaves the
// bound of the run before, which is judged the same way.
TEST_F(parameter_file_failure, ABoundThatLeavesNoEigenvectorEndsTheRunBeforeAnyFile) {
    struct row {
        std::string value;  // the eighth value's line(s)
        long line;
        std::string shown;
    };
    const row rows[] = {
        {"0", 8, "0"},
        {"1", 8, "1"},
        {"-5   a remark", 8, "-5"},
        {"-2", 8, "-2"},
        {"-2147483647", 8, "-2147483647"},
        {"\n\n  1", 10, "1"},
        {"1*0", 8, "0"},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.value);
        const std::string path =
            write("params.txt", "run01\n'" + dir.dir() + "'\nm\ne\n6\n10\n1\n" + r.value + "\n-1\n");
        EXPECT_RUN_ERROR(read_parameter_file(path), 2,
                         "vardelmotrix: error in read_input_data: file \"" + path + "\", line " +
                        std::to_string(r.line) + ": the maximum number of significant dimensions is " + r.shown +
                        ", which leaves no eigenvector besides the trivial one: give 2 or more \\(the trivial "
                        "eigenvector included\\), or -1 for no bound\n");
        EXPECT_FALSE(std::filesystem::exists(dir.file("VDX_log_run01.txt")));
    }
    state::max_sig_ev = 0;
    const std::string path = write("params.txt", "run01\n'" + dir.dir() + "'\nm\ne\n6\n10\n1\n,\n-1\n");
    EXPECT_RUN_ERROR(read_parameter_file(path), 2, "line 8: the maximum number of significant dimensions is 0,");
}

// 2 and above, and -1, are read as before (the echo above).
TEST_F(parameter_file, BoundsThatLeaveAnEigenvectorAreRead) {
    for (const char *value : {"-1", "2", "3", "1000"}) {
        SCOPED_TRACE(value);
        test::reset_state();
        read_parameter_file(
            write("params.txt", "run01\n'" + dir.dir() + "'\nm\ne\n6\n10\n1\n" + std::string(value) + "\n-1\n"));
        close_run_log();
        EXPECT_EQ(state::max_sig_ev, std::stoi(value));
    }
}

TEST_F(parameter_file_failure, MissingOutputDirectoryEndsTheRun) {
    const std::string path = write("params.txt", "run01\n'" + dir.dir() + "no such dir/'\nm\ne\n6\n10\n1\n-1\n-1\n");
    EXPECT_RUN_ERROR(read_parameter_file(path), 2, "no such dir/VDX_log_run01\\.txt");
}

}  // namespace
}  // namespace vdx::input_test
