// Field renderers. Every renderer writes its field right-aligned straight
// into the caller's buffer: first the digits at the right end, then the
// sign and blanks to the left, so no temporary text is needed.
//
// Fw.d works on the value's 23-significant-digit decimal string (from
// std::to_chars, which rounds the exact binary value correctly) and rounds
// that string half away from zero. (For d up to 8 no double other than an
// exact halfway point lies within the string's last unit of a halfway
// point, so this is exact rounding with ties away from zero; the string
// still defines the digits for any d.)
//
// ESw.d needs the value correctly rounded to d+1 significant digits, ties to
// even. The fast road scales the value by a power of ten in extended
// precision and takes the nearest integer; it hands off to std::to_chars
// whenever the scaled value lies so near a halfway point (or a power of ten)
// that the extended-precision error could decide the rounding. Exact ties
// always land there, so the fast road never has to round a tie itself.
#include "text/text_field.h"

#include <array>
#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstring>

namespace vdx {
namespace {

char *fill(char *out, char c, std::int32_t n) {
    if (n > 0) {
        std::memset(out, c, static_cast<std::size_t>(n));
        out += n;
    }
    return out;
}

// Right-aligns `text` in `width` columns, or asterisks when it does not fit.
char *right_aligned(char *out, std::string_view text, std::int32_t width) {
    if (width <= 0) return out;
    if (static_cast<std::int64_t>(text.size()) > width) return fill(out, '*', width);
    out = fill(out, ' ', width - static_cast<std::int32_t>(text.size()));
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

// NaN and infinities are written alike in F and ES fields; the plus sign of
// positive infinity is always written.
bool render_special(char *&out, double value, std::int32_t width) {
    if (std::isnan(value)) {
        out = right_aligned(out, "NaN", width);
        return true;
    }
    if (std::isinf(value)) {
        const bool neg = std::signbit(value);
        if (width >= 9) out = right_aligned(out, neg ? "-Infinity" : "+Infinity", width);
        else if (width >= 4) out = right_aligned(out, neg ? "-Inf" : "+Inf", width);
        else out = fill(out, '*', width);
        return true;
    }
    return false;
}

// Writes the n decimal digits of q (leading zeros included) ending at `end`.
void put_digits(char *end, std::uint64_t q, int n) {
    for (int k = 0; k < n; ++k) {
        *--end = static_cast<char>('0' + q % 10);
        q /= 10;
    }
}

// Significant digits of a positive finite magnitude as std::to_chars gives
// them: `digits` holds n digits, the result is the decimal exponent of the
// first one.
int decimal_digits(double magnitude, int n, char *digits) {
    char sci[840];
    const auto r = std::to_chars(sci, sci + sizeof sci, magnitude, std::chars_format::scientific, n - 1);
    digits[0] = sci[0];
    const char *p = sci + 1;
    if (n > 1) {
        std::memcpy(digits + 1, sci + 2, static_cast<std::size_t>(n - 1));
        p = sci + 1 + n;
    }
    // p is at 'e'; the exponent has a sign and at least two digits.
    int e = 0;
    for (const char *q = p + 2; q < r.ptr; ++q) e = e * 10 + (*q - '0');
    return p[1] == '-' ? -e : e;
}

// ---- the fast road of ESw.d

// Scaled by 10^k with k = n-1-e: from the largest doubles (k about -308)
// to the smallest subnormals with 17 digits (k about 340).
constexpr int min_pow10 = -310;
constexpr int max_pow10 = 345;

struct pow10_table {
    std::array<long double, max_pow10 - min_pow10 + 1> p{};
    pow10_table() {
        for (int k = min_pow10; k <= max_pow10; ++k)
            p[static_cast<std::size_t>(k - min_pow10)] = std::pow(10.0L, static_cast<long double>(k));
    }
};

constexpr std::array<std::uint64_t, 20> integer_powers_of_ten = [] {
    std::array<std::uint64_t, 20> p{};
    p[0] = 1;
    for (std::size_t k = 1; k < p.size(); ++k) p[k] = p[k - 1] * 10;
    return p;
}();
inline std::uint64_t power_of_ten(int n) { return integer_powers_of_ten[static_cast<std::size_t>(n)]; }

const pow10_table extended_powers_of_ten;

// Correctly rounded n significant digits (n <= 17) of a positive finite
// magnitude as an integer q in [10^(n-1), 10^n) and its decimal exponent;
// false when the caller must take the exact road.
bool scientific_fast(double magnitude, int n, std::uint64_t &q, int &exp10) {
    const pow10_table &table = extended_powers_of_ten;
    // magnitude in [2^(e2-1), 2^e2).
    const auto biased = static_cast<int>(std::bit_cast<std::uint64_t>(magnitude) >> 52);
    int e2 = biased - 1022;
    if (biased == 0) std::frexp(magnitude, &e2);
    // floor(log10(2^(e2-1))) within one: the loop below corrects either way.
    int e = ((e2 - 1) * 78913) >> 18;
    const std::uint64_t low = power_of_ten(n - 1);
    const std::uint64_t high = low * 10;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int k = n - 1 - e;
        if (k < min_pow10 || k > max_pow10) return false;
        const long double y = static_cast<long double>(magnitude) * table.p[static_cast<std::size_t>(k - min_pow10)];
        if (y >= 0x1p63L) return false;
        const long double fl = static_cast<long double>(static_cast<std::uint64_t>(y));
        const long double frac = y - fl;
        // Relative error of y: the table entry (powl, within a unit or two
        // of the last place of long double) and the product (half a unit);
        // the margin allows 128 units (2^-56 with the x87 format). Near an
        // integer the error cannot change the result: just below 10^n or
        // at 10^(n-1) both sides give the same digits and exponent.
        const long double margin = y * (128 * LDBL_EPSILON) + 0x1p-60L;
        if (std::fabs(frac - 0.5L) <= margin) return false;
        if (y >= static_cast<long double>(high)) {
            ++e;
            continue;
        }
        if (y < static_cast<long double>(low) - 0.5L) {
            --e;
            continue;
        }
        std::uint64_t r = static_cast<std::uint64_t>(fl) + (frac > 0.5L ? 1 : 0);
        if (r < low) r = low;  // y in [low - 0.5, low): rounds up to low
        if (r == high) {
            r = low;
            ++e;
        }
        q = r;
        exp10 = e;
        return true;
    }
    return false;
}

}  // namespace

char *render_exponent(char *out, int exp10) {
    const int a = exp10 < 0 ? -exp10 : exp10;
    if (a <= 99) {
        *out++ = 'E';
        *out++ = exp10 < 0 ? '-' : '+';
    } else {
        // Three-digit exponents give up the letter to keep the width.
        *out++ = exp10 < 0 ? '-' : '+';
        *out++ = static_cast<char>('0' + a / 100);
    }
    *out++ = static_cast<char>('0' + a / 10 % 10);
    *out++ = static_cast<char>('0' + a % 10);
    return out;
}

char *render_text(char *out, std::string_view text) {
    std::memcpy(out, text.data(), text.size());
    return out + text.size();
}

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
    const auto r = std::to_chars(digits, digits + sizeof digits, value);
    return right_aligned(out, std::string_view(digits, static_cast<std::size_t>(r.ptr - digits)), width);
}

char *render_fixed(char *out, double value, std::int32_t width, std::int32_t digits) {
    if (width <= 0) return out;
    if (render_special(out, value, width)) return out;
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    if (digits < 0) digits = 0;

    constexpr int sig = 23;
    char mant[sig];
    int exp10 = 0;
    if (magnitude != 0.0) exp10 = decimal_digits(magnitude, sig, mant);
    // Digits before the point (none when the integer part is zero).
    const int int_len = magnitude != 0.0 && exp10 >= 0 ? exp10 + 1 : 0;
    const int number_len = int_len + 1 + digits;
    if (number_len + (negative ? 1 : 0) > width) return fill(out, '*', width);

    // The number goes to the right end of the field; digit i of the number
    // (integer digits then decimals) has weight 10^(int_len-1-i), which is
    // mant[i + exp10 + 1 - int_len].
    char *const end = out + width;
    char *s = end - number_len;
    const int shift = exp10 + 1 - int_len;  // mant index of number digit 0
    char *w = s;
    for (int i = 0; i < int_len + digits; ++i) {
        if (i == int_len) *w++ = '.';
        const int m = i + shift;
        *w++ = magnitude != 0.0 && m >= 0 && m < sig ? mant[m] : '0';
    }
    if (digits == 0) *w++ = '.';
    // Half away from zero on the digit string: look at the first dropped
    // digit, mant[int_len + digits + shift].
    const int dropped = int_len + digits + shift;
    if (magnitude != 0.0 && dropped >= 0 && dropped < sig && mant[dropped] >= '5') {
        char *c = end - 1;
        for (;;) {
            if (c < s) {
                // Carry out of the first digit: one more integer digit.
                if (s - out <= (negative ? 1 : 0)) return fill(out, '*', width);
                *--s = '1';
                break;
            }
            if (*c == '.') {
                --c;
                continue;
            }
            if (*c != '9') {
                ++*c;
                break;
            }
            *c-- = '0';
        }
    }
    // A 0 before the point when the integer part is zero and a column is free.
    if (*s == '.' && s - out > (negative ? 1 : 0)) *--s = '0';
    if (negative) *--s = '-';
    fill(out, ' ', static_cast<std::int32_t>(s - out));
    return end;
}

char *render_scientific(char *out, double value, std::int32_t width, std::int32_t digits) {
    if (width <= 0) return out;
    if (render_special(out, value, width)) return out;
    const bool negative = std::signbit(value);
    const double magnitude = std::fabs(value);
    if (digits < 0) digits = 0;
    const int len = digits + 6 + (negative ? 1 : 0);
    if (len > width) return fill(out, '*', width);

    char *const end = out + width;
    char *const first = end - (digits + 6);  // the digit before the point
    int exp10 = 0;
    const int n = digits + 1;
    std::uint64_t q = 0;
    if (magnitude == 0.0) {
        first[0] = '0';
        std::memset(first + 2, '0', static_cast<std::size_t>(digits));
    } else if (n <= 17 && scientific_fast(magnitude, n, q, exp10)) {
        put_digits(first + 1, q / power_of_ten(n - 1), 1);
        put_digits(first + 2 + digits, q % power_of_ten(n - 1), digits);
    } else {
        char d[800];
        if (n > static_cast<int>(sizeof d)) return fill(out, '*', width);  // no field is that wide
        exp10 = decimal_digits(magnitude, n, d);
        first[0] = d[0];
        std::memcpy(first + 2, d + 1, static_cast<std::size_t>(digits));
    }
    first[1] = '.';
    render_exponent(first + 2 + digits, exp10);
    char *s = first;
    if (negative) *--s = '-';
    fill(out, ' ', static_cast<std::int32_t>(s - out));
    return end;
}

}  // namespace vdx
