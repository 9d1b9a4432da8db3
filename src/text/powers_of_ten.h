// The powers of ten that are exact doubles: 10^0 .. 10^22 (10^23 is not).
// A product or quotient of an exact value and one of them is correctly
// rounded, which is what the fast roads of reading and writing decimals
// rest on.
#pragma once

namespace vdx {

inline constexpr int max_exact_power_of_ten = 22;
inline constexpr double exact_powers_of_ten[max_exact_power_of_ten + 1] = {
    1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
    1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

}  // namespace vdx
