/*
 * Renders text, integers and doubles as fixed-width fields straight into the caller's buffer. Each
 * renderer returns the position after its last character, so calls chain along a line; no
 * terminating zero is written, and the caller must provide room for the field. Numbers go through
 * one right-aligning helper, which turns a value that does not fit into asterisks, while text is
 * cut instead. Both floating-point renderers settle NaN and infinities first, so their digit code
 * sees finite values only.
 */
#include "run/text_field.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace vdx {
namespace {

// A count of zero or less writes nothing, so callers may pass a computed padding without checking
// it.
char *fill(char *out, char c, std::int32_t n) {
    if (n > 0) {
        std::memset(out, c, static_cast<std::size_t>(n));
        out += n;
    }
    return out;
}

// Right-aligns `text` in `width` columns, or asterisks when it does not fit.
char *right_aligned(char *out, std::string_view text, std::int32_t width) {
    if (static_cast<std::int64_t>(text.size()) > width) return fill(out, '*', width);
    out = fill(out, ' ', width - static_cast<std::int32_t>(text.size()));
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// NaN and infinities are written alike in F and ES fields.
bool render_special(char *&out, double value, std::int32_t width) {
    // On true the field is complete and out, taken by reference, already stands behind it; on
    // false nothing was written.
    if (std::isnan(value)) {
        out = right_aligned(out, "NaN", width);
        return true;
    }
    if (std::isinf(value)) {
        const bool neg = std::signbit(value);
        // The signed long form takes 9 columns and the short one 4; narrower fields get asterisks.
        if (width >= 9) out = right_aligned(out, neg ? "-Infinity" : "+Infinity", width);
        else if (width >= 4) out = right_aligned(out, neg ? "-Inf" : "+Inf", width);
        else out = fill(out, '*', width);
        return true;
    }
    return false;
}

}  // namespace

char *render_text(char *out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// Overlong text keeps its first characters and short text is padded on the left: in 4 columns
// "abcdef" gives "abcd" and "ab" gives two blanks and "ab".
char *render_text_width(char *out, std::string_view text, std::int32_t width) {
    if (width <= 0) return out;
    if (static_cast<std::int64_t>(text.size()) >= width) {
        std::memcpy(out, text.data(), static_cast<std::size_t>(width));
        return out + width;
    }
    out = fill(out, ' ', width - static_cast<std::int32_t>(text.size()));
    return render_text(out, text);
}

char *render_integer(char *out, std::int32_t value, std::int32_t width) {
    char digits[16];
    // The longest value, -2147483648, takes 11 characters, so the conversion cannot run out of
    // room.
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    return right_aligned(out, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)), width);
}

// Works on decimal digits, not on a scaled double, so a tie is seen exactly: 0.125 with 2 decimals
// has the digits 125, keeps 12, drops a 5 and becomes 0.13.
char *render_fixed(char *out, double value, std::int32_t width, std::int32_t digits) {
    if (render_special(out, value, width)) return out;
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    // The magnitude as 23 significant digits, correctly rounded, d.ddd...e±x.
    char sci[40];
    const auto r = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, 22);
    char mant[23];
    mant[0] = sci[0];
    std::memcpy(mant + 1, sci + 2, 22);
    int exp10 = 0;
    // The layout is fixed: digit, point, 22 digits, 'e' at index 24, sign at 25. from_chars
    // accepts a minus but no plus, hence the skip.
    std::from_chars(sci + 25 + (sci[25] == '+' ? 1 : 0), r.ptr, exp10);
    // Decimal digits: position p (0-based) of mant has weight 10^(exp10-p).
    // Keep digits with weight >= 10^-d, round half away from zero on the
    // first dropped digit.
    // Build the digit string of the integer part and the d decimals.
    const int int_digits = exp10 >= 0 ? exp10 + 1 : 0;  // digits before the point
    // Counts neither the optional zero before the point nor a carry; a carry that makes the number
    // too long is caught by the final alignment.
    if (int_digits + 1 + digits + (negative ? 1 : 0) > width) return fill(out, '*', width);
    const int total = int_digits + digits;               // kept digits
    // kept[k] for k in 0..total-1, weight 10^(int_digits-1-k)
    char kept[400];
    // Zero for magnitudes of 1 and more, otherwise the number of zeros after the point: 0.00125
    // has exp10 -3, so its first digit lands at index 2.
    const int first_pos = int_digits - 1 - exp10;  // index in `kept` of mant[0]
    for (int k = 0; k < total; ++k) {
        const int p = k - first_pos;
        kept[k] = (magnitude != 0.0 && p >= 0 && p < 23) ? mant[p] : '0';
    }
    const int dropped = total - first_pos;  // mant position of the first dropped digit
    // A negative position means the value starts beyond the first dropped digit and cannot round
    // up: 0.004 with 1 decimal gives -1. At position 0 the leading digit itself decides, so 0.06
    // becomes 0.1.
    bool round_up = magnitude != 0.0 && dropped >= 0 && dropped < 23 && mant[dropped] >= '5';
    int lead_carry = 0;
    if (round_up) {
        // The carry runs through trailing nines; if it passes them all, a new leading 1 is needed:
        // 9.96 with 1 decimal keeps 99, which turns into 10.0.
        int k = total - 1;
        while (k >= 0 && kept[k] == '9') kept[k--] = '0';
        if (k >= 0) ++kept[k];
        else lead_carry = 1;
    }
    char text[420];
    char *t = text;
    if (negative) *t++ = '-';
    if (lead_carry) *t++ = '1';
    for (int k = 0; k < int_digits; ++k) *t++ = kept[k];
    const bool zero_integer = !lead_carry && int_digits == 0;
    const std::size_t len_without_zero = static_cast<std::size_t>(t - text) + 1 + static_cast<std::size_t>(digits);
    // The zero before the point is written only if a column is left for it: 0.125 with 2 decimals
    // is 0.13 in 4 columns and .13 in 3.
    if (zero_integer && static_cast<std::int64_t>(len_without_zero) < width) *t++ = '0';
    *t++ = '.';
    for (int k = int_digits; k < total; ++k) *t++ = kept[k];
    return right_aligned(out, std::string_view(text, static_cast<std::size_t>(t - text)), width);
}

// to_chars does the rounding and only the exponent is rewritten: 12345.678 with width 13 and 5
// digits gives 1.23457E+04 after two blanks.
char *render_scientific(char *out, double value, std::int32_t width, std::int32_t digits) {
    if (render_special(out, value, width)) return out;
    char text[64];
    char *t = text;
    if (std::signbit(value)) *t++ = '-';
    const double magnitude = std::fabs(value);
    int exp10 = 0;
    if (magnitude == 0.0) {
        *t++ = '0';
        *t++ = '.';
        t = fill(t, '0', digits);
    } else {
        char sci[64];
        const auto r = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, digits);
        const char *e = static_cast<const char *>(std::memchr(sci, 'e', static_cast<std::size_t>(r.ptr - sci)));
        std::memcpy(t, sci, static_cast<std::size_t>(e - sci));
        t += e - sci;
        // With precision 0 to_chars writes no point, but the field has one.
        if (digits == 0) *t++ = '.';
        std::from_chars(e + 1 + (e[1] == '+' ? 1 : 0), r.ptr, exp10);
    }
    const int a = exp10 < 0 ? -exp10 : exp10;
    // The exponent part stays four characters long: a three-digit exponent takes the place of the
    // E, as in 1.000-100.
    if (a <= 99) *t++ = 'E';
    *t++ = exp10 < 0 ? '-' : '+';
    if (a > 99) *t++ = static_cast<char>('0' + a / 100);
    *t++ = static_cast<char>('0' + a / 10 % 10);
    *t++ = static_cast<char>('0' + a % 10);
    return right_aligned(out, std::string_view(text, static_cast<std::size_t>(t - text)), width);
}

}  // namespace vdx
