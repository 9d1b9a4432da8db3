// Reference vectors (tests/data/text/, made by tests/reference/): thousands
// of doubles in F10.4, F10.6, ES13.5 and ES20.10, integers in I2 to I10, and
// one-line free-form reads of tricky inputs as integer, real and text.
#include "formats/free_form_reader.h"
#include "text/text_field.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Splits each line of a reference file into cells, skipping lines that start with '#'. A missing
// file gives no rows, and the callers' minimum row counts then stop the test instead of letting it
// pass with nothing compared.
std::vector<std::vector<std::string>> rows_of(const std::string &name, char separator) {
    std::ifstream in(vdx::test::data_path("text/" + name));
    EXPECT_TRUE(in.good()) << name;
    std::vector<std::vector<std::string>> rows;
    std::string line;
    while (std::getline(in, line)) {
        if (line.starts_with('#')) continue;
        std::vector<std::string> cells;
        std::size_t start = 0;
        // Empty cells are kept, because callers find their expected values by position: with
        // separator '|', "a||b" gives "a", "" and "b", and a separator at the end gives a last
        // empty cell.
        for (;;) {
            const std::size_t s = line.find(separator, start);
            if (s == std::string::npos) {
                cells.push_back(line.substr(start));
                break;
            }
            cells.push_back(line.substr(start, s - start));
            start = s + 1;
        }
        rows.push_back(cells);
    }
    return rows;
}

// Takes the bits of the double in hexadecimal, so "3ff0000000000000" is 1.0. No decimal conversion
// can disturb the input, and negative zero and not-a-number can be given too.
double double_of(const std::string &hex) { return std::bit_cast<double>(std::stoull(hex, nullptr, 16)); }

// Cuts the buffer at the end pointer that the renderer returns, so a field that is too short or
// too long differs from the expected text by its length alone.
template <class Render>
std::string field_text(int width, Render render) {
    std::string s(static_cast<std::size_t>(width) + 1, '#');
    char *end = render(s.data());
    s.resize(static_cast<std::size_t>(end - s.data()));
    return s;
}

TEST(TextReference, RealFields) {
    const auto rows = rows_of("fields.txt", '|');
    ASSERT_GT(rows.size(), 4000u);
    int failures = 0;
    for (const auto &r : rows) {
        const double x = double_of(r[0]);
        const std::string got[4] = {
            field_text(10, [&](char *o) { return vdx::render_fixed(o, x, 10, 4); }),
            field_text(10, [&](char *o) { return vdx::render_fixed(o, x, 10, 6); }),
            field_text(13, [&](char *o) { return vdx::render_scientific(o, x, 13, 5); }),
            field_text(20, [&](char *o) { return vdx::render_scientific(o, x, 20, 10); }),
        };
        static const char *const names[4] = {"F10.4", "F10.6", "ES13.5", "ES20.10"};
        for (int k = 0; k < 4; ++k) {
            // Cell 0 holds the value, so format k is compared with cell k + 1. The counter moves
            // only on a mismatch; after 20 reports further mismatches are still counted but no
            // longer printed.
            if (got[k] != r[static_cast<std::size_t>(k) + 1] && ++failures <= 20)
                ADD_FAILURE() << r[0] << " in " << names[k] << ": got \"" << got[k] << "\" want \""
                              << r[static_cast<std::size_t>(k) + 1] << "\"";
        }
    }
    EXPECT_EQ(failures, 0);
}

TEST(TextReference, IntegerFields) {
    const auto rows = rows_of("integers.txt", '|');
    ASSERT_GT(rows.size(), 400u);
    for (const auto &r : rows) {
        const auto v = static_cast<std::int32_t>(std::stol(r[0]));
        // Widths 2 to 10 stand in cells 1 to 9, hence the index w - 1.
        for (int w = 2; w <= 10; ++w) {
            EXPECT_EQ(field_text(w, [&](char *o) { return vdx::render_integer(o, v, w); }),
                      r[static_cast<std::size_t>(w) - 1])
                << v << " in I" << w;
        }
    }
}

// One read statement of one item from a file holding `input` and a line end.
struct one_line_file {
    // Must stay declared before path: members are initialized in declaration order, and path is
    // built from dir.
    vdx::test::scratch_dir dir;
    std::string path;
    explicit one_line_file(const std::string &input) : path(dir.file("in.txt")) {
        vdx::test::write_file(path, input + "\n");
    }
};

// Opens the file anew on each call, as do the two readers below, so all three kinds read the same
// input from its start.
void read_integer(const std::string &path, std::int32_t &v) {
    vdx::free_form_reader r(path, "reference_read");
    r.next_statement().integer(v).end();
}
void read_real(const std::string &path, double &v) {
    vdx::free_form_reader r(path, "reference_read");
    r.next_statement().real(v).end();
}
void read_text(const std::string &path, char *v) {
    vdx::free_form_reader r(path, "reference_read");
    // Exactly 6 characters and no terminator; the caller's array must have room for them.
    r.next_statement().text(v, 6).end();
}

// Status "-1" stands for the end of the file, whatever kind is read; any other failing status
// expects the pattern for that kind.
const char *failure_pattern(const std::string &status, const char *bad) {
    return status == "-1" ? "End of file" : bad;
}

TEST(TextReferenceFailure, OneLineReads) {
    const auto rows = rows_of("list_reads.txt", '\t');
    ASSERT_GT(rows.size(), 80u);
    for (const auto &r : rows) {
        // The input comes first, then a status and an expected value for each of integer, real and
        // text. The value is compared only where the status is "0".
        ASSERT_EQ(r.size(), 7u) << r[0];
        const one_line_file f(r[0]);
        SCOPED_TRACE("input \"" + r[0] + "\"");
        if (r[1] == "0") {
            // A start value other than 0 reveals a read that succeeds without storing anything: v
            // is then still -7, which the expected cell can ask for.
            std::int32_t v = -7;
            read_integer(f.path, v);
            EXPECT_EQ(std::to_string(v), r[2]);
        } else {
            std::int32_t v = -7;
            EXPECT_RUN_ERROR(read_integer(f.path, v), 2,
                             failure_pattern(r[1], "(Bad integer for item 1 in list input|Integer overflow while "
                                              "reading item 1|Bad repeat count)"));
        }
        if (r[3] == "0") {
            double v = -7.0;
            read_real(f.path, v);
            const double want = double_of(r[4]);
            // Not-a-number has many bit patterns, so any of them will do. Everything else is
            // compared by bits, which tells -0.0 from 0.0 where == would not.
            if (std::isnan(want)) EXPECT_TRUE(std::isnan(v));
            else EXPECT_EQ(std::bit_cast<std::uint64_t>(v), std::bit_cast<std::uint64_t>(want)) << v;
        } else {
            double v = -7.0;
            EXPECT_RUN_ERROR(read_real(f.path, v), 2,
                             failure_pattern(r[3], "(Bad real number in item 1 of list input|Bad repeat count)"));
        }
        // Plays the part of -7 for text: characters that the read does not store remain visible in
        // the comparison.
        char t[6] = {'u', 'n', 't', 'c', 'h', 'd'};
        if (r[5] == "0") {
            read_text(f.path, t);
            EXPECT_EQ(std::string(t, 6), r[6]);
        } else {
            EXPECT_RUN_ERROR(read_text(f.path, t), 2,
                             failure_pattern(r[5], "Bad repeat count"));
        }
    }
}

}  // namespace
