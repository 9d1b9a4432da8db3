// Free-form reading: separators, nulls, slashes, repeat counts, the line
// discipline between statements, the value forms and their errors.
#include "formats/file_buffer.h"
#include "formats/free_form_reader.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

namespace {

using vdx::free_form_reader;
using vdx::test::scratch_dir;
using vdx::test::write_file;

// Destinations hold this value before a read, so an item that a null or a slash leaves alone can
// be told from one that was stored. No input in the tables yields -7; a row that did would make
// the two cases look alike.
constexpr std::int32_t untouched = -7;

// Writes `content` to a scratch file and opens it.
struct input {
    // The order of the members matters: they are initialised as declared, so the directory exists
    // before the file is written into it, and the file is written before the reader opens it.
    // Destruction runs the other way, and the reader goes before its directory.
    scratch_dir dir;
    std::string path;
    free_form_reader reader;
    explicit input(std::string_view content, std::string_view file = "in.txt")
        : path(prepare(dir, content, file)), reader(path, "test_read") {}
    // Static because it runs while the object is still being built; it touches only its arguments.
    // Returning the path lets the write happen inside the initialiser of `path`, ahead of the
    // reader's.
    static std::string prepare(scratch_dir &d, std::string_view content, std::string_view file) {
        std::string p = d.file(file);
        write_file(p, content);
        return p;
    }
};

// Reads n integers as one statement, asking for them one at a time. The vector starts out filled
// with `untouched`, so the result shows which items the input skipped.
std::vector<std::int32_t> read_integers(std::string_view content, std::size_t n) {
    input in(content);
    std::vector<std::int32_t> v(n, untouched);
    auto s = in.reader.next_statement();
    for (auto &x : v) s.integer(x);
    s.end();
    return v;
}

TEST(FreeFormReader, SeparatorsNullsSlashAndRepeatCounts) {
    const std::int32_t u = untouched;
    struct row {
        const char *content;
        std::vector<std::int32_t> expected;
    };
    // Five items are asked of every row. In "1 2*,5 6" the 1 is item 1, "2*" gives nulls for items
    // 2 and 3, and the comma only closes the repeat, adding no null of its own; 5 and 6 are then
    // items 4 and 5.
    const row rows[] = {
        {"1 2 3 4 5", {1, 2, 3, 4, 5}},
        {"1,2;3\t4 ,  5", {1, 2, 3, 4, 5}},
        {"\n  \n\t\n 1\n2 3\r\n\r\n4\n5", {1, 2, 3, 4, 5}},
        {"1,,3,  ,5", {1, u, 3, u, 5}},
        {",2 3 4 5", {u, 2, 3, 4, 5}},
        {"\n\n ,2 3 4 5", {u, 2, 3, 4, 5}},  // a comma first after blank lines is a null
        {"1;;3 4 5", {1, u, 3, 4, 5}},
        {"1 2 / 4 5", {1, 2, u, u, u}},
        {"1 2/4 5 6", {1, 2, u, u, u}},
        {"1,2,/", {1, 2, u, u, u}},
        {"\n\n/ 1 2 3 4 5", {u, u, u, u, u}},
        {"3*9 4 5", {9, 9, 9, 4, 5}},
        {"2* 3 4 5", {u, u, 3, 4, 5}},
        {"1 2*,5 6", {1, u, u, 5, 6}},
        {"1 2*/ 5 6", {1, u, u, u, u}},
        {"5*-1", {-1, -1, -1, -1, -1}},
        {"2*3 9*4", {3, 3, 4, 4, 4}},
        {"1 2 3 4 5 6 7", {1, 2, 3, 4, 5}},
        {"1,2,\n3 4 5", {1, 2, 3, 4, 5}},
        // A line end is a blank, so a comma on the next line is still the
        // one separator after the value before it.
        {"1\n,2\n  ,  3\n4\n\n;5", {1, 2, 3, 4, 5}},
        {"1,\n,3 4 5", {1, u, 3, 4, 5}},
        {"1 2*\n,4 5", {1, u, u, 4, 5}},
        {"+1 -2 007 2147483647 -2147483647", {1, -2, 7, 2147483647, -2147483647}},
    };
    for (const row &r : rows) EXPECT_EQ(read_integers(r.content, 5), r.expected) << "input: " << r.content;
}

TEST(FreeFormReader, EachStatementStartsOnTheLineAfterItsLastValue) {
    // Values after the last one of a statement on its line are never read;
    // a value that ends its line does not make the next line be skipped.
    input in("1 2 3\n4   \n5\r\n6, 7 /\n'a\nb' x\n8 / 9\n10");
    std::int32_t a = 0, b = 0, c = 0, d = 0, e = 0, f = 0;
    // Room for exactly three characters and no terminator: the text is padded with blanks, not
    // ended by a zero byte, so the check below must pass the length.
    char t[3];
    in.reader.next_statement().integer(a).end();
    in.reader.next_statement().integer(b).end();
    in.reader.next_statement().integer(c).end();
    in.reader.next_statement().integer(d).end();
    in.reader.next_statement().text(t, 3).end();
    in.reader.next_statement().integer(e).integer(f).end();
    EXPECT_EQ((std::vector{a, b, c, d, e}), (std::vector{1, 4, 5, 6, 8}));
    EXPECT_EQ(f, 0);  // the slash ended the statement
    EXPECT_EQ(std::string(t, 3), "ab ");
    std::int32_t g = 0;
    in.reader.next_statement().integer(g).end();
    EXPECT_EQ(g, 10);
}

// Each token is converted by both entry points, and the results are compared bit by bit with the
// double the compiler makes of the literal. The last bit of the rounding is therefore part of what
// is tested.
TEST(FreeFormReader, RealForms) {
    struct row {
        const char *token;
        double expected;
    };
    const double inf = std::numeric_limits<double>::infinity();
    const row rows[] = {
        {"1", 1.0},
        {"-0", -0.0},
        {"0.1", 0.1},
        {".5", 0.5},
        {"5.", 5.0},
        {"-.25", -0.25},
        {"+3.5", 3.5},
        {"1.5-3", 0.0015},
        {"1.5+3", 1500.0},
        {"1.5D3", 1500.0},
        {"1.5d-3", 0.0015},
        {"2e5", 2e5},
        {"2E+05", 2e5},
        {"2.5e-3", 2.5e-3},
        {"0.30000000000000004", 0.30000000000000004},
        {"9007199254740993", 9007199254740992.0},  // halfway: to even
        {"123456789012345678901234567890", 123456789012345678901234567890.0},
        {"2.2250738585072011e-308", 2.2250738585072011e-308},
        {"4.9e-324", 4.9e-324},
        {"1.7976931348623157e308", 1.7976931348623157e308},
        {"1e400", inf},
        {"-1e400", -inf},
        {"1e-400", 0.0},
        {"0e99999", 0.0},
        {"1e99999999999999", inf},
        {"0.000001e-99999999999", 0.0},
        {"1.0e-22", 1.0e-22},
        {"123456789e-30", 123456789e-30},
        {"inf", inf},
        {"-Infinity", -inf},
        {"+INF", inf},
        {"iNfInItY", inf},
    };
    for (const row &r : rows) {
        // Once alone through real(), once inside a run of reals() so that
        // the hot path meets it too.
        input in(std::string(r.token) + "\n0.5 " + r.token + " 2\n");
        double single = 42.0;
        in.reader.next_statement().real(single).end();
        double run[3] = {};
        in.reader.next_statement().reals(run, 3).end();
        // The bits are compared because == takes -0.0 and 0.0 for equal, and the "-0" row would
        // then pass with its sign lost.
        EXPECT_EQ(std::bit_cast<std::uint64_t>(single), std::bit_cast<std::uint64_t>(r.expected))
            << r.token << " read as " << single;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(run[1]), std::bit_cast<std::uint64_t>(r.expected))
            << r.token << " read as " << run[1];
        // The neighbours show that the token in the middle was consumed exactly: a digit too many
        // or too few would spoil the 2 after it.
        EXPECT_EQ(run[0], 0.5);
        EXPECT_EQ(run[2], 2.0);
    }
    // NaN has its own loop because it equals nothing, itself included. Only isnan is asked, so
    // neither the sign of "-nAn" nor the payload is fixed by this test.
    for (const char *nan : {"NaN", "nan", "-nAn"}) {
        input in(nan);
        double v = 0.0;
        in.reader.next_statement().real(v).end();
        EXPECT_TRUE(std::isnan(v)) << nan;
    }
}

TEST(FreeFormReader, RealsWithStrideAndMixedSeparators) {
    input in("id 1 2 3\n0.5,0.25;-1\t\t2e1\n 3*7 ,, 8\n, 9 / 99\n");
    char id[4];
    std::int32_t a = 0, b = 0, c = 0;
    double row[20];
    for (double &x : row) x = -1.0;
    // Ten values with a stride of 2 go to row[0], row[2] and so on up to row[18]. The odd elements
    // must keep their -1.0, which the gap check below confirms.
    in.reader.next_statement().text(id, 4).integer(a).integer(b).integer(c).reals(row, 10, 2).end();
    const double expected[10] = {0.5, 0.25, -1, 20, 7, 7, 7, -1.0, 8, 9};
    for (int k = 0; k < 10; ++k) {
        EXPECT_EQ(row[2 * k], expected[k]) << "value " << k;
        EXPECT_EQ(row[2 * k + 1], -1.0) << "gap " << k;
    }
    EXPECT_EQ(std::string(id, 4), "id  ");
}

// Nulls are visible only because the vector starts at -1.0, a value that no row contains; keep it
// so when adding rows.
TEST(FreeFormReader, RealsMeetNullsRepeatsAndSlashes) {
    // The run of reals mixes its quick road with the general one; every
    // hand-off between them must keep the separator state.
    const double u = -1.0;
    struct row {
        const char *content;
        std::vector<double> expected;
    };
    // A case of the hand-off: in "1 2* 4 5" the plain 1 is followed by a repeat without a value,
    // so items 2 and 3 stay at -1.0, and 4 must then land in item 4. In "1.5-1" the sign alone
    // starts the exponent, which gives 0.15.
    const row rows[] = {
        {"0.5,,0.25 1 2", {0.5, u, 0.25, 1, 2}},
        {"0.5 , , 0.25\n,1\n2", {0.5, u, 0.25, 1, 2}},
        {"1 2*3 4 5", {1, 3, 3, 4, 5}},
        {"1 2* 4 5", {1, u, u, 4, 5}},
        {"1 2*,4 5", {1, u, u, 4, 5}},
        {"1 2,/ 4 5", {1, 2, u, u, u}},
        {"1 2/", {1, 2, u, u, u}},
        {"1.5D0 2 1.5-1 4 5", {1.5, 2, 0.15, 4, 5}},
        {"1\n\n2\r\n\t3;4,5", {1, 2, 3, 4, 5}},
    };
    for (const row &r : rows) {
        input in(r.content);
        std::vector<double> v(5, u);
        in.reader.next_statement().reals(v.data(), v.size()).end();
        EXPECT_EQ(v, r.expected) << "input: " << r.content;
    }
}

TEST(FreeFormReader, ReadsFilesWhoseSizeIsNotKnownInAdvance) {
    // A pipe reports no size: the buffer must grow while it is read.
    scratch_dir d;
    const std::string fifo = d.file("pipe");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const int n = 50000;
    // The writer needs its own thread: opening a pipe for writing waits until someone opens it for
    // reading, and that happens only when the reader is constructed below.
    std::thread writer([&] {
        std::string text;
        // The numbers 0 to 49999 with one separator each make 288890 bytes, ten numbers to a line,
        // so the single statement below runs over 5000 lines.
        for (int k = 0; k < n; ++k) text += std::to_string(k) + (k % 10 == 9 ? "\n" : " ");
        std::FILE *f = std::fopen(fifo.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
    });
    free_form_reader r(fifo, "test_read");
    // Joining before the first statement relies on the constructor having drained the pipe. The
    // text is larger than the usual pipe buffer of 64 KiB on Linux, so a reader that fetched its
    // bytes only on demand would leave the writer blocked and this join waiting for ever.
    writer.join();
    std::vector<double> v(n);
    r.next_statement().reals(v.data(), v.size()).end();
    for (int k = 0; k < n; ++k) ASSERT_EQ(v[static_cast<std::size_t>(k)], k);
}

TEST(FreeFormReader, Texts) {
    struct row {
        const char *content;
        std::size_t length;
        const char *expected;
    };
    // Length is the size of the destination: shorter values are padded with blanks, longer ones
    // cut. Inside quotes a doubled quote stands for one, so "'it''s'" gives it's and two blanks in
    // six characters, and a line end inside the quotes vanishes without leaving a blank.
    const row rows[] = {
        {"ab", 5, "ab   "},
        {"abcdefgh", 5, "abcde"},
        {"'a b,c/d;e'", 11, "a b,c/d;e  "},
        {"\"it's\"", 6, "it's  "},
        {"'it''s'", 6, "it's  "},
        {"\"say \"\"hi\"\"\"", 10, "say \"hi\"  "},
        {"'C:\\My Data\\x'", 14, "C:\\My Data\\x  "},
        {"C:\\data\\mmp.txt", 15, "C:\\data\\mmp.txt"},
        {"'two\nlines'", 10, "twolines  "},
        {"'two\r\nlines'", 10, "twolines  "},
        {"data/run1/mmp.txt", 10, "data      "},  // the slash ends the value
        {"a;b", 3, "a  "},
        {"''", 2, "  "},
        {"3*ab", 2, "ab"},
    };
    for (const row &r : rows) {
        input in(r.content);
        // The fill is a character that no expected text contains, so a byte the reader fails to
        // pad shows up in the comparison.
        std::string dest(r.length, '#');
        in.reader.next_statement().text(dest.data(), r.length).end();
        EXPECT_EQ(dest, r.expected) << "input: " << r.content;
    }
}

TEST(FreeFormReader, PathWithSlashesQuotedOrNot) {
    input in("results/run1/\n'results/run1/'\nnext\n");
    std::string a(20, '#'), b(20, '#'), c(20, '#');
    std::int32_t untouched_int = 5;
    in.reader.next_statement().text(a.data(), 20).integer(untouched_int).end();
    in.reader.next_statement().text(b.data(), 20).end();
    in.reader.next_statement().text(c.data(), 20).end();
    EXPECT_EQ(a, vdx::test::padded("results", 20));
    EXPECT_EQ(untouched_int, 5);
    EXPECT_EQ(b, vdx::test::padded("results/run1/", 20));
    EXPECT_EQ(c, vdx::test::padded("next", 20));
}

TEST(FreeFormReader, ExclusionListEndsQuietlyAtEndOfFile) {
    for (const char *content : {"a\nb\n", "a\r\nb", "a\n\nb\n\n  \n", "  a  c\nb  d\n"}) {
        input in(content);
        std::vector<std::string> ids;
        for (;;) {
            char id[3];
            auto s = in.reader.next_statement();
            // A false return means that no value was left, so the loop stops without calling
            // end(). In the last input end() is what drops the c and the d, since the next
            // identifier is sought on a new line.
            if (!s.text_or_end_of_file(id, 3)) break;
            s.end();
            ids.emplace_back(id, 3);
        }
        EXPECT_EQ(ids, (std::vector<std::string>{"a  ", "b  "})) << "input: " << content;
    }
    // A file without a single byte ends the list on the very first request.
    input empty("");
    char id[3];
    EXPECT_FALSE(empty.reader.next_statement().text_or_end_of_file(id, 3));
}

TEST(FreeFormReader, FileExists) {
    scratch_dir d;
    write_file(d.file("here.txt"), "x");
    write_file(d.file("with blank.txt"), "x");
    // Blanks at the end of a name are padding and are ignored, as for a fixed-length name.
    EXPECT_TRUE(vdx::file_exists(d.file("here.txt") + "    "));
    EXPECT_TRUE(vdx::file_exists(d.file("with blank.txt")));
    EXPECT_FALSE(vdx::file_exists(d.file("missing.txt")));
    // The name asked for is "here.txt x". A blank inside a name belongs to it, so cutting at the
    // first blank would wrongly find here.txt.
    EXPECT_FALSE(vdx::file_exists(d.file("here.txt ") + "x"));
}

// ---- failures: the message names the routine, the file, the line and the
// problem, and the run ends with status 2.

struct failing_read {
    const char *content;
    // Compared for equality, not matched as a regular expression, so it must be the complete
    // wording.
    const char *pattern;  // after "line N: "
    long line;
};

// The reader is opened in here, so a file that cannot be opened fails inside the call, where the
// caller is watching for the error, just as a bad value does.
void read_three_integers(const std::string &path) {
    free_form_reader r(path, "test_read");
    std::int32_t a, b, c;
    r.next_statement().integer(a).integer(b).integer(c).end();
}

// Item 1 goes through real() and items 2 and 3 through reals(), so the position of a bad token in
// a row chooses the code that meets it. The item numbers in the messages run on across the two
// calls.
void read_three_reals(const std::string &path) {
    free_form_reader r(path, "test_read");
    double v[3];
    r.next_statement().real(v[0]).reals(v + 1, 2).end();
}

// The error names the reading routine, the file and the line of the
// statement, and the run would end with status 2 and that message.
void expect_read_failure(const std::optional<vdx::run_error> &e, const std::string &path, const failing_read &r) {
    // Must be an ASSERT: the lines below dereference the optional. It leaves only this function,
    // so the caller goes on with its next row.
    ASSERT_TRUE(e.has_value()) << "read without failing: " << r.content;
    EXPECT_EQ(e->routine(), "test_read") << r.content;
    EXPECT_EQ(e->file(), path) << r.content;
    EXPECT_EQ(e->line(), r.line) << r.content;
    EXPECT_EQ(e->problem(), r.pattern) << r.content;
    EXPECT_EQ(e->status(), vdx::exit_status_failure) << r.content;
    EXPECT_EQ(e->message_text(), "vardelmotrix: error in test_read: file \"" + path + "\", line " +
                                     std::to_string(r.line) + ": " + r.pattern + "\n")
        << r.content;
}

TEST(FreeFormReaderFailure, BadIntegers) {
    // Items are counted after repeats are expanded: in "2*1 3." the repeat fills items 1 and 2, so
    // the bad token is item 3. The accepted range is symmetric, which makes -2147483648 an
    // overflow although 32 bits could hold it.
    const failing_read rows[] = {
        {"1.0 2 3", "Bad integer for item 1 in list input", 1},
        {"1\n\n2\n1.5", "Bad integer for item 3 in list input", 4},
        {"1 x 3", "Bad integer for item 2 in list input", 1},
        {"1 2 1e3", "Bad integer for item 3 in list input", 1},
        {"1 2 -", "Bad integer for item 3 in list input", 1},
        {"1 '2' 3", "Bad integer for item 2 in list input", 1},
        {"1 2 12a", "Bad integer for item 3 in list input", 1},
        {"2*1 3.", "Bad integer for item 3 in list input", 1},
        {"2147483648 1 1", "Integer overflow while reading item 1", 1},
        {"1 -2147483648 1", "Integer overflow while reading item 2", 1},
        {"1 2\n99999999999999999999", "Integer overflow while reading item 3", 2},
    };
    for (const failing_read &r : rows) {
        scratch_dir d;
        write_file(d.file("bad.txt"), r.content);
        expect_read_failure(vdx::test::run_error_of([&] { read_three_integers(d.file("bad.txt")); }), d.file("bad.txt"), r);
    }
}

TEST(FreeFormReaderFailure, BadReals) {
    // Several rows are near misses of accepted forms: "1.5+3" is a number but "1.5+" has no
    // exponent digits, and "nan" is read but "nan(1)" is not.
    const failing_read rows[] = {
        {"1.5e 1 1", "Bad real number in item 1 of list input", 1},
        {"1 1..5 1", "Bad real number in item 2 of list input", 1},
        {"1 2\n e5", "Bad real number in item 3 of list input", 2},
        {"1 1.5x 1", "Bad real number in item 2 of list input", 1},
        {"1 --1 1", "Bad real number in item 2 of list input", 1},
        {"1 1.5+ 1", "Bad real number in item 2 of list input", 1},
        {"1 1 infinit", "Bad real number in item 3 of list input", 1},
        {"1 1 nan(1)", "Bad real number in item 3 of list input", 1},
        {"1 1 0x10", "Bad real number in item 3 of list input", 1},
        {"1 1 '1.5'", "Bad real number in item 3 of list input", 1},
        {"1 1 1.5E+-3", "Bad real number in item 3 of list input", 1},
    };
    for (const failing_read &r : rows) {
        scratch_dir d;
        write_file(d.file("bad.txt"), r.content);
        expect_read_failure(vdx::test::run_error_of([&] { read_three_reals(d.file("bad.txt")); }), d.file("bad.txt"), r);
    }
}

TEST(FreeFormReaderFailure, EndOfFileAndMissingFiles) {
    // The message names the line where the incomplete statement began.
    const failing_read short_files[] = {
        {"1 2", "End of file", 1},
        {"\n\n1\n2\n\n", "End of file", 3},
        {"", "End of file", 1},
        {"\n1,2,", "End of file", 2},
        {"1 2 'open quote\n", "End of file", 1},
    };
    for (const failing_read &r : short_files) {
        scratch_dir d;
        write_file(d.file("short.txt"), r.content);
        expect_read_failure(vdx::test::run_error_of([&] { read_three_integers(d.file("short.txt")); }), d.file("short.txt"),
                            r);
    }
    {
        // A record of reals that the file cuts short.
        scratch_dir d;
        write_file(d.file("short.txt"), "\n\n0.5\n0.25\n");
        EXPECT_RUN_ERROR(read_three_reals(d.file("short.txt")), 2,
                         "short\\.txt\", line 3: End of file");
        // The same shortage met by reals() alone, without a real() before it.
        write_file(d.file("short.txt"), "\n0.5 0.25\n");
        EXPECT_RUN_ERROR(
            {
                free_form_reader r(d.file("short.txt"), "test_read");
                double v[3];
                r.next_statement().reals(v, 3).end();
            },
            2, "short\\.txt\", line 2: End of file");
    }
    scratch_dir d;
    write_file(d.file("quote.txt"), "1 2\n'never closed\n\n\n");
    EXPECT_RUN_ERROR(read_three_integers(d.file("quote.txt")), 2,
                     "quote\\.txt\", line 2: End of file");
    EXPECT_RUN_ERROR(read_three_integers(d.file("missing.txt")), 2,
                     "test_read.*missing\\.txt.*No such file");
    EXPECT_RUN_ERROR(read_three_integers(d.path().string()), 2, "test_read.*directory");
    // A name of 260 characters is over the usual limit of 255 bytes for one file name, yet the
    // message expected is the one for a missing file.
    EXPECT_RUN_ERROR(read_three_integers(std::string(260, 'x')), 2, "No such file");
}

// The fast road for plain decimals must give the same double as the exact
// road; a D exponent always takes the exact road.
TEST(FreeFormReader, FastPathAgreesWithExactConversion) {
    // A fixed seed gives the same 200000 numbers on each run, so a value reported as wrong can be
    // found again.
    std::mt19937_64 rng(20261222);
    std::string plain, exact;
    const int n = 200000;
    char buf[64];
    for (int k = 0; k < n; ++k) {
        // The random shift spreads the lengths from one digit to twenty; without it nearly all the
        // numbers would have 19 or 20.
        const std::uint64_t m = rng() >> (rng() % 64);
        const int digits = std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(m));
        std::string t(buf, static_cast<std::size_t>(digits));
        // The position runs from 0 to `digits` inclusive, so forms such as ".123" and "123." occur
        // too. The sign is put in afterwards and does not shift the point.
        const int point = static_cast<int>(rng() % static_cast<std::uint64_t>(digits + 1));
        t.insert(static_cast<std::size_t>(point), ".");
        if (rng() % 2) t.insert(0, "-");
        const int e = static_cast<int>(rng() % 61) - 30;
        const bool with_exponent = rng() % 2 == 0;
        plain += t;
        exact += t;
        if (with_exponent) plain += "e" + std::to_string(e);
        // Both files hold the same number in different spelling: 1234 with the point at 2 and
        // exponent -5 is "12.34e-5" in one and "12.34D-5" in the other. Without an exponent the
        // exact file still gets "D0", which keeps the value and forces the exact road.
        exact += "D" + std::to_string(with_exponent ? e : 0);
        plain += k % 7 == 6 ? "\n" : " ";
        exact += k % 7 == 6 ? "\n" : " ";
    }
    scratch_dir d;
    write_file(d.file("plain.txt"), plain);
    write_file(d.file("exact.txt"), exact);
    std::vector<double> a(n), b(n);
    free_form_reader ra(d.file("plain.txt"), "test_read");
    free_form_reader rb(d.file("exact.txt"), "test_read");
    ra.next_statement().reals(a.data(), a.size()).end();
    rb.next_statement().reals(b.data(), b.size()).end();
    int mismatches = 0;
    // Stops after ten mismatches, so that a broken conversion does not flood the report.
    for (int k = 0; k < n && mismatches < 10; ++k) {
        if (std::bit_cast<std::uint64_t>(a[k]) != std::bit_cast<std::uint64_t>(b[k])) {
            ++mismatches;
            ADD_FAILURE() << "value " << k << ": fast " << a[k] << " exact " << b[k];
        }
    }
}

}  // namespace
