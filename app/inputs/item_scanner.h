// Free-form items, split by the library's own lexer, and numbers judged by
// the run's own lexing.
#pragma once

#include "formats/decimal_parsing.h"
#include "formats/free_form_items.h"
#include "formats/free_form_reader.h"
#include "formats/free_form_lexis.h"

#include <cctype>
#include <cstdint>
#include <optional>
#include <string_view>

namespace vdx::cli::check_detail {

// The item a variable of a statement takes.
struct item {
    std::string_view text;
    std::int64_t line = 0;
    bool null = false;    // nothing between separators: the variable keeps its value
    bool quoted = false;  // a quoted text (quote marks removed, doubled ones kept doubled)
    bool unclosed = false;  // a quoted text that runs to the end of the file
    bool bad_repeat_count = false;  // behind a repeat count the run refuses: the run fails on it
    const char *data_end = nullptr;  // the end of the bytes the text lies in
};

// An item of the library's reader as check judges it; `data_end`: the end
// of the bytes it lies in.
inline item item_of(const lexis::free_form_item &got, const char *data_end) {
    item it;
    it.line = got.line;
    it.null = got.what == lexis::free_form_item::kind::null;
    if (!it.null) {
        it.text = got.text();
        it.quoted = got.quoted;
        it.unclosed = got.unclosed;
        it.bad_repeat_count = got.bad_repeat_count;
    }
    it.data_end = data_end;
    return it;
}

// The items of a file as the library's own read statements take them: the
// library's free-form reader over the bytes where they are, its statements
// walked item by item (a repeat count gives its value once per variable, a
// slash ends the statement) and read on past the faults that end a run:
// check names those by the values they leave (a repeat count of zero stays
// part of a value that is no number, a quoted text that is never closed
// runs to the end of the file).
class item_scanner final : read_faults {
public:
    explicit item_scanner(std::string_view s) : s_(s), reader_("", s, *this, free_form_reader::items_only{}) {}
    item_scanner(const item_scanner &) = delete;
    item_scanner &operator=(const item_scanner &) = delete;

    // The reader the items come from, for a walk of the records by the
    // MMp reader after the header; the end of the bytes its items lie in.
    free_form_reader &reader() { return reader_; }
    const char *data_end() const { return s_.data() + s_.size(); }

    std::int64_t line() const { return reader_.line(); }
    // The text of the current line from the current position on.
    std::string_view rest_of_current_line() const { return reader_.rest_of_current_line(); }
    bool slash_seen() const { return statement_ && statement_->slash_seen(); }

    // Skips empty lines; false at the end of the file.
    bool start_statement() {
        statement_.emplace(reader_.next_statement());
        return reader_.skip_to_value();
    }

    // The item of the statement's next variable, across line ends; false
    // at the end of the file or at a slash (the statement and its line are
    // then over).
    bool next(item &it) {
        using got = free_form_reader::statement::item_kind;
        if (!statement_) return false;
        const lexis::free_form_item *value = nullptr;
        switch (statement_->item(value)) {
        case got::end_of_data: return false;
        case got::ended: skip_line(); return false;
        case got::null:
        case got::value: it = item_of(*value, data_end()); return true;
        }
        return false;
    }

    // The values that are left on the current line (those a repeat count
    // would still give left out); moves to the next line, as the end of a
    // statement does.
    std::int64_t rest_of_line() { return statement_ ? statement_->end_counting_rest() : 0; }

    void skip_line() {
        if (statement_) statement_->end();
    }

private:
    // Check judges the items it is handed; the reader's own faults are
    // those it names in its own terms.
    void found(const read_fault &) override {}

    std::string_view s_;
    free_form_reader reader_;
    std::optional<free_form_reader::statement> statement_;
};

// Numbers are judged by the run's own lexing: an integer within the 4-byte
// range, a real in every form the run takes (1.5D-3, 1.5-3, Inf, NaN). A
// quoted value is no number to the run.
enum class integer_reading { ok, bad, overflow };
inline integer_reading read_integer(const item &it, std::int32_t &v) {
    if (it.quoted) return integer_reading::bad;
    switch (lexis::parse_integer(it.text.data(), it.text.data() + it.text.size(), v)) {
    case lexis::integer_token::ok: return integer_reading::ok;
    case lexis::integer_token::overflow: return integer_reading::overflow;
    case lexis::integer_token::bad: break;
    }
    return integer_reading::bad;
}
inline std::optional<std::int32_t> as_integer(const item &it) {
    std::int32_t v = 0;
    if (read_integer(it, v) != integer_reading::ok) return std::nullopt;
    return v;
}
inline std::optional<double> as_real(const item &it) {
    double v = 0;
    if (it.quoted || !decimal::parse_real_token(it.text.data(), it.text.data() + it.text.size(), it.data_end, v))
        return std::nullopt;
    return v;
}

// A comma between two digits: a decimal comma, which splits one value in two.
inline bool has_decimal_comma(std::string_view line) {
    for (std::size_t i = 1; i + 1 < line.size(); ++i)
        if (line[i] == ',' && std::isdigit(static_cast<unsigned char>(line[i - 1])) &&
            std::isdigit(static_cast<unsigned char>(line[i + 1])))
            return true;
    return false;
}

inline std::string_view line_text(std::string_view s, std::int64_t wanted) {
    std::int64_t line = 1;
    std::size_t i = 0;
    while (line < wanted && i < s.size()) {
        if (s[i++] == '\n') ++line;
    }
    const std::size_t end = s.find('\n', i);
    return s.substr(i, end == std::string_view::npos ? std::string_view::npos : end - i);
}

}  // namespace vdx::cli::check_detail
