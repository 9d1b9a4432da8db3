// Decimal parsing of free-form reals: one fast road, one exact road, and
// one visible hand-off between them (fast_decimal returning nullptr).
//
//   fast_decimal   plain [sign]digits[.digits][e|E[sign]digits]: exact by
//                  Clinger's argument when the mantissa is at most 2^53 and
//                  the power of ten at most 10^22, both exact doubles, so
//                  one multiplication or division is correctly rounded;
//                  other plain decimals go straight to std::from_chars;
//   exact_real     every other accepted form (D exponents, sign-only
//                  exponents such as 1.5-3, long mantissas, huge exponents,
//                  Inf/NaN): validated, rewritten into the shape
//                  std::from_chars takes, and converted by it, which rounds
//                  correctly.
//
// The fast road reads up to eight bytes past a digit: the data must be
// followed by a NUL sentinel and tail_padding zero bytes.
#pragma once

#include "formats/free_form_lexis.h"
#include "text/powers_of_ten.h"

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vdx::decimal {

// Zero bytes after the sentinel, so that eight digits can be loaded at once
// anywhere up to the end of the data.
inline constexpr std::size_t tail_padding = 8;

using lexis::ends_value;
using lexis::is_digit;

// Eight ASCII digits at p (little-endian load), after fast_float's
// is_made_of_eight_digits_fast and parse_eight_digits_unrolled.
inline std::uint64_t load8(const char *p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
    return v;
}
inline bool eight_digits(std::uint64_t v) {
    return (((v & 0xF0F0F0F0F0F0F0F0ULL) | (((v + 0x0606060606060606ULL) & 0xF0F0F0F0F0F0F0F0ULL) >> 4)) ==
            0x3333333333333333ULL);
}
inline std::uint32_t eight_digit_value(std::uint64_t v) {
    constexpr std::uint64_t mask = 0x000000FF000000FFULL;
    constexpr std::uint64_t mul1 = 0x000F424000000064ULL;  // 100 + (1000000ULL << 32)
    constexpr std::uint64_t mul2 = 0x0000271000000001ULL;  // 1 + (10000ULL << 32)
    v -= 0x3030303030303030ULL;
    v = (v * 10) + (v >> 8);
    v = (((v & mask) * mul1) + (((v >> 16) & mask) * mul2)) >> 32;
    return static_cast<std::uint32_t>(v);
}

// A plain decimal that Clinger's argument does not cover (more than 2^53
// in the mantissa, a large power of ten): std::from_chars converts exactly
// the same shape, apart from a leading plus. Values beyond the doubles go
// to the exact road, which decides between infinity and zero.
const char *plain_decimal(const char *token, const char *token_end, double &out);

// The fast road. Returns the end of the token when it is a plain decimal
// [sign]digits[.digits][e|E[sign]digits], converted here when its value is
// exact by Clinger's argument and by plain_decimal otherwise; nullptr for
// any other shape (the caller then takes the exact road from the same
// start). The token must be followed by a separator or the end.
inline const char *fast_decimal(const char *p, const char *end, double &out) {
    const char *const token = p;
    bool negative = false;
    if (*p == '-' || *p == '+') {
        negative = *p == '-';
        ++p;
    }
    std::uint64_t mantissa = 0;  // wraps when digits > 19; then unused
    int digits = 0;              // significant digits taken into the mantissa
    int scale = 0;               // power of ten of the mantissa's last digit
    const char *start = p;
    while (*p == '0') ++p;
    while (is_digit(*p)) {
        mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
        ++digits;
        ++p;
    }
    bool any = p != start;
    if (*p == '.') {
        ++p;
        const char *frac = p;
        if (mantissa == 0) {
            while (*p == '0') ++p;
            scale -= static_cast<int>(p - frac);
        }
        const char *first = p;
        for (std::uint64_t v = load8(p); eight_digits(v) && p - first < 16; v = load8(p)) {
            mantissa = mantissa * 100000000 + eight_digit_value(v);
            p += 8;
        }
        while (is_digit(*p)) {
            mantissa = mantissa * 10 + static_cast<unsigned>(*p - '0');
            ++p;
        }
        digits += static_cast<int>(p - first);
        scale -= static_cast<int>(p - first);
        any = any || p != frac;
    }
    if (!any) return nullptr;
    bool long_exponent = false;
    if (*p == 'e' || *p == 'E') {
        ++p;
        bool eneg = false;
        if (*p == '-' || *p == '+') {
            eneg = *p == '-';
            ++p;
        }
        if (!is_digit(*p)) return nullptr;
        int e = 0;
        const char *first = p;
        for (; is_digit(*p); ++p) {
            if (p - first < 5) e = e * 10 + (*p - '0');
            else long_exponent = true;
        }
        scale += eneg ? -e : e;
    }
    if (p != end && !ends_value(*p)) return nullptr;
    if (long_exponent || digits > 19 || mantissa > (std::uint64_t{1} << 53)) return plain_decimal(token, p, out);
    double v = static_cast<double>(mantissa);
    if (mantissa != 0) {
        if (scale < -max_exact_power_of_ten || scale > max_exact_power_of_ten) return plain_decimal(token, p, out);
        v = scale < 0 ? v / exact_powers_of_ten[-scale] : v * exact_powers_of_ten[scale];
    }
    out = negative ? -v : v;
    return p;
}

// The exact road for the token [b, e): false when it is not a real number.
bool exact_real(const char *b, const char *e, double &out);

// A whole token [b, e): the fast road, then the exact road.
inline bool parse_real(const char *b, const char *e, double &out) {
    return fast_decimal(b, e, out) == e || exact_real(b, e, out);
}

// A token [b, e) of data that need not end in the sentinel and padding (a
// value held elsewhere than in the reader's buffer), readable up to
// data_end. Parsed in place when the bytes that the fast road may look at
// past e are there (the token ends at a separator of the data); otherwise
// copied beside a sentinel when short, or taken by the exact road, which
// reads nothing past e.
inline bool parse_real_token(const char *b, const char *e, const char *data_end, double &out) {
    if (data_end - e > static_cast<std::ptrdiff_t>(tail_padding) && ends_value(*e)) return parse_real(b, e, out);
    constexpr std::size_t most = 64;
    const auto n = static_cast<std::size_t>(e - b);
    if (n > most) return exact_real(b, e, out);
    char copy[most + 1 + tail_padding] = {};
    if (n > 0) std::memcpy(copy, b, n);
    return parse_real(copy, copy + n, out);
}

}  // namespace vdx::decimal
