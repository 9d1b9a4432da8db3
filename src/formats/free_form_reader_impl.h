// What the free-form reader holds: its bytes, its lexer and the state of
// the statement being read. Shared by the reader's statements
// (free_form_reader.cpp, which the command compiles in too) and its file
// (free_form_file.cpp, the library's alone).
#pragma once

#include "formats/decimal_parsing.h"
#include "formats/free_form_items.h"
#include "formats/free_form_lexis.h"
#include "formats/free_form_reader.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

namespace vdx {

// Where the statements' bytes are: a file held in memory, or a copy. Either
// is followed by a NUL sentinel and zero padding (decimal::tail_padding).
struct held_bytes {
    virtual ~held_bytes() = default;
    virtual const char *begin() const = 0;
    virtual const char *end() const = 0;
    virtual std::size_t size() const = 0;
    virtual bool is_regular_file() const = 0;
    virtual bool contains_any_of(std::string_view chars) const = 0;
    // The bytes before `reading_at` are not looked at again.
    virtual void release_before(const char *) {}
    virtual void close() = 0;
};

struct free_form_reader::impl final : lexis::lexing_faults {
    impl(std::string file_name, std::unique_ptr<held_bytes> bytes, read_faults &faults)
        : name(std::move(file_name)), held(std::move(bytes)), lex(held->begin(), held->end(), *this), sink(&faults) {}

    std::string name;
    std::unique_ptr<held_bytes> held;
    lexis::item_lexer lex;
    read_faults *sink;
    std::unique_ptr<read_faults> own_sink;  // the sink of a reader that ends the run on a fault
    bool padded = true;                     // the bytes are followed by the sentinel and padding

    lexis::statement_items items{lex};
    lexis::free_form_item null_item;  // the null value handed to a client that judges the items

    // Statement state.
    bool in_statement = false;
    bool at_end_of_data = false;  // read on past the end of the data: the statement is over
    int item = 0;                 // items named so far

    using got = lexis::statement_items::got;
    const lexis::free_form_item &tok() const { return items.value(); }

    void fault(read_fault::kind what, long at_line, std::string_view text) { sink->found({what, at_line, item, text}); }

    void found(lexis::lexing_fault what, long at_line) override {
        switch (what) {
        case lexis::lexing_fault::bad_repeat_count: fault(read_fault::kind::bad_repeat_count, at_line, {}); return;
        // Read on, the text runs to the end of the data: the end of the file
        // inside it is the fault.
        case lexis::lexing_fault::quote_never_closed: fault(read_fault::kind::end_of_file, at_line, {}); return;
        }
    }

    // The next value for item `item` (already counted).
    got next(bool end_of_file_allowed) {
        if (at_end_of_data) return got::ended;
        const got g = items.next();
        if (g == got::end_of_data && !end_of_file_allowed) {
            // Named by the line of the statement's first value: the record
            // that the file ended in.
            fault(read_fault::kind::end_of_file, items.first_line() > 0 ? items.first_line() : tok().line, {});
            at_end_of_data = true;
        }
        // A quoted text that runs to the end of the data is no value to keep.
        if (g == got::value && tok().unclosed) {
            at_end_of_data = true;
            return got::ended;
        }
        return g;
    }

    bool begin_item() {
        if (!in_statement) {
            fault(read_fault::kind::misuse, 0, "read item outside a read statement");
            return false;
        }
        ++item;
        return true;
    }

    void store_integer(std::int32_t &v) {
        const lexis::free_form_item &t = tok();
        if (t.quoted) return fault(read_fault::kind::bad_integer, t.line, t.text());
        switch (lexis::parse_integer(t.begin, t.end, v)) {
        case lexis::integer_token::ok: return;
        case lexis::integer_token::bad: return fault(read_fault::kind::bad_integer, t.line, t.text());
        case lexis::integer_token::overflow: return fault(read_fault::kind::integer_overflow, t.line, t.text());
        }
    }

    void store_real(double &v) {
        const lexis::free_form_item &t = tok();
        if (!padded) return fault(read_fault::kind::misuse, t.line, "a real read from bytes without padding");
        double read = 0.0;
        if (t.quoted || !decimal::parse_real(t.begin, t.end, read))
            return fault(read_fault::kind::bad_real, t.line, t.text());
        v = read;
    }
};

}  // namespace vdx
