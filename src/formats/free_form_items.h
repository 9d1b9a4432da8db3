// The items of free-form input, split as the run reads them: values
// (unquoted, or quoted with doubled marks and line ends inside), null values
// (a comma or semicolon that does not end the previous value), repeat counts
// (r*value, r* for r nulls), the slash that ends a statement, and the end of
// the data. The library's reader takes its values from this lexer, and so
// does `vardelmotrix check`, so that both see the same items in the same
// bytes.
//
// A fault of the lexing itself (a repeat count of zero or beyond the 4-byte
// integers, a quoted text that is never closed) goes to a sink: the library's
// ends the run on it, a collecting one notes it and reading goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace vdx::lexis {

enum class lexing_fault : std::uint8_t {
    bad_repeat_count,       // r* with r zero or beyond 2147483647
    quote_never_closed,     // the file ends inside a quoted text
};

class lexing_faults {
public:
    // `line`: that of the repeat count, or of the opening mark.
    virtual void found(lexing_fault fault, long line) = 0;

protected:
    ~lexing_faults() = default;
};

struct free_form_item {
    enum class kind : std::uint8_t { value, null, slash, end_of_data };
    kind what = kind::end_of_data;
    // A value's characters: inside the marks when quoted (doubled marks and
    // line ends left as they stand).
    const char *begin = nullptr;
    const char *end = nullptr;
    bool quoted = false;
    // A quoted text that runs to the end of the data.
    bool unclosed = false;
    // A value behind a repeat count the run refuses (read on past it).
    bool bad_repeat_count = false;
    long line = 0;    // where the item starts
    long repeat = 1;  // r of r*value or r*

    std::string_view text() const { return {begin, static_cast<std::size_t>(end - begin)}; }
};

// A text variable of `length` characters from a value, as a read statement
// fills it: cut or blank-padded; in a quoted text a doubled mark stands for
// one and the line ends inside are dropped.
void store_text(const free_form_item &it, char *dest, std::size_t length);

// Over [begin, end). The position, the line and whether a value was the last
// thing taken are open, so that a reader's fast path for plain decimals can
// take them over and hand them back.
struct item_lexer {
    item_lexer(const char *begin, const char *end_, lexing_faults &faults) : p(begin), end(end_), sink(&faults) {}

    const char *p;
    const char *end;
    long line = 1;             // line of *p
    bool after_value = false;  // the separator after the last value not yet taken
    lexing_faults *sink;

    // The next item of the statement, across line ends: the separator before
    // it taken (at most one comma or semicolon after a value). A slash is
    // left in place, so that what follows it on its line is discarded with
    // the line.
    free_form_item next();
    // The same, but only an item that starts on the current line; false
    // (nothing taken but blanks and a separating comma) at a line end, a
    // slash or the end of the data.
    bool next_on_line(free_form_item &it);
    // Drops the rest of the current line, its line end included.
    void discard_line();
    // Skips white space and empty lines; false at the end of the data.
    bool skip_to_value();
    // Starts a new statement: a comma first is a null value.
    void start_statement() { after_value = false; }

private:
    free_form_item value_at_p();
    void scan_quoted(free_form_item &it);
    void scan_unquoted(free_form_item &it);
};

// The items of one read statement as its variables take them, one variable
// at a time: a repeat count gives its value (or null) r times, a slash ends
// the statement (every later variable keeps its value), and so does the end
// of the data. The library's read statements and check's record scan walk
// a statement by this.
class statement_items {
public:
    enum class got : std::uint8_t { value, null, ended, end_of_data };

    explicit statement_items(item_lexer &lex) : lex_(lex) {}

    // A new statement, from the lexer's position.
    void start() {
        lex_.start_statement();
        terminated_ = false;
        first_line_ = 0;
        repeat_left_ = 0;
    }
    // The item of the next variable; value() then holds a value's text.
    got next();
    const free_form_item &value() const { return value_; }
    // The line of the statement's first item (value, null or slash), 0
    // before it: the record a statement that meets the end of the data is
    // named by.
    long first_line() const { return first_line_; }
    bool slash_seen() const { return terminated_; }
    // Whether the next variable's item is read afresh from the lexer (no
    // repeat count gives it, no slash ended the statement), so that a
    // reader may take a plain value itself; it calls took_value() after it.
    bool fresh() const { return repeat_left_ == 0 && !terminated_; }
    void took_value(long line) {
        if (first_line_ == 0) first_line_ = line;
    }
    // The statement is over: what a repeat count would still give is
    // dropped, and the rest of the line with it.
    void end() {
        repeat_left_ = 0;
        if (lex_.p != nullptr) lex_.discard_line();
    }

private:
    item_lexer &lex_;
    bool terminated_ = false;
    long first_line_ = 0;
    long repeat_left_ = 0;
    bool repeat_null_ = false;
    free_form_item value_;  // the value handed to the variable, or given again by a repeat count
};

}  // namespace vdx::lexis
