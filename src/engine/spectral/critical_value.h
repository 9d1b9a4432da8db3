// The critical value of the eigengap heuristic, shared by the library's
// count and the command's input check so that both judge a cohort alike.
//
// The formula (2.7/m - 0.00016) + 2.3/n_snp reaches zero for large cohorts
// (about 19,700 individuals with 100,000 SNPs, 17,400 with 500,000, 60,000
// with 20,000): every gap then exceeds it and the count is the cap,
// whatever the spectrum. Where it is at or below zero the gaps are judged
// against a noise floor instead. The largest gap that noise makes at the
// lower edge of the spectrum of a cohort without structure goes as the
// edge's width times m^(-2/3) (the spacing of the first eigenvalues at a
// square-root edge); the width goes as m^(-1/2) and widens with
// sqrt(m/n_snp), the part of the noise that follows the relationship
// matrix's own spread. Hence (a + b sqrt(m/n_snp)) m^(-7/6), with a and b
// the envelope of the homogeneous cohorts measured under
// bench/critical_value (2,000 to 20,000 individuals, 20,000 to 500,000
// SNPs): the least-squares fit times the largest ratio of a measured gap to
// it. The floor is twice that. Wherever the formula is above zero it is kept
// as it is, with its single-precision rounding.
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

// The envelope of the measured largest null gaps times m^(7/6): a + b sqrt(m/n_snp).
inline constexpr double null_gap_a = 8.25;
inline constexpr double null_gap_b = 9.50;
// The floor's margin over the envelope.
inline constexpr double null_gap_safety = 2.0;
// The fit itself, the median cohort's largest null gap times m^(7/6).
inline constexpr double typical_null_gap_a = 3.03;
inline constexpr double typical_null_gap_b = 3.48;
// The smallest cohort measured: below it the law is not known to hold, and
// the formula's 2.7/m dominates anyway.
inline constexpr std::int32_t smallest_measured_cohort = 2000;

// The largest gap that noise alone made in the homogeneous cohorts
// measured, as the law carries it to m individuals and n_snp SNPs. An
// n_snp below 1 (no count of SNPs a matrix can rest on) is taken as 1.
inline double eigengap_null_gap(std::int32_t m, std::int32_t n_snp) {
    const double size = m < 1 ? 1.0 : static_cast<double>(m);
    const double snps = n_snp < 1 ? 1.0 : static_cast<double>(n_snp);
    return (null_gap_a + null_gap_b * std::sqrt(size / snps)) * std::pow(size, -7.0 / 6.0);
}

// The largest null gap of the median cohort: a critical value below it lets
// noise count as dimensions in most homogeneous cohorts.
inline double eigengap_typical_null_gap(std::int32_t m, std::int32_t n_snp) {
    const double size = m < 1 ? 1.0 : static_cast<double>(m);
    const double snps = n_snp < 1 ? 1.0 : static_cast<double>(n_snp);
    return (typical_null_gap_a + typical_null_gap_b * std::sqrt(size / snps)) * std::pow(size, -7.0 / 6.0);
}

// The floor: that largest null gap with the margin.
inline double eigengap_noise_floor(std::int32_t m, std::int32_t n_snp) {
    return null_gap_safety * eigengap_null_gap(m, n_snp);
}

// The value the gaps are compared with: the formula wherever it is above
// zero, the noise floor where it is not.
inline double eigengap_critical_value(std::int32_t m, std::int32_t n_snp) {
    const double c = eigengap_formula_value(m, n_snp);
    return c > 0.0 ? c : eigengap_noise_floor(m, n_snp);
}

}  // namespace vdx::spectral
