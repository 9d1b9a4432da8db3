// The eigengap heuristic: which gaps count against the single-precision
// critical value, the cap by max_sig_ev, the clipping left in the caller's
// array, the eigen_gap file and the log lines.
#include "spectral_fixture.h"

#include <gmock/gmock.h>

#include <cmath>

namespace vdx::spectral_test {
namespace {

using eigengap_test = spectral_state;

// The threshold as the heuristic defines it: each operation in single
// precision, in the order 2.7/m, 2.3/n_snp, (a - 0.00016) + b.
double critical_value(std::int32_t m, std::int32_t n_snp) {
    // The f suffixes and the casts keep every step in float, and only the finished value widens to
    // double on return. For m = 5 and n_snp = 1000 this is 0.54 - 0.00016 + 0.0023 = 0.54214. A
    // double literal would shift the last bits, on which the borderline cases depend.
    const float a = 2.7f / static_cast<float>(m);
    const float b = 2.3f / static_cast<float>(n_snp);
    const float c = (a - 0.00016f) + b;
    return c;
}

// One row of the search table: ev is ascending and its size becomes m, max_sig_ev goes into the
// shared state, and expected is the resulting n_sig.
struct gap_case {
    const char *name;
    std::vector<double> ev;
    std::int32_t max_sig_ev;
    std::int32_t expected;
};

TEST_F(eigengap_test, SearchFindsTheLargestIndexWhoseGapExceedsTheCriticalValue) {
    state::n_snp = 1000;
    // m = 5: c = 0.54214...; m = 10: c = 0.27214...
    const double c5 = critical_value(5, 1000);
    // Gap k is ev[k] - ev[k - 1], and K is the smaller of m - 1 and max_sig_ev. The result is the
    // largest k up to K whose gap exceeds c, or K itself if none does. In the case with gaps 0.3,
    // 0.05 and 0.35 against 0.27214 the answer is 3; with max_sig_ev = 2 the third gap is out of
    // reach and the answer is 1. A negative max_sig_ev comes back unchanged as K.
    const std::vector<gap_case> cases = {
        {"no gap exceeds: the result is K", {0.0, 0.1, 0.2, 0.3, 0.4}, 10, 4},
        {"only the first gap exceeds", {0.0, 0.6, 0.7, 0.8, 0.9}, 10, 1},
        {"a gap equal to the critical value does not count", {0.0, c5, c5 + 0.1, 0.9, 0.95}, 10, 4},
        {"a gap just above the critical value counts",
         {0.0, 0.0, std::nextafter(c5, 1.0), 0.9, 0.95}, 10, 2},
        {"gaps 1 and 3 exceed: the larger index wins",
         {0.0, 0.3, 0.35, 0.7, 0.72, 0.74, 0.76, 0.78, 0.8, 0.82}, 10, 3},
        {"max_sig_ev caps the search below the gap that exceeds",
         {0.0, 0.3, 0.35, 0.7, 0.72, 0.74, 0.76, 0.78, 0.8, 0.82}, 2, 1},
        {"max_sig_ev caps the result when no gap exceeds",
         {0.0, 0.01, 0.02, 0.03, 0.04, 0.05, 0.06, 0.07, 0.08, 0.09}, 2, 2},
        {"gaps beyond K are never examined", {0.0, 0.01, 0.02, 0.9, 0.95}, 2, 2},
        {"one eigenvalue: no gaps", {0.0}, 10, 0},
        {"max_sig_ev 0", {0.0, 0.6, 0.7, 0.8, 0.9}, 0, 0},
        {"max_sig_ev negative", {0.0, 0.6, 0.7, 0.8, 0.9}, -3, -3},
        // Without the clipping the last gap would be 0.4 + 0.4 = 0.8 > c.
        {"values above 1.0 are clipped before the gaps", {0.0, 0.1, 1.3, 1.7, 2.5}, 10, 2},
    };
    const std::int32_t quiet = 0;
    for (const gap_case &c : cases) {
        SCOPED_TRACE(c.name);
        // The call clips the array in place, so it works on a copy of the constant table row.
        std::vector<double> ev = c.ev;
        const auto m = static_cast<std::int32_t>(ev.size());
        state::max_sig_ev = c.max_sig_ev;
        // No case expects -99, so a call that leaves n_sig unset fails the comparison.
        std::int32_t n_sig = -99;
        significant_eigenvalues_(ev.data(), &m, &n_sig, &quiet);
        EXPECT_EQ(n_sig, c.expected);
    }
}

TEST_F(eigengap_test, SinglePrecisionThresholdDecidesBorderlineGaps) {
    // For m = 3 the double-precision formula (0.90214) lies 8e-8 below the
    // single-precision value (0.9021400809...): a gap between the two must
    // not count. K = 2 and the second gap is small, so a counted first gap
    // shows as 1, an uncounted one as 2.
    state::n_snp = 1000;
    const double c3 = critical_value(3, 1000);
    // Evaluated in double on purpose: 1e-9 above the double-precision threshold is still well
    // below the single-precision one, so this gap tells the two formulas apart.
    const double between = 2.7 / 3 - 0.00016 + 2.3 / 1000 + 1e-9;
    ASSERT_LT(between, c3);
    // The three first gaps lie below, exactly on and one representable step above the threshold;
    // only the last may count, since the comparison is strict.
    const struct {
        double first_gap;
        std::int32_t expected;
    } cases[] = {{between, 2}, {c3, 2}, {std::nextafter(c3, 1.0), 1}};
    const std::int32_t m = 3;
    const std::int32_t quiet = 0;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.first_gap);
        // The first value is 0.0, so the first gap equals first_gap without rounding. The second
        // is about 0.048, far below the threshold.
        std::vector<double> ev = {0.0, c.first_gap, 0.95};
        std::int32_t n_sig = -99;
        significant_eigenvalues_(ev.data(), &m, &n_sig, &quiet);
        EXPECT_EQ(n_sig, c.expected);
    }
}

TEST_F(eigengap_test, ClippedValuesStayInTheCallersArray) {
    std::vector<double> ev = {0.0, 0.1, 1.0, 1.3, 1.7};
    const std::int32_t m = 5;
    // Level 2 is needed here because the gap file is written at that level only.
    const std::int32_t detail = 2;
    std::int32_t n_sig = 0;
    significant_eigenvalues_(ev.data(), &m, &n_sig, &detail);
    EXPECT_THAT(ev, testing::ElementsAre(0.0, 0.1, 1.0, 1.0, 1.0));
    // Five values give four gaps, taken after the clipping: 1.0 - 0.1 = 0.9, then two zeros where
    // the raw values would have given 0.3 and 0.4.
    EXPECT_THAT(test::read_crlf_lines(gap_file_name()),
                testing::ElementsAre("    1    1.0000000000E-01", "    2    9.0000000000E-01",
                                     "    3    0.0000000000E+00", "    4    0.0000000000E+00"));
}

TEST_F(eigengap_test, LevelTwoWritesTheLogAndTheGapFile) {
    // Eighths are exact in binary, so the printed gaps carry no rounding. The largest, 0.5, stays
    // below c = 0.675 - 0.00016 + 0.0023 = 0.67714, so the result is K = 3.
    std::vector<double> ev = {0.0, 0.125, 0.25, 0.75};
    const std::int32_t m = 4;
    const std::int32_t detail = 2;
    std::int32_t n_sig = 0;
    significant_eigenvalues_(ev.data(), &m, &n_sig, &detail);
    EXPECT_EQ(n_sig, 3);
    EXPECT_EQ(test::read_file(gap_file_name()),
              "    1    1.2500000000E-01\r\n"
              "    2    1.2500000000E-01\r\n"
              "    3    5.0000000000E-01\r\n");

    // The next call at level 2 replaces the file; one eigenvalue leaves it empty.
    ev = {0.0};
    const std::int32_t one = 1;
    significant_eigenvalues_(ev.data(), &one, &n_sig, &detail);
    EXPECT_EQ(n_sig, 0);
    EXPECT_EQ(test::read_file(gap_file_name()), "");

    // Both calls add to the same log, while the gap file holds the last call only. The logged
    // count is n_sig - 1, so the results 3 and 0 appear as 2 and -1. log_lines() closes the log,
    // so it has to come after the last call.
    EXPECT_THAT(log_lines(), testing::ElementsAre(" ",
                                                  "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES ",
                                                  "USING THE EIGENGAP HEURISTIC ",
                                                  "critical value -0.00016 + 2.7/m + 2.3/n_snp ::   0.677140 ",
                                                  " ",
                                                  "NUMBER OF SIGNIFICANT EIGENVALUES ::      2 ",
                                                  " ",
                                                  "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES ",
                                                  "USING THE EIGENGAP HEURISTIC ",
                                                  "critical value -0.00016 + 2.7/m + 2.3/n_snp ::   2.702140 ",
                                                  " ",
                                                  "NUMBER OF SIGNIFICANT EIGENVALUES ::     -1 "));
}

TEST_F(eigengap_test, CriticalValueOfALargeCohortIsLoggedInTenColumns) {
    state::n_snp = 100000;
    // The fixture's limit of 10 would cap the search; 1000 lies above the 999 gaps and leaves them
    // all in reach.
    state::max_sig_ev = 1000;
    std::vector<double> ev(1000, 0.0);
    // The values fall back to zero after this one, so gap 1 is 0.5 and gap 2 is -0.5. Gaps keep
    // their sign: by absolute value the second would count too and the result would be 2.
    ev[1] = 0.5;
    const std::int32_t m = 1000;
    const std::int32_t detail = 2;
    std::int32_t n_sig = 0;
    significant_eigenvalues_(ev.data(), &m, &n_sig, &detail);
    EXPECT_EQ(n_sig, 1);
    const std::vector<std::string> lines = log_lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[3], "critical value -0.00016 + 2.7/m + 2.3/n_snp ::   0.002563 ");
    EXPECT_EQ(lines[5], "NUMBER OF SIGNIFICANT EIGENVALUES ::      0 ");
    EXPECT_EQ(test::read_crlf_lines(gap_file_name()).size(), 999u);
}

TEST_F(eigengap_test, OtherLevelsWriteNeitherLogNorFile) {
    // Existing content makes an unwanted write visible, even one that only truncates the file.
    test::write_file(gap_file_name(), "earlier content\r\n");
    // Level 3 is included because output belongs to level 2 exactly, not to level 2 and above.
    for (const std::int32_t level : {0, 1, 3}) {
        std::vector<double> ev = {0.0, 0.6, 1.4};
        const std::int32_t m = 3;
        std::int32_t n_sig = 0;
        significant_eigenvalues_(ev.data(), &m, &n_sig, &level);
        EXPECT_EQ(n_sig, 2);
        EXPECT_EQ(ev[2], 1.0);  // clipping does not depend on the level
    }
    EXPECT_EQ(test::read_file(gap_file_name()), "earlier content\r\n");
    EXPECT_THAT(log_lines(), testing::IsEmpty());
}

}  // namespace
}  // namespace vdx::spectral_test
