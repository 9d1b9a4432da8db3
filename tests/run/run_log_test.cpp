// The run log: what writeline_ makes of the log line buffer, the log file's
// name and replacement, and the run's end when a composition does not fit.
#include "base/analysis_state.h"
#include "engine/steps.h"
#include "text/text_output.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace vdx {
namespace {

using test::read_file;
using test::scratch_dir;

// Points the output directory at `dir` with extension `ext`.
void use_output_dir(const scratch_dir &dir, std::string_view extension) {
    // The state is global, so the reset comes first: nothing from an earlier test remains, and the
    // directory set below is not wiped again.
    test::reset_state();
    const std::string d = dir.dir();
    vdx::test::set_output_dir(d, extension);
}

// Fills the line buffer without going through a layout, so that writeline_ can be tested alone.
// Columns after the text become blanks.
void set_wline(std::string_view text) { assign_text(state::wline, wline_length, text); }

// A log line ends one blank after its last non-blank character, so an empty line still comes out
// as one blank before the line end.
TEST(RunLog, WritelineKeepsTextToLastNonBlankPlusOneBlank) {
    scratch_dir dir;
    use_output_dir(dir, "ab");
    open_run_log("test");
    log_blank();
    log_text("test", "TRANSFORMATION COMPLETED");
    // The entry's 76-character literal ends in 21 blanks.
    log_text("test", "For determinging ANCESTRY CLUSTERS and outliers enter C                     ");
    set_wline("   leading blanks and   inner blanks stay   ");
    writeline_();
    // With all 500 columns in use there is no column left for the extra blank, so the line ends
    // right after its last character.
    set_wline(std::string(500, 'x'));
    writeline_();
    // The differing last character shows that column 500 itself arrives, not just the right number
    // of characters.
    const std::string full_line = std::string(499, 'y') + "z";
    log_text("test", full_line);
    close_run_log();

    // An extension of two characters leaves three blanks before ".txt".
    const std::string log = read_file(dir.file("VDX_log_ab   .txt"));
    EXPECT_EQ(log, " \r\n"
                   "TRANSFORMATION COMPLETED \r\n"
                   "For determinging ANCESTRY CLUSTERS and outliers enter C \r\n"
                   "   leading blanks and   inner blanks stay \r\n" +
                       std::string(500, 'x') + "\r\n" + full_line + "\r\n");
}

TEST(RunLog, WritelineLeavesTheBufferUnchanged) {
    scratch_dir dir;
    use_output_dir(dir, "run01");
    open_run_log("test");
    set_wline("kept");
    writeline_();
    close_run_log();
    // The buffer has a fixed width and no terminator, so the strings are built with explicit
    // lengths: 4 characters of text, then 496 blanks.
    EXPECT_EQ(std::string(state::wline, 4), "kept");
    EXPECT_EQ(std::string(state::wline + 4, wline_length - 4), std::string(wline_length - 4, ' '));
}

TEST(RunLog, CompositionFillsTheWholeBufferWithBlanks) {
    scratch_dir dir;
    use_output_dir(dir, "run01");
    open_run_log("test");
    // Old characters in every column would show up if the composition left columns beyond its own
    // text untouched.
    set_wline(std::string(500, '#'));
    // The text takes 9 columns and I(6) renders 42 as four blanks and two digits, so 15 columns
    // are used and 485 must be blank.
    log_line("test", {A, I(6)}, "count :: ", 42);
    close_run_log();
    EXPECT_EQ(std::string(state::wline, 15), "count ::     42");
    EXPECT_EQ(std::string(state::wline + 15, wline_length - 15), std::string(wline_length - 15, ' '));
}

TEST(RunLog, ASecondLogOfTheSameNameReplacesTheFirst) {
    scratch_dir dir;
    use_output_dir(dir, "run01");
    open_run_log("test");
    log_text("test", "first run, a longer line than the second run writes");
    close_run_log();
    open_run_log("test");
    // Shorter than the first run's line on purpose: a file opened without being emptied would
    // still hold the tail of that line.
    log_text("test", "second");
    close_run_log();
    EXPECT_EQ(read_file(dir.file("VDX_log_run01.txt")), "second \r\n");
}

TEST(RunLog, WithoutDirectoryPartTheLogGoesToTheCurrentDirectory) {
    scratch_dir dir;
    use_output_dir(dir, "cwd01");
    // A directory length of 0 leaves just the file name, which then resolves against the current
    // directory.
    state::l_dir = 0;
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    open_run_log("test");
    log_text("test", "here");
    close_run_log();
    // The current directory belongs to the whole process, so it is put back for the tests that
    // follow.
    std::filesystem::current_path(before);
    EXPECT_EQ(read_file(dir.file("VDX_log_cwd01.txt")), "here \r\n");
}

TEST(RunLogFailure, CompositionLongerThanTheBufferEndsTheRunAndIsNotLogged) {
    scratch_dir dir;
    use_output_dir(dir, "run01");
    // The block never reaches close_run_log, so the line logged first must get to the file without
    // an explicit close.
    EXPECT_RUN_ERROR(
        {
            open_run_log("test");
            log_text("test", "before");
            log_text("test", std::string(501, 'x'));
        },
        2, "End of record");
    // What was logged before the failure stays; the long line is not there.
    EXPECT_EQ(read_file(dir.file("VDX_log_run01.txt")), "before \r\n");
}

TEST(RunLogFailure, ALogThatCannotBeCreatedEndsTheRun) {
    scratch_dir dir;
    use_output_dir(dir, "run01");
    const std::string missing = dir.dir() + "no/such/dir/";
    assign_text(state::data_dir, sizeof state::data_dir, missing);
    // Text and length go together: the length left by use_output_dir would cut the path back to
    // the existing scratch directory, and the open would succeed.
    state::l_dir = static_cast<std::int32_t>(missing.size());
    EXPECT_RUN_ERROR(open_run_log("read_input_data"), 2,
                     "read_input_data.*VDX_log_run01.txt");
}

TEST(RunLogFailure, WritelineWithoutAnOpenLogEndsTheRun) {
    test::reset_state();
    EXPECT_RUN_ERROR(steps::writeline(), 2, "run log is not open");
}

}  // namespace
}  // namespace vdx
