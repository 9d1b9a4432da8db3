// The free-form reader in the mode that collects its faults (over bytes,
// as `vardelmotrix check` and the parameter look-ahead read): every fault
// the file reader ends the run on is handed to the sink with its line, item
// and text, and reading goes on; the first one is what the file reader of
// the same bytes ends the run with.
#include "formats/free_form_reader.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using vdx::free_form_reader;
using vdx::read_fault;

struct collected final : vdx::read_faults {
    std::vector<std::string> faults;
    void found(const read_fault &f) override {
        static const char *const names[] = {"bad_integer", "overflow", "bad_real", "bad_repeat", "end_of_file", "misuse"};
        faults.push_back(std::string(names[static_cast<int>(f.what)]) + " line " + std::to_string(f.line) + " item " +
                         std::to_string(f.item) + " '" + std::string(f.text) + "'");
    }
};

constexpr std::int32_t untouched = -7;

// Statements of two integers each, until `statements` are read.
std::vector<std::int32_t> read_pairs(free_form_reader &in, int statements) {
    std::vector<std::int32_t> v(static_cast<std::size_t>(2 * statements), untouched);
    for (int k = 0; k < statements; ++k) in.next_statement().integer(v[2 * k]).integer(v[2 * k + 1]).end();
    return v;
}

TEST(FreeFormCollecting, EveryFaultIsCollectedAndTheFileReaderEndsOnTheFirst) {
    const std::int32_t u = untouched;
    const struct {
        const char *name;
        std::string text;
        int statements;
        std::vector<std::int32_t> values;
        std::vector<std::string> faults;
        const char *first_message;  // the file reader's
    } cases[] = {
        {"one fault a statement", "1 x\n2147483648 2\n0*5 3\n4 '5'\n", 4, {1, u, u, 2, u, 3, 4, u},
         {"bad_integer line 1 item 2 'x'", "overflow line 2 item 1 '2147483648'", "bad_repeat line 3 item 1 ''",
          "bad_integer line 3 item 1 '0*5'", "bad_integer line 4 item 2 '5'"},
         "Bad integer for item 2 in list input"},
        // The statement that meets the end is named by its first value's
        // line; the statements after it meet the end too.
        {"the end of the data", "1 2\n3\n", 3, {1, 2, 3, u, u, u},
         {"end_of_file line 2 item 2 ''", "end_of_file line 3 item 1 ''"}, "End of file"},
        {"a quote never closed", "1 2\n3 'four\n5 6\n", 2, {1, 2, 3, u}, {"end_of_file line 2 item 2 ''"},
         "End of file"},
        {"no fault", "1,,3\n/\n", 2, {1, u, u, u}, {}, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        collected sink;
        free_form_reader in("in.txt", c.text, sink);
        EXPECT_EQ(read_pairs(in, c.statements), c.values);
        EXPECT_EQ(sink.faults, c.faults);

        vdx::test::scratch_dir dir;
        vdx::test::write_file(dir.file("in.txt"), c.text);
        const auto failure = vdx::test::run_error_of([&] {
            free_form_reader file(dir.file("in.txt"), "test_read");
            read_pairs(file, c.statements);
        });
        if (c.first_message == nullptr) {
            EXPECT_FALSE(failure.has_value());
        } else {
            ASSERT_TRUE(failure.has_value());
            EXPECT_NE(failure->message_text().find(c.first_message), std::string::npos) << failure->message_text();
            const std::string first_line = c.faults.front().substr(c.faults.front().find("line "));
            EXPECT_NE(failure->message_text().find(first_line.substr(0, first_line.find(" item"))), std::string::npos)
                << failure->message_text();
        }
    }
}

TEST(FreeFormCollecting, TextsAndRealsAsTheFileReaderStoresThem) {
    collected sink;
    free_form_reader in("in.txt", "'it''s here' 1.5D-3 2*0.25\nab/cd 1x\n", sink);
    char text[8];
    double r[3] = {0, 0, 0};
    in.next_statement().text(text, sizeof text).reals(r, 3).end();
    EXPECT_EQ(std::string(text, sizeof text), "it's her");
    EXPECT_EQ(r[0], 1.5e-3);
    EXPECT_EQ(r[1], 0.25);
    EXPECT_EQ(r[2], 0.25);
    double x = untouched;
    in.next_statement().text(text, sizeof text).real(x).end();
    EXPECT_EQ(std::string(text, sizeof text), "ab      ");
    EXPECT_EQ(x, untouched);  // the slash ended the statement
    in.next_statement().real(x).end();
    EXPECT_EQ(sink.faults, std::vector<std::string>{"end_of_file line 3 item 1 ''"});
    EXPECT_EQ(in.size(), 36u);
    EXPECT_TRUE(in.contains_any_of("/"));
    EXPECT_FALSE(in.is_regular_file());
}

// The items a client that judges them itself is handed (`vardelmotrix
// check`), over bytes read where they are: each statement's items as its
// variables would take them, with kind, text and line, whole however long,
// and what its last line still held.
std::string walk(free_form_reader &in, int per_statement) {
    using got = free_form_reader::statement::item_kind;
    std::string out;
    while (in.skip_to_value()) {
        out += "[" + std::to_string(in.line()) + ":" + std::string(in.rest_of_current_line()) + "]";
        auto st = in.next_statement();
        bool over = false;
        for (int k = 0; k < per_statement && !over; ++k) {
            const vdx::lexis::free_form_item *item = nullptr;
            const auto got_item = st.item(item);
            const vdx::lexis::free_form_item &it = item != nullptr ? *item : vdx::lexis::free_form_item{};
            switch (got_item) {
            case got::value:
                out += " v" + std::to_string(it.line) + (it.quoted ? "q" : "") + (it.unclosed ? "u" : "") +
                       (it.bad_repeat_count ? "r" : "") + "'" + std::string(it.text()) + "'";
                break;
            case got::null: out += " n" + std::to_string(it.line); break;
            case got::ended: out += " /"; over = true; break;
            case got::end_of_data: out += " $"; over = true; break;
            }
        }
        if (st.slash_seen()) st.end();
        else out += " left " + std::to_string(st.end_counting_rest());
        out += "\n";
    }
    return out;
}

TEST(FreeFormCollecting, ItemsComeWholeWithTheirKindAndWhatTheLineStillHeld) {
    const std::string long_id(50, 'i');
    const struct {
        const char *name;
        std::string text;
        int per_statement;
        std::string items;
    } cases[] = {
        {"values and what is left", "a 1 2 3 4\nb 5\n", 3,
         "[1:a 1 2 3 4] v1'a' v1'1' v1'2' left 2\n[2:b 5] v2'b' v2'5' $ left 0\n"},
        {"nulls, repeat counts, and the left ones' r", "x,,2*7 3*\n\n  y;1\n", 4,
         "[1:x,,2*7 3*] v1'x' n1 v1'7' v1'7' left 3\n[3:y;1] v3'y' v3'1' $ left 0\n"},
        {"a slash ends the statement and its line", "p 1/ 2 3\nq 4 5\n", 3,
         "[1:p 1/ 2 3] v1'p' v1'1' /\n[2:q 4 5] v2'q' v2'4' v2'5' left 0\n"},
        {"a statement across lines", "r 1\n2 3\n", 4, "[1:r 1] v1'r' v1'1' v2'2' v2'3' left 0\n"},
        {"an identifier longer than any variable", long_id + " 1\n", 2,
         "[1:" + long_id + " 1] v1'" + long_id + "' v1'1' left 0\n"},
        {"quoted, a refused repeat count, a quote never closed", "'a b' 0*5 'open\n1\n", 4,
         "[1:'a b' 0*5 'open] v1q'a b' v1r'0*5' v1qu'open\n1\n' $ left 0\n"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        collected sink;
        free_form_reader in("in.txt", c.text, sink, free_form_reader::items_only{});
        EXPECT_EQ(walk(in, c.per_statement), c.items);
    }
}

// Over bytes without the padding that the conversion of reals reads past a
// value at, a real is refused as a misuse, not read past the bytes.
TEST(FreeFormCollecting, ItemsOnlyBytesRefuseReals) {
    collected sink;
    const std::string bytes = "1.5 2.5\n3.5\n";
    free_form_reader in("in.txt", bytes, sink, free_form_reader::items_only{});
    double r[2] = {untouched, untouched};
    in.next_statement().reals(r, 2).end();
    double x = untouched;
    in.next_statement().real(x).end();
    EXPECT_EQ(r[0], untouched);
    EXPECT_EQ(x, untouched);
    ASSERT_EQ(sink.faults.size(), 2u);
    EXPECT_EQ(sink.faults[0].rfind("misuse", 0), 0u) << sink.faults[0];
    EXPECT_EQ(sink.faults[1].rfind("misuse", 0), 0u) << sink.faults[1];
}

}  // namespace
