// The critical value of large cohorts: where (2.7/m - 0.00016) + 2.3/n_snp
// is at or below zero every gap used to exceed it and the count was the
// cap; there the gaps are judged against the noise floor, and everywhere
// else the formula decides as before.
#include "spectral_fixture.h"
#include "engine/spectral/critical_value.h"

#include <gmock/gmock.h>

#include <cmath>

namespace vdx::spectral_test {
namespace {

using critical_value_test = spectral_state;

// m ascending eigenvalues as a large cohort's Laplacian has them: the
// trivial 0, the population eigenvalues, then the lower edge of the noise
// at 0.98 followed by `edge_gaps` gaps of `noise_gap` each (the size
// measured for cohorts without structure), then the bulk rising in steps
// of 1e-6 and clipped at 1.0.
std::vector<double> large_cohort_spectrum(std::int32_t m, const std::vector<double> &populations,
                                          double noise_gap, int edge_gaps = 20) {
    std::vector<double> ev;
    ev.reserve(static_cast<std::size_t>(m));
    ev.push_back(0.0);
    for (const double p : populations) ev.push_back(p);
    double x = 0.98;
    ev.push_back(x);
    for (int i = 0; i < edge_gaps; ++i) ev.push_back(x += noise_gap);
    while (static_cast<std::int32_t>(ev.size()) < m) ev.push_back(std::min(x += 1e-6, 1.3));
    return ev;
}

std::int32_t count_of(std::vector<double> ev, std::int32_t n_snp, std::int32_t level = 0) {
    const auto m = static_cast<std::int32_t>(ev.size());
    state::n_snp = n_snp;
    state::max_sig_ev = m;  // -1 in the parameter file: the whole spectrum is searched
    std::int32_t n_sig = -99;
    significant_eigenvalues_(ev.data(), &m, &n_sig, &level);
    return n_sig;
}

TEST_F(critical_value_test, TheFormulaReachesZeroForLargeCohorts) {
    const struct {
        std::int32_t m, n_snp;
        bool at_or_below_zero;
    } cases[] = {
        {19700, 100000, false}, {19800, 100000, true}, {20000, 100000, true}, {50000, 100000, true},
        {17300, 500000, false}, {17400, 500000, true}, {59000, 20000, false}, {60000, 20000, true},
        {1000, 100000, false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " individuals, " + std::to_string(c.n_snp) + " SNPs");
        const double formula = spectral::eigengap_formula_value(c.m, c.n_snp);
        EXPECT_EQ(formula <= 0.0, c.at_or_below_zero) << formula;
        const double used = spectral::eigengap_critical_value(c.m, c.n_snp);
        if (c.at_or_below_zero) {
            EXPECT_EQ(used, spectral::eigengap_noise_floor(c.m, c.n_snp));
            EXPECT_GT(used, 0.0);
        } else {
            EXPECT_EQ(used, formula);  // the formula's own single-precision value
        }
    }
    // With 20,000 SNPs the formula is exactly zero at 60,000: zero is mended too.
    EXPECT_EQ(spectral::eigengap_formula_value(60000, 20000), 0.0);
}

TEST_F(critical_value_test, AtOrBelowZeroNoiseIsNoDimensionAndFivePopulationsAreFive) {
    // The noise gaps are of the size measured (20,000) or extrapolated
    // (50,000 and 60,000) for homogeneous cohorts; every one of them exceeds
    // a critical value at or below zero.
    const struct {
        std::int32_t m, n_snp;
        double noise_gap;
    } sizes[] = {{20000, 100000, 4e-5}, {50000, 100000, 2e-5}, {60000, 20000, 2.5e-5}};
    const std::vector<double> five_populations = {0.05, 0.0501, 0.0502, 0.0503};
    for (const auto &s : sizes) {
        SCOPED_TRACE(std::to_string(s.m) + " individuals, " + std::to_string(s.n_snp) + " SNPs");
        ASSERT_LE(spectral::eigengap_formula_value(s.m, s.n_snp), 0.0);
        EXPECT_EQ(count_of(large_cohort_spectrum(s.m, {}, s.noise_gap), s.n_snp), 1);
        EXPECT_EQ(count_of(large_cohort_spectrum(s.m, five_populations, s.noise_gap), s.n_snp), 5);
        // A population whose eigenvalue lies in the noise edge is no dimension.
        EXPECT_EQ(count_of(large_cohort_spectrum(s.m, {0.05, 0.0501, 0.0502, 0.98 - s.noise_gap}, s.noise_gap),
                           s.n_snp),
                  4);
    }
}

TEST_F(critical_value_test, TheFloorIsAStrictThresholdAsTheFormulaIs) {
    const std::int32_t m = 20000;
    const double floor = spectral::eigengap_noise_floor(m, 100000);
    // The floor is well above the null gaps measured at 20,000 individuals
    // with 100,000 SNPs (below 4e-5) and far below any population gap
    // measured (above 0.1).
    EXPECT_GT(floor, 1e-4);
    EXPECT_LT(floor, 1e-3);
    const struct {
        double gap;
        std::int32_t expected;
    } cases[] = {{floor, 1}, {std::nextafter(floor, 1.0), 3}, {std::nextafter(floor, 0.0), 1}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.gap);
        // Gap 1 is 0.5, gap 2 is 0, gap 3 is exactly the gap under test; the
        // rest lie far below the floor.
        std::vector<double> ev(m, c.gap + 1e-6);
        ev[0] = -0.5;
        ev[1] = 0.0;
        ev[2] = 0.0;
        ev[3] = c.gap;
        EXPECT_EQ(count_of(ev, 100000), c.expected);
    }
}

TEST_F(critical_value_test, TheLogGivesTheFloorUsedAndWhatTheFormulaGave) {
    EXPECT_EQ(count_of(large_cohort_spectrum(20000, {}, 4e-5), 100000, 2), 1);
    EXPECT_THAT(log_lines(),
                testing::ElementsAre(" ", "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES ",
                                     "USING THE EIGENGAP HEURISTIC ",
                                     "critical value -0.00016 + 2.7/m + 2.3/n_snp ::   0.000240 ",
                                     "the formula gives  -0.000002 for this m and n_snp: noise floor used ", " ",
                                     "NUMBER OF SIGNIFICANT EIGENVALUES ::      0 "));
}

// Above zero nothing changes: the same spectrum with fewer SNPs, where the
// formula is small but positive, still counts the noise gaps that exceed
// it, logs no floor and writes the eigen_gap file byte for byte as the
// mended case does (the file holds only the gaps).
TEST_F(critical_value_test, AboveZeroTheFormulaDecidesAsBefore) {
    const std::vector<double> ev = large_cohort_spectrum(20000, {}, 4e-5);
    ASSERT_GT(spectral::eigengap_formula_value(20000, 50000), 0.0);
    EXPECT_EQ(count_of(ev, 100000, 2), 1);
    const std::string mended_gaps = test::read_file(gap_file_name());
    close_run_log();
    open_run_log("test");
    // Gaps 2 to 21 (4e-5) exceed the formula's 0.000021; the last of them is 21.
    EXPECT_EQ(count_of(ev, 50000, 2), 21);
    EXPECT_EQ(test::read_file(gap_file_name()), mended_gaps);
    EXPECT_THAT(log_lines(),
                testing::ElementsAre(" ", "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES ",
                                     "USING THE EIGENGAP HEURISTIC ",
                                     "critical value -0.00016 + 2.7/m + 2.3/n_snp ::   0.000021 ", " ",
                                     "NUMBER OF SIGNIFICANT EIGENVALUES ::     20 "));
    const std::vector<std::string> gaps = test::read_crlf_lines(gap_file_name());
    ASSERT_EQ(gaps.size(), 19999u);
    EXPECT_EQ(gaps[0], "    1    9.8000000000E-01");
    EXPECT_EQ(gaps[1].substr(0, 9), "    2    ");
    EXPECT_NEAR(std::stod(gaps[1].substr(9)), 4e-5, 1e-12);
    EXPECT_EQ(gaps[19998], "19999    0.0000000000E+00");  // clipped at 1.0
}

}  // namespace
}  // namespace vdx::spectral_test
