// The critical value of the eigengap heuristic, shared by the library's
// count and the command's input check so that both judge a cohort alike.
//
// The formula (2.7/m - 0.00016) + 2.3/n_snp reaches zero for large cohorts
// (about 19,700 individuals with 100,000 SNPs, 17,400 with 500,000): every
// gap then exceeds it and the count is the cap, whatever the spectrum.
// Where it is at or below zero the gaps are judged against a noise floor
// instead: the largest gap noise makes at the lower edge of the spectrum
// of a cohort without structure shrinks as m^(-7/6) (the edge's width goes
// as m^(-1/2), the spacing of its first eigenvalues as that width times
// m^(-2/3)). The constant is the worst of the homogeneous cohorts measured
// under bench/critical_value (2,000 to 20,000 individuals, 20,000 to
// 500,000 SNPs), times a safety factor of 2; gaps of five populations at
// Fst 0.01 stand far above it. Wherever the formula is above zero it is
// kept as it is, with its single-precision rounding.
#pragma once

#include <cmath>
#include <cstdint>

namespace vdx::spectral {

// The formula, in single precision one operation at a time in this order:
// the value decides borderline gaps, so its rounding is part of the result.
inline double eigengap_formula_value(std::int32_t m, std::int32_t n_snp) {
    const float a = 2.7f / static_cast<float>(m);
    const float b = 2.3f / static_cast<float>(n_snp);
    const float c = (a - 0.00016f) + b;
    return static_cast<double>(c);
}

// Worst measured largest null gap times m^(7/6), and the margin over it.
inline constexpr double null_gap_constant = 7.75;
inline constexpr double null_gap_safety = 2.0;
// The smallest cohort measured: below it the law is not known to hold, and
// the formula's 2.7/m dominates anyway.
inline constexpr std::int32_t smallest_measured_cohort = 2000;

// The largest gap that noise alone made in the homogeneous cohorts of m
// individuals measured, as the m^(-7/6) law carries it to any m. It does
// not depend on n_snp: the measured gaps shrink slightly as the SNPs grow,
// and the constant is taken over all of them.
inline double eigengap_null_gap(std::int32_t m) {
    const double size = m < 1 ? 1.0 : static_cast<double>(m);
    return null_gap_constant * std::pow(size, -7.0 / 6.0);
}

// The floor: that largest null gap with the margin.
inline double eigengap_noise_floor(std::int32_t m) { return null_gap_safety * eigengap_null_gap(m); }

// The value the gaps are compared with: the formula wherever it is above
// zero, the noise floor where it is not.
inline double eigengap_critical_value(std::int32_t m, std::int32_t n_snp) {
    const double c = eigengap_formula_value(m, n_snp);
    return c > 0.0 ? c : eigengap_noise_floor(m);
}

}  // namespace vdx::spectral
