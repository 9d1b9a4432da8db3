// The relationship matrix accumulated in single precision, for cohorts whose
// doubles would not fit: the same matrix as the double product to the
// float's precision, whatever the block of SNPs.
#include "genotypes/mmp_genotypes.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace {

using vdx::test::scratch_dir;
using vdx::test::write_file;

// A SNP-major .bed of n individuals and s SNPs drawn from three populations
// of different allele frequencies, a few genotypes missing (code 01).
std::string random_bed(std::size_t n, std::size_t s, std::uint32_t seed) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    std::string bed = {'\x6c', '\x1b', '\x01'};
    for (std::size_t j = 0; j < s; ++j) {
        const double base = 0.1 + 0.8 * u(rng);
        std::uint8_t byte = 0;
        for (std::size_t i = 0; i < (n + 3) / 4 * 4; ++i) {
            const double p = std::clamp(base + 0.15 * (static_cast<double>(i * 3 / n) - 1.0), 0.02, 0.98);
            const int copies = (u(rng) < p) + (u(rng) < p);
            std::uint8_t code = copies == 0 ? 0 : copies == 1 ? 2 : 3;
            if (u(rng) < 0.01) code = 1;
            if (i >= n) code = 0;
            byte = static_cast<std::uint8_t>(byte | (code << (2 * (i % 4))));
            if (i % 4 == 3) {
                bed += static_cast<char>(byte);
                byte = 0;
            }
        }
    }
    return bed;
}

TEST(RelationshipSingle, MatchesTheDoubleProductToTheFloatsPrecision) {
    const std::size_t n = 61, s = 700;
    scratch_dir dir;
    write_file(dir.file("g.bed"), random_bed(n, s, 7));
    std::vector<std::size_t> everyone(n);
    for (std::size_t i = 0; i < n; ++i) everyone[i] = i;
    const vdx::cli::genotype_filters filters{};
    const auto exact = vdx::cli::compute_genotype_relationship(dir.file("g.bed"), n, s, everyone, filters, 64, {}, 2);
    ASSERT_EQ(exact.lower.size(), n * n);
    ASSERT_TRUE(exact.lower_single.empty());
    // Blocks of one SNP, of an odd size and of the whole file: each a
    // different order of float sums.
    for (const std::size_t block : {std::size_t{1}, std::size_t{97}, vdx::cli::single_block_snps}) {
        SCOPED_TRACE("block " + std::to_string(block));
        const auto single =
            vdx::cli::compute_genotype_relationship_single(dir.file("g.bed"), n, s, everyone, filters, block, {}, 3);
        EXPECT_TRUE(single.lower.empty());
        ASSERT_EQ(single.lower_single.size(), n * n);
        EXPECT_EQ(single.snps_used, exact.snps_used);
        EXPECT_EQ(single.observed, exact.observed);
        double worst = 0.0;
        bool some_differ = false;
        for (std::size_t j = 0; j < n; ++j)
            for (std::size_t i = j; i < n; ++i) {
                const double e = exact.at(i, j), f = single.at(i, j);
                EXPECT_EQ(single.at(j, i), f);
                worst = std::max(worst, std::abs(f - e));
                some_differ = some_differ || f != e;
            }
        // Diagonal elements are near 1; a float sum of 700 products is
        // good to a few parts in 1e6.
        EXPECT_LT(worst, 5e-6);
        EXPECT_GT(exact.at(0, 0), 0.5);
        // Held in floats, not doubles narrowed at the end only.
        EXPECT_TRUE(some_differ);
    }
}

}  // namespace
