#include "formats/free_form_items.h"

#include "formats/free_form_lexis.h"

#include <cstring>

namespace vdx::lexis {

free_form_item item_lexer::next() {
    take_separator(p, end, line, after_value);
    if (p >= end) {
        free_form_item it;
        it.line = line;
        return it;
    }
    return value_at_p();
}

bool item_lexer::next_on_line(free_form_item &it) {
    const auto skip_blanks = [this] {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r')) ++p;
    };
    skip_blanks();
    if (after_value && p < end && (*p == ',' || *p == ';')) {
        ++p;
        skip_blanks();
    }
    after_value = false;
    if (p >= end || *p == '\n' || *p == '/') return false;
    it = value_at_p();
    return true;
}

void item_lexer::discard_line() {
    const void *nl = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    if (nl == nullptr) {
        p = end;
    } else {
        p = static_cast<const char *>(nl) + 1;
        ++line;
    }
}

bool item_lexer::skip_to_value() {
    skip_white(p, end, line);
    return p < end;
}

// An item starts at p (p < end), its separator taken.
free_form_item item_lexer::value_at_p() {
    free_form_item it;
    it.line = line;
    const char c = *p;
    if (c == ',' || c == ';') {
        ++p;
        it.what = free_form_item::kind::null;
        return it;
    }
    if (c == '/') {
        it.what = free_form_item::kind::slash;
        return it;
    }
    it.what = free_form_item::kind::value;
    after_value = true;
    if (c == '\'' || c == '"') {
        scan_quoted(it);
        return it;
    }
    // A repeat count: digits then an asterisk.
    if (is_digit(c)) {
        const char *q = p;
        long r = 0;
        while (q < end && is_digit(*q)) {
            if (r <= 2147483647) r = r * 10 + (*q - '0');
            ++q;
        }
        if (q < end && *q == '*') {
            if (r == 0 || r > 2147483647) {
                // Read on (a collecting sink): the count stays part of a
                // value, which is then no number.
                sink->found(lexing_fault::bad_repeat_count, line);
                scan_unquoted(it);
                it.bad_repeat_count = true;
                return it;
            }
            p = q + 1;
            it.repeat = r;
            if (p >= end || ends_value(*p)) {
                // The separator that ends "r*" is its own.
                it.what = free_form_item::kind::null;
                return it;
            }
            if (*p == '\'' || *p == '"') scan_quoted(it);
            else scan_unquoted(it);
            return it;
        }
    }
    scan_unquoted(it);
    return it;
}

// A quoted value from its opening mark at p; p is left past the closing
// mark. A text that is never closed runs to the end of the data, and is
// named by the line where it opened, which is where the user has to look.
void item_lexer::scan_quoted(free_form_item &it) {
    const long opened = line;
    const char mark = *p++;
    it.begin = p;
    it.quoted = true;
    for (;;) {
        if (p >= end) {
            sink->found(lexing_fault::quote_never_closed, opened);
            it.end = p;
            it.unclosed = true;
            return;
        }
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
    it.end = p++;
}

void item_lexer::scan_unquoted(free_form_item &it) {
    it.begin = p;
    while (p < end && !ends_value(*p)) ++p;
    it.end = p;
    it.quoted = false;
}

statement_items::got statement_items::next() {
    using kind = free_form_item::kind;
    if (terminated_) return got::ended;
    if (repeat_left_ > 0) {
        --repeat_left_;
        return repeat_null_ ? got::null : got::value;
    }
    const free_form_item it = lex_.next();
    if (it.what == kind::end_of_data) {
        value_ = it;
        return got::end_of_data;
    }
    if (first_line_ == 0) first_line_ = it.line;
    if (it.what == kind::slash) {
        terminated_ = true;
        return got::ended;
    }
    repeat_left_ = it.repeat - 1;
    repeat_null_ = it.what == kind::null;
    if (repeat_null_) return got::null;
    value_ = it;
    return got::value;
}

void store_text(const free_form_item &it, char *dest, std::size_t length) {
    std::size_t k = 0;
    if (!it.quoted) {
        const std::size_t n = static_cast<std::size_t>(it.end - it.begin);
        k = n < length ? n : length;
        if (k > 0) std::memcpy(dest, it.begin, k);
    } else {
        const char mark = it.begin[-1];
        for (const char *q = it.begin; q < it.end && k < length; ++q) {
            if (*q == '\n') continue;
            if (*q == '\r' && q + 1 < it.end && q[1] == '\n') continue;
            if (*q == mark) ++q;  // a doubled mark stands for one
            dest[k++] = *q;
        }
    }
    if (k < length) std::memset(dest + k, ' ', length - k);
}

}  // namespace vdx::lexis
