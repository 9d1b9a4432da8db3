// Composing lines by a layout into result files and the log line buffer:
// where lines end and continue, kind mismatches, the 500-character buffer,
// and how result files are named, replaced, flushed and failed.
#include "base/analysis_state.h"
#include "base/failure.h"
#include "text/text_output.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace vdx {
namespace {

using test::read_file;
using test::scratch_dir;

// The layout is walked field by field, one value per A, I, F or ES field, while X only adds
// blanks; when values outlast it, the line ends and the layout starts again.
TEST(TextOutput, CompositionRules) {
    scratch_dir dir;
    const std::string path = dir.file("out.txt");
    {
        output_file f(path, "test_write");
        write_line(f, {A, I(3), X(2), F(10, 4)}, "test_write", "x", 5, 1.5);
        // The line ends at the first value field that finds no value; the
        // blanks before it still belong to the line.
        write_line(f, {A, X(3), I(3), X(2), I(2)}, "test_write", "ab");
        // Values left after the layout's last field start a new line.
        write_line(f, {A, I(3)}, "test_write", "a", 1, "b", 2, "c");
        // With 3 as the repeat count, seven values fill lines of three, three and one; the third
        // line stops at the first field without a value.
        write_line(f, {{3, I(2)}}, "test_write", 1, 2, 3, 4, 5, 6, 7);
        write_line(f, {A, {2, ES(13, 5)}}, "test_write", "id", 1.0, -2.0);
        // With no values at all a line is still written: X(2) gives its blanks and A ends it.
        write_line(f, {X(2), A}, "test_write");
        // An empty text counts as a value, so A is satisfied and the line is empty.
        write_line(f, {A}, "test_write", "");
        write_line(f, {{3, A}}, "test_write", "p", "q", "r");
        f.close();
    }
    EXPECT_EQ(read_file(path), "x  5      1.5000\r\n"
                               "ab   \r\n"
                               "a  1\r\n"
                               "b  2\r\n"
                               "c\r\n"
                               " 1 2 3\r\n"
                               " 4 5 6\r\n"
                               " 7\r\n"
                               "id  1.00000E+00 -2.00000E+00\r\n"
                               "  \r\n"
                               "\r\n"
                               "pqr\r\n");
}

// A separated code renders as its field unless it fills the field right
// after a character that is not a blank: then one blank and all its digits.
TEST(TextOutput, SeparatedCodesKeepABlankBeforeThem) {
    scratch_dir dir;
    const std::string path = dir.file("codes.txt");
    {
        output_file f(path, "test_write");
        write_line(f, {A, {3, I(2)}}, "test_write", "ID ", separated{1}, separated{2}, separated{3});
        // 10 fills its field but follows the blank of "ID "; -9 fills its field after a digit and
        // gets one blank; 100 is too wide for I(2) and still keeps all its digits, where a plain
        // integer would turn into asterisks.
        write_line(f, {A, {3, I(2)}}, "test_write", "ID ", separated{10}, separated{-9}, separated{100});
        write_line(f, {A, {3, I(2)}}, "test_write", "ID", separated{12}, separated{1}, separated{-2147483647 - 1});
        // The empty text leaves 99 at the start of the line, with no character before it, so no
        // blank is added.
        write_line(f, {A, {3, I(2)}}, "test_write", "", separated{99}, separated{7}, separated{77});
        // Wrapped to a new line, the first code has nothing before it.
        write_line(f, {I(2)}, "test_write", separated{10}, separated{11});
        f.close();
    }
    EXPECT_EQ(read_file(path), "ID  1 2 3\r\n"
                               "ID 10 -9 100\r\n"
                               "ID 12 1 -2147483648\r\n"
                               "99 7 77\r\n"
                               "10\r\n"
                               "11\r\n");
}

TEST(TextOutput, TenThousandTextFieldsGivenOneMoreTextWriteTwoLines) {
    scratch_dir dir;
    const std::string path = dir.file("ids.txt");
    static const layout_entry ten_thousand_texts[] = {{10000, A}};
    {
        output_file f(path, "test_write");
        // The composer is driven directly since the values come from a loop; finish ends the line
        // still open, here the one holding "last".
        line_composer c(f, ten_thousand_texts, "test_write");
        for (int k = 0; k < 10001; ++k) c << (k == 10000 ? std::string_view("last") : std::string_view("ab "));
        c.finish();
        f.close();
    }
    // Blanks at the end of a result line are kept, unlike in the run log, so the first line has
    // 30000 characters before its line end.
    std::string first;
    for (int k = 0; k < 10000; ++k) first += "ab ";
    EXPECT_EQ(read_file(path), first + "\r\nlast\r\n");
}

TEST(TextOutput, LargeFilesArriveWhole) {
    // Far more than one buffer's worth, so that the file is written in
    // several blocks. The library alone (as a host loads it) has no
    // observer of its files.
    ASSERT_EQ(installed_output_observer(), nullptr);
    scratch_dir dir;
    const std::string path = dir.file("big.txt");
    std::string expected;
    {
        output_file f(path, "test_write");
        char line[32];
        for (int k = 0; k < 300000; ++k) {
            write_line(f, {A, I(7)}, "test_write", "row", k);
            // The expected text comes from snprintf, apart from the field renderer under test; at
            // 12 bytes a row the file reaches 3600000 bytes.
            std::snprintf(line, sizeof line, "row%7d\r\n", k);
            expected += line;
        }
        f.close();
    }
    EXPECT_EQ(read_file(path), expected);
}

TEST(TextOutput, FileNamesAndReplacement) {
    scratch_dir dir;
    test::write_file(dir.file("with blank.txt"), "an older and much longer content\r\nsecond line\r\n");
    {
        output_file f(dir.file("with blank.txt") + "     ", "test_write");
        EXPECT_EQ(f.name(), dir.file("with blank.txt"));
        write_line(f, {A}, "test_write", "new");
        f.close();
    }
    EXPECT_EQ(read_file(dir.file("with blank.txt")), "new\r\n");
    EXPECT_FALSE(std::filesystem::exists(dir.file("with blank.txt     ")));

    // A name of 259 characters opens; one of 260 fails like a missing file.
    std::string sub = dir.dir() + std::string(100, 'd');
    std::filesystem::create_directory(sub);
    const std::string name259 = sub + "/" + std::string(259 - sub.size() - 1, 'n');
    ASSERT_EQ(name259.size(), 259u);
    {
        output_file f(name259, "test_write");
        write_line(f, {A}, "test_write", "ok");
    }
    EXPECT_EQ(read_file(name259), "ok\r\n");
    EXPECT_RUN_ERROR(output_file(name259 + "x", "test_write"), 2,
                     "test_write.*No such file or directory");
    EXPECT_RUN_ERROR(output_file(dir.file("no/such/dir.txt"), "test_write"), 2,
                     "test_write.*no/such/dir\\.txt.*No such file or directory");
}

TEST(TextOutputFailure, FailedWritesEndTheRun) {
    // A full device must not leave a silent short file behind.
    EXPECT_RUN_ERROR(
        {
            output_file f("/dev/full", "test_write");
            write_line(f, {A}, "test_write", "lost");
            f.close();
        },
        2, "test_write.*/dev/full.*No space left on device");
    EXPECT_RUN_ERROR(
        {
            output_file f("/dev/full", "test_write");
            // The first full buffer fails.
            for (int k = 0; k < 200000; ++k) write_line(f, {A, I(10)}, "test_write", "line", k);
        },
        2, "No space left on device");
}

TEST(TextOutputFailure, FilesWrittenBeforeAFailureStayAsWritten) {
    scratch_dir dir;
    const std::string path = dir.file("partial.txt");
    EXPECT_RUN_ERROR(
        {
            output_file f(path, "test_write");
            write_line(f, {A, I(3)}, "test_write", "kept", 1);
            fail("other_step", "something else went wrong");
        },
        2, "other_step.*something else went wrong");
    EXPECT_EQ(read_file(path), "kept  1\r\n");
}

TEST(TextOutputFailure, ValueOfTheWrongKindForItsField) {
    scratch_dir dir;
    const std::string path = dir.file("kinds.txt");
    EXPECT_RUN_ERROR(
        {
            output_file f(path, "test_write");
            write_line(f, {A, I(3)}, "test_write", "a", 1, 2);
        },
        2, "test_write.*Expected CHARACTER for item 3 in formatted transfer, got INTEGER");
    // What was composed before the failure stays, and nothing after it: the
    // layout's end wrapped to a new line before the third value.
    EXPECT_EQ(read_file(path), "a  1\r\n");
    EXPECT_RUN_ERROR(
        {
            output_file f(path, "test_write");
            write_line(f, {I(3)}, "test_write", 1.5);
        },
        2, "Expected INTEGER for item 1 in formatted transfer, got REAL");
    EXPECT_EQ(read_file(path), "");
    EXPECT_RUN_ERROR(
        {
            output_file f(path, "test_write");
            write_line(f, {A, F(10, 4)}, "test_write", "a", 1);
        },
        2, "Expected REAL for item 2 in formatted transfer, got INTEGER");
    EXPECT_EQ(read_file(path), "a");
    EXPECT_RUN_ERROR(
        {
            output_file f(path, "test_write");
            write_line(f, {ES(13, 5)}, "test_write", "x");
        },
        2, "Expected REAL for item 1 in formatted transfer, got CHARACTER");
    EXPECT_EQ(read_file(path), "");
    EXPECT_RUN_ERROR(
        {
            output_file f(path, "test_write");
            write_line(f, {A}, "test_write", 2.0);
        },
        2, "Expected CHARACTER for item 1 in formatted transfer, got REAL");
    EXPECT_EQ(read_file(path), "");
}

// ---- the log line buffer

std::string compose_into_wline(const std::vector<std::string> &texts, layout l) {
    // The sink targets the shared buffer, so the returned copy shows all 500 columns, trailing
    // blanks included.
    wline_sink sink("test_log");
    line_composer c(sink, l, "test_log");
    for (const std::string &t : texts) c << std::string_view(t);
    c.finish();
    return std::string(state::wline, wline_length);
}

TEST(TextOutput, LogBufferHoldsExactlyFiveHundredCharacters) {
    static const layout_entry one_text[] = {A};
    static const layout_entry two_texts[] = {A, A};
    const std::string full(500, 'x');
    EXPECT_EQ(compose_into_wline({full}, one_text), full);
    EXPECT_EQ(compose_into_wline({std::string(200, 'a'), std::string(300, 'b')}, two_texts),
              std::string(200, 'a') + std::string(300, 'b'));
    EXPECT_EQ(compose_into_wline({"short"}, one_text), "short" + std::string(495, ' '));
}

TEST(TextOutputFailure, LogBufferOverflowIsEndOfRecord) {
    static const layout_entry one_text[] = {A};
    static const layout_entry two_texts[] = {A, A};
    static const layout_entry texts_and_count[] = {A, I(10)};
    EXPECT_RUN_ERROR(compose_into_wline({std::string(501, 'x')}, one_text), 2,
                     "test_log.*log line buffer.*End of record");
    EXPECT_RUN_ERROR(compose_into_wline({std::string(250, 'a'), std::string(251, 'b')}, two_texts),
                     2, "End of record");
    // A second line is more than the buffer holds.
    EXPECT_RUN_ERROR(compose_into_wline({"one", "two"}, one_text), 2, "End of record");
    EXPECT_RUN_ERROR(
        {
            wline_sink sink("test_log");
            line_composer c(sink, texts_and_count, "test_log");
            c << std::string_view(std::string(491, 'x')) << 7;
            c.finish();
        },
        2, "End of record");
}

TEST(TextOutput, StandardOutputText) {
    // Text for standard output gets one blank in front and ends in CR LF, as lines in the files
    // do.
    testing::internal::CaptureStdout();
    write_stdout_text("Sorting error");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), " Sorting error\r\n");
}

}  // namespace
}  // namespace vdx
