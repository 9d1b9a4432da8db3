// The characters of free-form input, shared by the statement lexer and the
// decimal parser: a value ends at the same characters wherever it is read.
#pragma once

#include <cstdint>

namespace vdx::lexis {

inline bool is_digit(char c) { return static_cast<unsigned char>(c - '0') < 10; }

// Ends an unquoted value: blank, tab, CR, LF, comma, semicolon, slash. The
// NUL sentinel after the data is none of them; readers check it against the
// end of the data.
inline bool ends_value(char c) {
    return c == ' ' || c == ',' || c == '\n' || c == '\r' || c == '\t' || c == ';' || c == '/';
}

// White space between values: blanks, tabs, CRs and line ends, the line ends
// counted.
inline void skip_white(const char *&p, const char *end, long &line) {
    while (p < end) {
        const char c = *p;
        if (c == ' ' || c == '\t' || c == '\r') {
            ++p;
        } else if (c == '\n') {
            ++p;
            ++line;
        } else {
            return;
        }
    }
}

// The one separator rule: after a value, white space (line ends included)
// with at most one comma or semicolon among it. It is taken only when the
// next value is wanted, so that a statement's last value leaves the reader
// on the line where that value ended. Clears after_value.
inline void take_separator(const char *&p, const char *end, long &line, bool &after_value) {
    skip_white(p, end, line);
    if (after_value && p < end && (*p == ',' || *p == ';')) {
        ++p;
        skip_white(p, end, line);
    }
    after_value = false;
}

// An integer token [b, e): an optional sign and decimal digits, within the
// 4-byte range.
enum class integer_token { ok, bad, overflow };
inline integer_token parse_integer(const char *b, const char *e, std::int32_t &out) {
    bool negative = false;
    if (b < e && (*b == '-' || *b == '+')) {
        negative = *b == '-';
        ++b;
    }
    if (b == e) return integer_token::bad;
    std::uint64_t m = 0;
    bool overflow = false;
    for (const char *q = b; q < e; ++q) {
        if (!is_digit(*q)) return integer_token::bad;
        m = m * 10 + static_cast<unsigned>(*q - '0');
        if (m > 2147483647u) {
            overflow = true;
            m = 2147483648u;
        }
    }
    if (overflow) return integer_token::overflow;
    const auto s = static_cast<std::int32_t>(m);
    out = negative ? -s : s;
    return integer_token::ok;
}

}  // namespace vdx::lexis
