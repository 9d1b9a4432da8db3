// A synthetic cohort from a population-genetics model, for trying the
// library out and for its host and end-to-end tests.
//
// K populations drift apart from one ancestral population under the
// Balding-Nichols model: for every SNP an ancestral allele frequency
// p ~ U(0.05, 0.95), and in population k a frequency
// p_k ~ Beta(p(1-F)/F, (1-p)(1-F)/F), so that F is the Fst between each
// population and the ancestor. An admixed individual draws its ancestry
// proportions q ~ Dirichlet(1, ..., 1) and its genotypes from sum_k q_k p_k.
// A far outlier comes from a private population of its own with a larger
// Fst. Genotypes are Binomial(2, frequency).
//
// The MMp matrix is the usual genetic relationship matrix: every SNP is
// standardised with its sample allele frequency, z = (g - 2p)/sqrt(2p(1-p)),
// and MMp = Z Z' / n_snp. SNPs are made and accumulated in blocks (BLAS
// dsyrk on the lower triangle), so memory is the n x n matrix plus one
// n x block genotype block, whatever the number of SNPs.
//
// One std::mt19937_64 seeded with `seed` draws everything in a fixed order,
// so a seed gives the same cohort on every machine; the last bits of the
// MMp values may still differ between BLAS builds and thread counts.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vdx::cli {

struct cohort_settings {
    std::int32_t individuals = 300;
    std::int32_t snps = 10000;
    std::int32_t populations = 3;
    double fst = 0.05;
    std::int32_t admixed = 0;       // individuals of mixed ancestry
    std::int32_t outliers = 0;      // individuals from private far populations
    double outlier_fst = 0.3;
    std::vector<double> case_fraction{0.5};  // one value, or one per population
    std::uint64_t seed = 1;
    std::int32_t block = 1024;      // SNPs per genotype block
};

enum class ancestry_kind : std::uint8_t { pure, admixed, outlier };

struct simulated_individual {
    std::string id;
    std::int32_t sex = 0;
    std::int32_t dx = 0;
    std::int32_t group = 0;         // the population sampled from (K+1 for outliers)
    ancestry_kind kind = ancestry_kind::pure;
    std::int32_t population = 0;    // 1..K for pure, 0 otherwise
    std::vector<double> ancestry;   // K proportions (all 0 for an outlier)
};

struct simulated_cohort {
    std::vector<simulated_individual> people;
    std::int32_t snps = 0;
    // n x n, column-major, both triangles filled: the MMp matrix.
    std::vector<double> mmp;
};

// Throws std::invalid_argument with a user-facing message for settings the
// model cannot honour.
void check_settings(const cohort_settings &s);

simulated_cohort simulate_cohort(const cohort_settings &s);

// Identifier of individual i (0-based) in a cohort of n: "ID" and the number
// with at least four digits, all identifiers of one cohort equally long.
std::string individual_id(std::int32_t i, std::int32_t n);

}  // namespace vdx::cli
