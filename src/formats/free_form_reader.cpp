// The statement lexer of free-form reading: values, nulls, repeat counts,
// quoted texts and the slash, over a file held whole in memory
// (file_buffer), with reals converted by the decimal parser.
#include "formats/free_form_reader.h"

#include "base/analysis_state.h"
#include "formats/decimal_parsing.h"
#include "base/failure.h"
#include "formats/file_buffer.h"
#include "formats/free_form_lexis.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

namespace vdx {

using lexis::ends_value;
using lexis::is_digit;

// ------------------------------------------------------------------ impl

struct free_form_reader::impl {
    impl(std::string file_name, routine_name routine_)
        : name(std::move(file_name)), routine(routine_), file(name, routine), p(file.begin()), end(file.end()) {}

    std::string name;
    std::string routine;
    file_buffer file;
    const char *p = nullptr;
    const char *end = nullptr;
    long line = 1;  // line of *p

    // Statement state.
    bool in_statement = false;
    bool terminated = false;  // a slash ended the statement
    bool after_value = false; // the last thing read was a value, its separator not yet taken
    int item = 0;             // items named so far
    long first_value_line = 0; // line of the statement's first value or null, 0 before it
    long repeat_left = 0;     // values still to give from a repeat count
    bool repeat_null = false;

    // A value's characters: [begin, end) of the buffer, inside the marks
    // when quoted, and the line it stands on.
    struct token {
        const char *begin = nullptr;
        const char *end = nullptr;
        bool quoted = false;
        long line = 0;
    };
    enum class got : std::uint8_t { value, null, ended, end_of_file };
    token tok;       // the value handed to the current item
    token repeated;  // the value a repeat count gives again

    [[noreturn]] void fail_at(long at_line, std::string_view problem) const { fail(routine, name, problem, at_line); }

    // A quoted value from its opening mark at p; on return p is past the
    // closing mark. The raw range (marks excluded) goes to tok. A text
    // that is never closed runs to the end of the file; the message names
    // the line where it opened, which is where the user has to look.
    void scan_quoted() {
        const char mark = *p++;
        tok.begin = p;
        for (;;) {
            if (p >= end) fail(routine, name, "End of file", tok.line);
            if (*p == mark) {
                if (p + 1 < end && p[1] == mark) {
                    p += 2;
                    continue;
                }
                break;
            }
            if (*p == '\n') ++line;
            ++p;
        }
        tok.end = p++;
        tok.quoted = true;
    }

    void scan_unquoted() {
        tok.begin = p;
        while (p < end && !ends_value(*p)) ++p;
        tok.end = p;
        tok.quoted = false;
    }

    // The next value for item `item` (already counted).
    got next(bool end_of_file_allowed) {
        if (terminated) return got::ended;
        if (repeat_left > 0) {
            --repeat_left;
            if (repeat_null) return got::null;
            tok = repeated;
            return got::value;
        }
        lexis::take_separator(p, end, line, after_value);
        if (p >= end) {
            if (end_of_file_allowed) return got::end_of_file;
            // Named by the line of the statement's first value: the record
            // that the file ended in.
            fail(routine, name, "End of file", first_value_line > 0 ? first_value_line : line);
        }
        if (first_value_line == 0) first_value_line = line;
        const char c = *p;
        if (c == ',' || c == ';') {
            ++p;
            return got::null;
        }
        if (c == '/') {
            terminated = true;
            return got::ended;
        }
        tok.line = line;
        if (c == '\'' || c == '"') {
            scan_quoted();
            after_value = true;
            return got::value;
        }
        // A repeat count: digits then an asterisk.
        if (is_digit(c)) {
            const char *q = p;
            long r = 0;
            while (is_digit(*q)) {
                if (r <= 2147483647) r = r * 10 + (*q - '0');
                ++q;
            }
            if (*q == '*' && q < end) {
                if (r == 0 || r > 2147483647) fail_at(line, message("Bad repeat count in item ", item, " of list input"));
                p = q + 1;
                repeat_left = r - 1;
                if (p >= end || ends_value(*p)) {
                    repeat_null = true;
                    after_value = true;  // the separator that ends "r*" is its own
                    return got::null;
                }
                repeat_null = false;
                if (*p == '\'' || *p == '"') scan_quoted();
                else scan_unquoted();
                repeated = tok;
                after_value = true;
                return got::value;
            }
        }
        scan_unquoted();
        after_value = true;
        return got::value;
    }

    void begin_item() {
        if (!in_statement) fail(routine, name, "read item outside a read statement");
        ++item;
    }

    void store_integer(std::int32_t &v) {
        if (tok.quoted) fail_at(tok.line, message("Bad integer for item ", item, " in list input"));
        switch (lexis::parse_integer(tok.begin, tok.end, v)) {
        case lexis::integer_token::ok: return;
        case lexis::integer_token::bad: fail_at(tok.line, message("Bad integer for item ", item, " in list input"));
        case lexis::integer_token::overflow: fail_at(tok.line, message("Integer overflow while reading item ", item));
        }
    }

    void store_real(double &v) {
        if (tok.quoted || !decimal::parse_real(tok.begin, tok.end, v)) {
            fail_at(tok.line, message("Bad real number in item ", item, " of list input"));
        }
    }

    void store_text(char *dest, std::size_t length) const {
        std::size_t k = 0;
        if (!tok.quoted) {
            const std::size_t n = static_cast<std::size_t>(tok.end - tok.begin);
            k = n < length ? n : length;
            std::memcpy(dest, tok.begin, k);
        } else {
            const char mark = tok.begin[-1];
            for (const char *q = tok.begin; q < tok.end && k < length; ++q) {
                if (*q == '\n') continue;
                if (*q == '\r' && q + 1 < tok.end && q[1] == '\n') continue;
                if (*q == mark) ++q;  // a doubled mark stands for one
                dest[k++] = *q;
            }
        }
        if (k < length) std::memset(dest + k, ' ', length - k);
    }

    // Discards the rest of the current line, its line end included.
    void discard_line() {
        const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
        if (nl == nullptr) {
            p = end;
        } else {
            p = static_cast<const char *>(nl) + 1;
            ++line;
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
    s.file.release_before(s.p);
    s.in_statement = true;
    s.terminated = false;
    s.after_value = false;
    s.first_value_line = 0;
    s.item = 0;
    s.repeat_left = 0;
    return statement(*this);
}

void free_form_reader::close() {
    impl_->file.close();
    impl_->p = impl_->end = nullptr;
    impl_->in_statement = false;
}

std::size_t free_form_reader::size() const { return impl_->file.size(); }
long free_form_reader::statement_line() const { return impl_->first_value_line; }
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
    if (s.next(false) == impl::got::value) s.store_text(dest, length);
    return *this;
}

free_form_reader::statement &free_form_reader::statement::reals(double *dest, std::size_t count,
                                                                 std::ptrdiff_t stride) {
    impl &s = *reader_.impl_;
    if (!s.in_statement) fail(s.routine, s.name, "read item outside a read statement");
    const char *p = s.p;
    const char *const end = s.end;
    for (std::size_t k = 0; k < count; ++k, dest += stride) {
        // The common shape: white space with at most one comma, a plain
        // decimal.
        if (s.repeat_left == 0 && !s.terminated) {
            lexis::take_separator(p, end, s.line, s.after_value);
            double v;
            const char *q = p < end ? decimal::fast_decimal(p, end, v) : nullptr;
            if (q != nullptr) {
                ++s.item;
                if (s.first_value_line == 0) s.first_value_line = s.line;
                *dest = v;
                p = q;
                s.after_value = true;
                continue;
            }
        }
        s.p = p;
        real(*dest);
        p = s.p;
    }
    s.p = p;
    return *this;
}

void free_form_reader::statement::end() {
    impl &s = *reader_.impl_;
    if (!s.in_statement) return;
    s.in_statement = false;
    s.repeat_left = 0;
    if (s.p != nullptr) s.discard_line();
}

bool free_form_reader::statement::text_or_end_of_file(char *dest, std::size_t length) {
    impl &s = *reader_.impl_;
    s.begin_item();
    switch (s.next(s.item == 1)) {
    case impl::got::end_of_file:
        s.in_statement = false;
        return false;
    case impl::got::value:
        s.store_text(dest, length);
        return true;
    default:
        return true;
    }
}

}  // namespace vdx
