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
#include "run/result_text.h"

#include "run/powers_of_ten.h"
#include "run/text_field.h"

#include <cmath>
#include <cstdint>

namespace vdx {
namespace {

// v * 10^(5 - e), one rounding.
double scaled(double v, int e) {
    const int n = 5 - e;
    return n >= 0 ? v * exact_powers_of_ten[n] : v / exact_powers_of_ten[-n];
}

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
    int e = static_cast<int>(std::floor(std::log10(v)));
    // log10 may be one off next to a power of ten, also at the ends of the
    // range (it gives 28 just below 1e28): every decade is checked against
    // the table before it is used.
    const auto in_table = [](int decade) { return decade >= -17 && decade <= 27; };
    if (!in_table(e)) return render_scientific(out, v, 13, 5);
    double t = scaled(v, e);
    if (t < 1e5 || t >= 1e6) {
        e += t < 1e5 ? -1 : 1;
        if (!in_table(e)) return render_scientific(out, v, 13, 5);
        t = scaled(v, e);
    }
    if (t < 1e5 || t >= 1e6) return render_scientific(out, v, 13, 5);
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
    return render_exponent(p, e);
}

}  // namespace vdx
