// The free-form lexer that the library's reader and `vardelmotrix check`
// both take their items from: what it splits a text into, and the faults it
// hands its sink (which, collecting, reads on past them).
#include "formats/free_form_items.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace vdx::lexis {
namespace {

struct collected final : lexing_faults {
    std::vector<std::pair<lexing_fault, long>> faults;
    void found(lexing_fault f, long line) override { faults.emplace_back(f, line); }
};

// An item as text: v"text", q"text" (quoted), u"text" (never closed),
// r"text" (behind a repeat count the run refuses), null,
// slash; a repeat count and the line in front: "2*v1.5@3".
std::string shown(const free_form_item &it) {
    std::string s;
    if (it.repeat != 1) s += std::to_string(it.repeat) + "*";
    switch (it.what) {
    case free_form_item::kind::value:
        s += (it.unclosed ? "u" : it.bad_repeat_count ? "r" : it.quoted ? "q" : "v") + std::string(it.text());
        break;
    case free_form_item::kind::null: s += "null"; break;
    case free_form_item::kind::slash: s += "slash"; break;
    case free_form_item::kind::end_of_data: s += "end"; break;
    }
    return s + "@" + std::to_string(it.line);
}

// Every item of a one-statement text, to the end of the data or a slash.
std::vector<std::string> items_of(const std::string &text, collected &sink) {
    item_lexer in(text.data(), text.data() + text.size(), sink);
    std::vector<std::string> got;
    for (;;) {
        const free_form_item it = in.next();
        got.push_back(shown(it));
        if (it.what == free_form_item::kind::end_of_data || it.what == free_form_item::kind::slash) return got;
    }
}

TEST(FreeFormItems, SplitsAsTheRunReads) {
    using v = std::vector<std::string>;
    const struct {
        const char *name;
        std::string text;
        v items;
    } cases[] = {
        {"blanks, tabs and line ends", "a  b\tc\r\nd", {"va@1", "vb@1", "vc@1", "vd@2", "end@2"}},
        {"one comma after a value separates, a second is a null", "1,2,,3", {"v1@1", "v2@1", "null@1", "v3@1", "end@1"}},
        {"a comma first is a null", ",1", {"null@1", "v1@1", "end@1"}},
        // The comma after a value's line end still belongs to that value.
        {"a comma on the next line separates", "1\n,2\n\n;3", {"v1@1", "v2@2", "v3@4", "end@4"}},
        {"semicolons as commas", "1;;2", {"v1@1", "null@1", "v2@1", "end@1"}},
        {"repeat counts", "3*0.5 2* x", {"3*v0.5@1", "2*null@1", "vx@1", "end@1"}},
        {"a repeated quoted text", "2*'a b' c", {"2*qa b@1", "vc@1", "end@1"}},
        {"a star not after digits is part of the value", "a*2 1a*2", {"va*2@1", "v1a*2@1", "end@1"}},
        {"quoted texts keep doubled marks and line ends", "'it''s'\n\"x\ny\" z", {"qit''s@1", "qx\ny@2", "vz@3", "end@3"}},
        {"a slash ends the statement where it stands", "1 2/ 3", {"v1@1", "v2@1", "slash@1"}},
        {"a slash ends an unquoted value", "ab/cd", {"vab@1", "slash@1"}},
        {"a slash inside quotes is text", "'a/b' c", {"qa/b@1", "vc@1", "end@1"}},
        {"nothing", "  \n\n", {"end@3"}},
    };
    for (const auto &c : cases) {
        collected sink;
        EXPECT_EQ(items_of(c.text, sink), c.items) << c.name;
        EXPECT_TRUE(sink.faults.empty()) << c.name;
    }
}

TEST(FreeFormItems, FaultsGoToTheSinkAndACollectingOneReadsOn) {
    const struct {
        const char *name;
        std::string text;
        std::vector<std::string> items;
        std::vector<std::pair<lexing_fault, long>> faults;
    } cases[] = {
        // The count stays part of a value, which is no number.
        {"a repeat count of zero", "1\n0*5 2", {"v1@1", "r0*5@2", "v2@2", "end@2"}, {{lexing_fault::bad_repeat_count, 2}}},
        {"a repeat count beyond the 4-byte integers", "2147483648*1",
         {"r2147483648*1@1", "end@1"}, {{lexing_fault::bad_repeat_count, 1}}},
        {"the largest repeat count", "2147483647*1", {"2147483647*v1@1", "end@1"}, {}},
        // Named by the line where the quote opened.
        {"a quote never closed", "a\n'b\nc", {"va@1", "ub\nc@2", "end@3"}, {{lexing_fault::quote_never_closed, 2}}},
    };
    for (const auto &c : cases) {
        collected sink;
        EXPECT_EQ(items_of(c.text, sink), c.items) << c.name;
        EXPECT_EQ(sink.faults, c.faults) << c.name;
    }
}

TEST(FreeFormItems, TheRestOfALineAndTheTextsAVariableGets) {
    collected sink;
    const std::string text = "id 1, 2 ,,3 / 4\nnext";
    item_lexer in(text.data(), text.data() + text.size(), sink);
    free_form_item it = in.next();
    EXPECT_EQ(shown(it), "vid@1");
    std::vector<std::string> rest;
    while (in.next_on_line(it)) rest.push_back(shown(it));
    EXPECT_EQ(rest, (std::vector<std::string>{"v1@1", "v2@1", "null@1", "v3@1"}));
    in.discard_line();
    in.start_statement();
    EXPECT_EQ(shown(in.next()), "vnext@2");

    const struct {
        std::string text;
        std::size_t length;
        std::string stored;
    } texts[] = {
        {"abc", 5, "abc  "},
        {"abcdef", 3, "abc"},
        {"'it''s'", 5, "it's "},
        // A line end inside quotes is dropped; a CR alone is text.
        {"'a\r\nb\nc\rd'", 6, "abc\rd "},
    };
    for (const auto &t : texts) {
        item_lexer one(t.text.data(), t.text.data() + t.text.size(), sink);
        std::string dest(t.length, '?');
        store_text(one.next(), dest.data(), dest.size());
        EXPECT_EQ(dest, t.stored) << t.text;
    }
}

}  // namespace
}  // namespace vdx::lexis
