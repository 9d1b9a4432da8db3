// Result text shared by the steps. ES13.5 serves the distance matrix file,
// where a cohort of thousands writes millions of fields: the fast path
// decides a field only when it is certain; every other value goes to the
// exact renderer of the field rules.
//
// Fast path: for 0 < v with decimal exponent e in [-17, 27], 10^|5 - e| is
// an exact double (10^22 is the largest power of ten that is), so
// t = v * 10^(5-e) (or v / 10^(e-5)) is the exact product rounded once:
// |t - exact| <= ulp(t)/2 <= 2^-33 for t < 2^20. Rounding t to an integer
// then agrees with rounding the exact product unless the exact product lies
// within 2^-33 of a half-integer; such values (exact halves among them,
// which go to the even digit) are handed to the exact renderer when the
// fraction of t is within 1e-9 of one half.
#include "text/result_text.h"

#include "text/powers_of_ten.h"
#include "text/text_field.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>

namespace vdx {
namespace {

// v * 10^(5 - e), one rounding.
double scaled(double v, int e) {
    const int n = 5 - e;
    return n >= 0 ? v * exact_powers_of_ten[n] : v / exact_powers_of_ten[-n];
}

// The decades the fast path takes: 10^(5 - e) or 10^(e - 5) must be exact.
constexpr int min_decade = 5 - max_exact_power_of_ten;  // -17
constexpr int max_decade = 28;                           // one past 10^27, the last decade taken

// The nearest doubles to 10^min_decade .. 10^max_decade.
constexpr double decade_starts[max_decade - min_decade + 1] = {
    1e-17, 1e-16, 1e-15, 1e-14, 1e-13, 1e-12, 1e-11, 1e-10, 1e-9, 1e-8, 1e-7, 1e-6, 1e-5, 1e-4, 1e-3, 1e-2,
    1e-1,  1e0,   1e1,   1e2,   1e3,   1e4,   1e5,   1e6,   1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14,
    1e15,  1e16,  1e17,  1e18,  1e19,  1e20,  1e21,  1e22,  1e23, 1e24, 1e25, 1e26, 1e27, 1e28};

// "00" "01" .. "99".
constexpr char digit_pairs[201] =
    "0001020304050607080910111213141516171819202122232425262728293031323334353637383940414243444546474849"
    "5051525354555657585960616263646566676869707172737475767778798081828384858687888990919293949596979899";

}  // namespace

std::string r_string_body(std::string_view text) {
    std::string body;
    body.reserve(text.size());
    for (const char c : text) {
        if (c == '\\' || c == '"') body.push_back('\\');
        body.push_back(c);
    }
    return body;
}

std::string r_extension() { return r_string_body(std::string_view(state::ext, sizeof state::ext)); }

char *render_es13_5(char *out, double v) {
    if (!(v > 0.0) || !(v < 1e28) || v < 1e-17) return render_scientific(out, v, 13, 5);
    // The decade from the binary exponent (v is normal here): v lies in
    // [2^b, 2^(b+1)), so floor(log10 v) is floor(b log10 2) or one more,
    // whichever the nearest double to the next power of ten says. That
    // double may be a hair off the power itself: the range of t below
    // decides in the end, as it did when the decade came from log10.
    const int b = static_cast<int>(std::bit_cast<std::uint64_t>(v) >> 52) - 1023;
    int e = (b * 78913) >> 18;  // floor(b log10 2) for |b| < 1650
    if (e + 1 <= max_decade && v >= decade_starts[e + 1 - min_decade]) ++e;
    const auto in_table = [](int decade) { return decade >= min_decade && decade <= max_decade - 1; };
    if (!in_table(e)) return render_scientific(out, v, 13, 5);
    double t = scaled(v, e);
    if (t < 1e5 || t >= 1e6) {
        e += t < 1e5 ? -1 : 1;
        if (!in_table(e)) return render_scientific(out, v, 13, 5);
        t = scaled(v, e);
    }
    if (t < 1e5 || t >= 1e6) return render_scientific(out, v, 13, 5);
    const auto truncated = static_cast<std::uint32_t>(t);  // t is below 2^20
    const double fraction = t - truncated;                // exact: t < 2^53
    if (std::fabs(fraction - 0.5) < 1e-9) return render_scientific(out, v, 13, 5);
    std::uint32_t q = truncated + (fraction > 0.5 ? 1u : 0u);
    if (q == 1000000u) {
        q = 100000u;
        ++e;
    }
    // "  d.ddddd" then E, the sign and two digits: |e| <= 28 here.
    const std::uint32_t head = q / 10000u;  // the first two digits
    const std::uint32_t rest = q % 10000u;
    out[0] = ' ';
    out[1] = ' ';
    out[2] = digit_pairs[2 * head];
    out[3] = '.';
    out[4] = digit_pairs[2 * head + 1];
    std::memcpy(out + 5, digit_pairs + 2 * (rest / 100u), 2);
    std::memcpy(out + 7, digit_pairs + 2 * (rest % 100u), 2);
    out[9] = 'E';
    out[10] = e < 0 ? '-' : '+';
    std::memcpy(out + 11, digit_pairs + 2 * (e < 0 ? -e : e), 2);
    return out + 13;
}

}  // namespace vdx
