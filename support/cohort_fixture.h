// Synthetic cohorts drawn from K populations, for the tests and the
// benchmarks.
//
// Every SNP has a base allele frequency p ~ U(0.1, 0.9); each population
// draws its own frequency from the Balding-Nichols distribution
// Beta(p(1-F)/F, (1-p)(1-F)/F) with divergence F; each individual's
// genotype is Binomial(2, p_k). Genotypes are standardised by the SNP's
// frequency in the whole cohort (SNPs monomorphic in the cohort are drawn
// again), and MMp = M M' / n_snp. The generator is seeded, so a cohort is
// the same in every run on one platform.
#pragma once

#include "base/analysis_state.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace vdx::test {

struct cohort {
    std::int32_t n = 0;
    std::int32_t n_snp = 0;
    std::vector<std::int32_t> population;  // 0-based population of each individual
    std::vector<double> mmp;               // n x n, by columns
};

// sizes[k]: individuals of population k, in that order; divergence[k]: the F of
// population k (one value for all when the vector has one entry). With
// branch_divergence above 0, branch[k] names the branch of population k: each
// branch first draws its frequency around the base with F = branch_divergence,
// and its populations draw theirs around that, so populations of one branch
// are closer to each other than to the rest.
inline cohort draw_cohort(const std::vector<std::int32_t> &sizes, const std::vector<double> &divergence,
                          std::int32_t n_snp, std::uint64_t seed, const std::vector<std::int32_t> &branch = {},
                          double branch_divergence = 0.0) {
    cohort c;
    for (std::size_t k = 0; k < sizes.size(); ++k) {
        for (std::int32_t i = 0; i < sizes[k]; ++i) c.population.push_back(static_cast<std::int32_t>(k));
    }
    c.n = static_cast<std::int32_t>(c.population.size());
    c.n_snp = n_snp;
    const std::size_t n = static_cast<std::size_t>(c.n);
    std::mt19937_64 rng(seed);
    std::uniform_real_distribution<double> base(0.1, 0.9);
    std::vector<double> z(n);
    std::vector<double> freq(sizes.size());
    c.mmp.assign(n * n, 0.0);
    const auto balding_nichols = [&rng](double p, double f) {
        std::gamma_distribution<double> ga(p * (1 - f) / f), gb((1 - p) * (1 - f) / f);
        const double a = ga(rng);
        const double b = gb(rng);
        return a + b > 0 ? a / (a + b) : p;
    };
    std::vector<double> branch_freq(sizes.size());
    for (std::int32_t s = 0; s < n_snp;) {
        const double p = base(rng);
        for (double &b : branch_freq) b = branch_divergence > 0 ? balding_nichols(p, branch_divergence) : p;
        for (std::size_t k = 0; k < sizes.size(); ++k) {
            const double f = divergence.size() == 1 ? divergence[0] : divergence[k];
            const double around = branch.empty() ? p : branch_freq[static_cast<std::size_t>(branch[k])];
            freq[k] = balding_nichols(std::clamp(around, 1e-3, 1 - 1e-3), f);
        }
        double total = 0;
        for (std::size_t i = 0; i < n; ++i) {
            std::binomial_distribution<int> g(2, freq[static_cast<std::size_t>(c.population[i])]);
            z[i] = g(rng);
            total += z[i];
        }
        const double q = total / (2.0 * static_cast<double>(n));
        if (q <= 0 || q >= 1) continue;
        const double sd = std::sqrt(2 * q * (1 - q));
        for (double &v : z) v = (v - 2 * q) / sd;
        for (std::size_t j = 0; j < n; ++j) {
            for (std::size_t i = j; i < n; ++i) c.mmp[i + j * n] += z[i] * z[j];
        }
        ++s;
    }
    for (std::size_t j = 0; j < n; ++j) {
        for (std::size_t i = j; i < n; ++i) {
            c.mmp[i + j * n] /= n_snp;
            c.mmp[j + i * n] = c.mmp[i + j * n];
        }
    }
    return c;
}

// Puts the cohort into the state as the input steps leave it: ind with
// identifiers "ID0001", ..., sex alternating, dx alternating from case,
// group = population + 1, everyone in the analysis; mmp as the weight
// matrix (square root of every correlation above 1e-16, 0 otherwise);
// max_sig_ev = n, n_snp and n_snp_use from the cohort.
inline void load_cohort(const cohort &c) {
    const std::int64_t n = c.n;
    state::n_ind = c.n;
    state::n_snp = c.n_snp;
    state::n_snp_use = c.n_snp;
    state::max_sig_ev = c.n;
    reallocate_array(state::ind, n, 1, sizeof(individual), "test", "ind");
    reallocate_array(state::mmp, n, n, sizeof(double), "test", "mmp");
    for (std::int64_t i = 0; i < n; ++i) {
        individual &p = individuals()[i];
        std::string id = std::to_string(i + 1);
        id = "ID" + std::string(id.size() < 4 ? 4 - id.size() : 0, '0') + id;
        assign_text(p.id, id_length, id);
        p.sex = static_cast<std::int32_t>(i % 2 + 1);
        p.dx = static_cast<std::int32_t>(2 - i % 2);
        p.group = c.population[static_cast<std::size_t>(i)] + 1;
        p.in_analysis = 1;
        p.in_subset = 1;
        p.cluster = 0;
    }
    for (std::int64_t k = 0; k < n * n; ++k) {
        const double x = c.mmp[static_cast<std::size_t>(k)];
        mmp_data()[k] = x > 1e-16 ? std::sqrt(x) : 0.0;
    }
}

}  // namespace vdx::test
