// The check's word on the eigengap heuristic's critical value, from the MMp
// header's individuals and SNPs: at or below zero the run uses the noise
// floor; above zero but below the gaps noise makes in a typical cohort, the
// count is likely noise.
#include "inputs/input_check.h"
#include "engine/spectral/critical_value.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace {

using vdx::cli::check_depth;
using vdx::cli::severity;

// The findings of the check before a run whose MMp header announces m
// individuals and n_snp SNPs; the records are left out (only the header
// is read at this depth) and the file is long enough to hold them.
vdx::cli::check_report check_header(std::int64_t m, std::int64_t n_snp) {
    vdx::test::scratch_dir dir;
    std::filesystem::create_directory(dir.path() / "out");
    vdx::test::write_file(dir.file("params.txt"),
                          "crv01\n\"out/\"\n\"cohort.mmp\"\n\"exclude.txt\"\n6\n2\n1\n-1\n-1\n");
    vdx::test::write_file(dir.file("cohort.mmp"), std::to_string(m) + "\n" + std::to_string(n_snp) + "\n" +
                                                      std::string(static_cast<std::size_t>(2 * m), '\n'));
    vdx::test::in_directory here(dir.path());
    return vdx::cli::check_inputs("params.txt", 'C', check_depth::before_run);
}

const vdx::cli::finding *about_critical_value(const vdx::cli::check_report &r) {
    for (const vdx::cli::finding &f : r.findings)
        if (f.text.find("critical value") != std::string::npos) return &f;
    return nullptr;
}

TEST(CriticalValueCheck, WarnsWhereTheCriticalValueIsNearOrBelowZero) {
    const struct {
        std::int64_t m, n_snp;
        const char *expected;  // a part of the warning; nullptr: no warning
    } cases[] = {
        {20000, 100000,
         "for 20000 individuals and 100000 SNPs the eigengap heuristic's critical value (2.7/m - 0.00016) + "
         "2.3/n_snp is -0.000002, at or below zero, so every gap would exceed it: the run compares the gaps with "
         "the noise floor of a cohort of this size instead (0.000240)"},
        {60000, 20000, "is 0.000000, at or below zero"},
        {50000, 500000, "is -0.000101, at or below zero"},
        // Positive, but below the gaps noise alone makes in most cohorts of this size.
        {19000, 100000,
         "is 0.000005, near zero: below the largest gap that noise alone makes in a typical homogeneous cohort of "
         "this size (0.000046), so the count will likely take noise for ancestry dimensions, up to max_sig_ev"},
        {15000, 100000, "is 0.000043, near zero"},
        // Above the typical noise: nothing to say.
        {1000, 100000, nullptr},
        {2000, 20000, nullptr},
        {10000, 500000, nullptr},
        // Below the cohorts measured the noise law is not known: no word.
        {90, 3000, nullptr},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(std::to_string(c.m) + " individuals, " + std::to_string(c.n_snp) + " SNPs");
        const vdx::cli::check_report r = check_header(c.m, c.n_snp);
        EXPECT_EQ(r.cohort.n_ind, c.m);
        const vdx::cli::finding *f = about_critical_value(r);
        if (c.expected == nullptr) {
            EXPECT_EQ(f, nullptr) << f->text;
            continue;
        }
        ASSERT_NE(f, nullptr);
        EXPECT_EQ(f->level, severity::warning);
        EXPECT_EQ(f->where, "cohort.mmp");
        EXPECT_NE(f->text.find(c.expected), std::string::npos) << f->text;
        EXPECT_FALSE(r.has_errors(false));
    }
}

// The check judges with the library's own values: a warning exactly where
// the formula lies at or below the typical largest null gap, from the
// smallest cohort measured on.
TEST(CriticalValueCheck, FollowsTheLibrarysValues) {
    for (const std::int64_t m : {2000, 5000, 8000, 12000, 17000, 25000}) {
        for (const std::int64_t n_snp : {20000, 100000, 500000}) {
            SCOPED_TRACE(std::to_string(m) + " individuals, " + std::to_string(n_snp) + " SNPs");
            const auto mi = static_cast<std::int32_t>(m);
            const auto si = static_cast<std::int32_t>(n_snp);
            const bool near = vdx::spectral::eigengap_formula_value(mi, si) <= vdx::spectral::eigengap_typical_null_gap(mi, si);
            EXPECT_EQ(about_critical_value(check_header(m, n_snp)) != nullptr, near);
        }
    }
}

}  // namespace
