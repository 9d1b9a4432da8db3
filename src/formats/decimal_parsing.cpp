/*
 * Converts the number tokens that need more than one exact multiplication or division, by giving
 * std::from_chars a text it accepts. plain_decimal passes the token on nearly as it stands; its
 * nullptr for a value out of range makes parse_real go on to exact_real. exact_real takes off the
 * sign, matches the words, rebuilds the exponent and settles overflow and underflow itself.
 */
#include "formats/decimal_parsing.h"

#include <charconv>
#include <limits>
#include <string>
#include <system_error>

namespace vdx::decimal {
namespace {

// Ignores ASCII case in the token only, so word must be given in lower case.
bool equals_word(const char *b, const char *e, const char *word) {
    const std::size_t n = std::strlen(word);
    if (static_cast<std::size_t>(e - b) != n) return false;
    for (std::size_t i = 0; i < n; ++i) {
        char c = b[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != word[i]) return false;
    }
    return true;
}

}  // namespace

const char *plain_decimal(const char *token, const char *token_end, double &out) {
    // std::from_chars takes a leading minus but rejects a plus.
    const char *b = *token == '+' ? token + 1 : token;
    const auto r = std::from_chars(b, token_end, out, std::chars_format::general);
    return r.ec == std::errc() && r.ptr == token_end ? token_end : nullptr;
}

bool exact_real(const char *b, const char *e, double &out) {
    const char *p = b;
    bool negative = false;
    if (p < e && (*p == '-' || *p == '+')) {
        negative = *p == '-';
        ++p;
    }
    if (equals_word(p, e, "inf") || equals_word(p, e, "infinity")) {
        out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
        return true;
    }
    if (equals_word(p, e, "nan")) {
        out = std::numeric_limits<double>::quiet_NaN();
        if (negative) out = -out;
        return true;
    }
    // Mantissa: digits with an optional point, at least one digit.
    std::string text;
    text.reserve(static_cast<std::size_t>(e - b) + 2);
    const char *m = p;
    long lead = 0;        // power of ten of the first significant digit, roughly
    bool seen_nonzero = false;
    bool after_point = false;
    bool any = false;
    for (; p < e; ++p) {
        if (is_digit(*p)) {
            any = true;
            if (*p != '0' && !seen_nonzero) seen_nonzero = true;
            // The value lies between 10^(lead-1) and 10^lead: 123 gives lead 3, 0.001 gives -2.
            if (!after_point && seen_nonzero) ++lead;
            if (after_point && !seen_nonzero) --lead;
        } else if (*p == '.' && !after_point) {
            after_point = true;
        } else {
            break;
        }
    }
    if (!any) return false;
    // The sign stays out of text and is applied at the end, so -0 keeps its sign.
    text.append(m, p);
    long exponent = 0;
    if (p < e) {
        // E, e, D or d then an optionally signed integer; or a sign alone.
        if (*p == 'e' || *p == 'E' || *p == 'd' || *p == 'D') ++p;
        else if (*p != '+' && *p != '-') return false;
        bool eneg = false;
        if (p < e && (*p == '+' || *p == '-')) {
            eneg = *p == '-';
            ++p;
        }
        // A letter or sign with no digits after it, as in 1e or 1.5-, is no number.
        if (p == e) return false;
        const char *first = p;
        for (; p < e; ++p) {
            if (!is_digit(*p)) return false;
            // Stops growing at nine digits, so it cannot overflow; text still receives every
            // digit.
            if (exponent < 100000000) exponent = exponent * 10 + (*p - '0');
        }
        // 1.5-3 and 1.5D-3 both become 1.5e-3.
        text += 'e';
        if (eneg) text += '-';
        text.append(first, e);
        if (eneg) exponent = -exponent;
    }
    double v = 0.0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), v, std::chars_format::general);
    // from_chars does not say which end was passed, so the sign of lead + exponent decides:
    // 1.5D400 gives 1 + 400, infinity; 0.001e-400 gives -2 - 400, zero.
    if (r.ec == std::errc::result_out_of_range) {
        // Beyond the doubles: nearest is an infinity above, a zero below.
        v = seen_nonzero && lead + exponent > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (r.ec != std::errc() || r.ptr != text.data() + text.size()) {
        return false;
    }
    out = negative ? -v : v;
    return true;
}

}  // namespace vdx::decimal
