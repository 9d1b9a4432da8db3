// ES13.5 for the distance matrix file, where a cohort of thousands writes
// millions of fields. The fast path decides a field only when it is certain;
// every other value goes to the exact renderer of the field rules.
//
// Fast path: for 0 < v with decimal exponent e in [-17, 27], 10^|5 - e| is
// an exact double (10^22 is the largest power of ten that is), so
// t = v * 10^(5-e) (or v / 10^(e-5)) is the exact product rounded once:
// |t - exact| <= ulp(t)/2 <= 2^-33 for t < 2^20. Rounding t to an integer
// then agrees with rounding the exact product unless the exact product lies
// within 2^-33 of a half-integer; such values (exact halves among them,
// which go to the even digit) are handed to the exact renderer when the
// fraction of t is within 1e-9 of one half.
#include "matching/matching_text.h"
#include "run/text_field.h"

#include <cmath>
#include <cstdint>

namespace vdx::matching {
namespace {

constexpr double powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// v * 10^(5 - e), one rounding.
double scaled(double v, int e) {
    const int n = 5 - e;
    return n >= 0 ? v * powers_of_ten[n] : v / powers_of_ten[-n];
}

}  // namespace

char *render_distance(char *out, double v) {
    if (!(v > 0.0) || !(v < 1e28) || v < 1e-17) return render_scientific(out, v, 13, 5);
    int e = static_cast<int>(std::floor(std::log10(v)));
    double t = scaled(v, e);
    // log10 may be one off next to a power of ten.
    if (t < 1e5) t = scaled(v, --e);
    else if (t >= 1e6) t = scaled(v, ++e);
    if (e < -17 || e > 27 || t < 1e5 || t >= 1e6) return render_scientific(out, v, 13, 5);
    const double whole = std::floor(t);
    const double fraction = t - whole;  // exact: t < 2^53
    if (std::fabs(fraction - 0.5) < 1e-9) return render_scientific(out, v, 13, 5);
    auto q = static_cast<std::uint32_t>(whole) + (fraction > 0.5 ? 1u : 0u);
    if (q == 1000000u) {
        q = 100000u;
        ++e;
    }
    char *p = out;
    *p++ = ' ';
    *p++ = ' ';
    char digits[6];
    for (int k = 5; k >= 0; --k) {
        digits[k] = static_cast<char>('0' + q % 10u);
        q /= 10u;
    }
    *p++ = digits[0];
    *p++ = '.';
    for (int k = 1; k < 6; ++k) *p++ = digits[k];
    *p++ = 'E';
    *p++ = e < 0 ? '-' : '+';
    const int a = e < 0 ? -e : e;
    *p++ = static_cast<char>('0' + a / 10);
    *p++ = static_cast<char>('0' + a % 10);
    return p;
}

}  // namespace vdx::matching
