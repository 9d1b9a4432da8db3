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

}  // namespace
