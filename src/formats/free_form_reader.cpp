// Free-form read statements over a file held whole in memory (file_buffer):
// the items split by the free-form lexer, reals converted by the decimal
// parser.
#include "formats/free_form_reader.h"

#include "base/analysis_state.h"
#include "formats/decimal_parsing.h"
#include "base/failure.h"
#include "formats/file_buffer.h"
#include "formats/free_form_items.h"
#include "formats/free_form_lexis.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace vdx {

// ------------------------------------------------------------------ impl

struct free_form_reader::impl final : lexis::lexing_faults {
    impl(std::string file_name, routine_name routine_)
        : name(std::move(file_name)), routine(routine_), file(name, routine), lex(file.begin(), file.end(), *this) {}

    std::string name;
    std::string routine;
    file_buffer file;
    lexis::item_lexer lex;

    lexis::statement_items items{lex};

    // Statement state.
    bool in_statement = false;
    int item = 0;             // items named so far

    using got = lexis::statement_items::got;
    const lexis::free_form_item &tok() const { return items.value(); }

    [[noreturn]] void fail_at(long at_line, std::string_view problem) const { fail(routine, name, problem, at_line); }

    // The first fault of the lexing ends the run.
    void found(lexis::lexing_fault fault, long at_line) override {
        switch (fault) {
        case lexis::lexing_fault::bad_repeat_count:
            fail_at(at_line, message("Bad repeat count in item ", item, " of list input"));
        case lexis::lexing_fault::quote_never_closed: fail_at(at_line, "End of file");
        }
    }

    // The next value for item `item` (already counted).
    got next(bool end_of_file_allowed) {
        const got g = items.next();
        if (g == got::end_of_data && !end_of_file_allowed) {
            // Named by the line of the statement's first value: the record
            // that the file ended in.
            fail(routine, name, "End of file", items.first_line() > 0 ? items.first_line() : tok().line);
        }
        return g;
    }

    void begin_item() {
        if (!in_statement) fail(routine, name, "read item outside a read statement");
        ++item;
    }

    void store_integer(std::int32_t &v) {
        const lexis::free_form_item &t = tok();
        if (t.quoted) fail_at(t.line, message("Bad integer for item ", item, " in list input"));
        switch (lexis::parse_integer(t.begin, t.end, v)) {
        case lexis::integer_token::ok: return;
        case lexis::integer_token::bad: fail_at(t.line, message("Bad integer for item ", item, " in list input"));
        case lexis::integer_token::overflow: fail_at(t.line, message("Integer overflow while reading item ", item));
        }
    }

    void store_real(double &v) {
        const lexis::free_form_item &t = tok();
        if (t.quoted || !decimal::parse_real(t.begin, t.end, v)) {
            fail_at(t.line, message("Bad real number in item ", item, " of list input"));
        }
    }
};

// ---------------------------------------------------------------- reader

free_form_reader::free_form_reader(std::string_view name, routine_name routine)
    : impl_(std::make_unique<impl>(std::string(trim_trailing_blanks(name)), routine)) {}

free_form_reader::~free_form_reader() = default;

free_form_reader::statement free_form_reader::next_statement() {
    impl &s = *impl_;
    if (!s.file.is_open()) fail(s.routine, s.name, "read from a closed file");
    if (s.in_statement) statement(*this).end();
    s.file.release_before(s.lex.p);
    s.in_statement = true;
    s.items.start();
    s.item = 0;
    return statement(*this);
}

void free_form_reader::close() {
    impl_->file.close();
    impl_->lex.p = impl_->lex.end = nullptr;
    impl_->in_statement = false;
}

std::size_t free_form_reader::size() const { return impl_->file.size(); }
long free_form_reader::statement_line() const { return impl_->items.first_line(); }
bool free_form_reader::is_regular_file() const { return impl_->file.is_regular_file(); }
bool free_form_reader::contains_any_of(std::string_view chars) const { return impl_->file.contains_any_of(chars); }

// ------------------------------------------------------------- statement

free_form_reader::statement &free_form_reader::statement::integer(std::int32_t &v) {
    impl &s = *reader_.impl_;
    s.begin_item();
    if (s.next(false) == impl::got::value) s.store_integer(v);
    return *this;
}

free_form_reader::statement &free_form_reader::statement::real(double &v) {
    impl &s = *reader_.impl_;
    s.begin_item();
    if (s.next(false) == impl::got::value) s.store_real(v);
    return *this;
}

free_form_reader::statement &free_form_reader::statement::text(char *dest, std::size_t length) {
    impl &s = *reader_.impl_;
    s.begin_item();
    if (s.next(false) == impl::got::value) lexis::store_text(s.tok(), dest, length);
    return *this;
}

free_form_reader::statement &free_form_reader::statement::reals(double *dest, std::size_t count,
                                                                 std::ptrdiff_t stride) {
    impl &s = *reader_.impl_;
    if (!s.in_statement) fail(s.routine, s.name, "read item outside a read statement");
    const char *p = s.lex.p;
    const char *const end = s.lex.end;
    for (std::size_t k = 0; k < count; ++k, dest += stride) {
        // The common shape: white space with at most one comma, a plain
        // decimal.
        if (s.items.fresh()) {
            lexis::take_separator(p, end, s.lex.line, s.lex.after_value);
            double v;
            const char *q = p < end ? decimal::fast_decimal(p, end, v) : nullptr;
            if (q != nullptr) {
                ++s.item;
                s.items.took_value(s.lex.line);
                *dest = v;
                p = q;
                s.lex.after_value = true;
                continue;
            }
        }
        s.lex.p = p;
        real(*dest);
        p = s.lex.p;
    }
    s.lex.p = p;
    return *this;
}

void free_form_reader::statement::end() {
    impl &s = *reader_.impl_;
    if (!s.in_statement) return;
    s.in_statement = false;
    s.items.end();
}

bool free_form_reader::statement::text_or_end_of_file(char *dest, std::size_t length) {
    impl &s = *reader_.impl_;
    s.begin_item();
    switch (s.next(s.item == 1)) {
    case impl::got::end_of_data:
        s.in_statement = false;
        return false;
    case impl::got::value:
        lexis::store_text(s.tok(), dest, length);
        return true;
    default:
        return true;
    }
}

}  // namespace vdx
