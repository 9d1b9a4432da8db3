/*
 * Draws a random cohort and its relationship matrix from one seeded generator. After the settings
 * pass their checks, each individual gets a kind, ancestry proportions, sex and dx; only then are
 * SNPs drawn, because genotype frequencies depend on those proportions. Standardised genotypes
 * fill a block matrix that is added to the lower triangle of the result, which is scaled and
 * mirrored once all SNPs are in. The calls share one engine and a stored spare normal, so adding,
 * removing or reordering a draw changes everything drawn after it for the same seed.
 */
#include "simulate/cohort_model.h"

#include "common/blas.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <random>
#include <stdexcept>
#include <string>

namespace vdx::cli {
namespace {

// The standard distributions are implementation-defined; these draws are
// written out so that a seed means the same cohort with every library.
class random_source {
public:
    explicit random_source(std::uint64_t seed) : engine_(seed) {}

    // Uniform on [0, 1) with 53 random bits.
    double uniform() { return static_cast<double>(engine_() >> 11) * 0x1.0p-53; }
    // Uniform on (0, 1], safe for logarithms.
    double uniform_open() { return 1.0 - uniform(); }
    // Uniform integer in [0, n), by rejection so every value is equally likely.
    std::uint64_t below(std::uint64_t n) {
        // The limit is a multiple of n, so the accepted values split evenly over the n remainders.
        // For n = 10 the last six 64-bit values are rejected. n must be positive, since zero would
        // divide by zero.
        const std::uint64_t limit = UINT64_MAX - UINT64_MAX % n;
        std::uint64_t x;
        do x = engine_();
        while (x >= limit);
        return x % n;
    }
    // Standard normal, Marsaglia's polar method (both values of a pair used).
    double normal() {
        // The spare outlives the call, so every other normal consumes nothing from the engine.
        if (has_spare_) {
            has_spare_ = false;
            return spare_;
        }
        double u, v, s;
        do {
            u = 2.0 * uniform() - 1.0;
            v = 2.0 * uniform() - 1.0;
            // Points outside the unit disc are rejected, and so is the exact centre, where the
            // next line would take log(0) and divide by zero.
            s = u * u + v * v;
        } while (s >= 1.0 || s == 0.0);
        const double f = std::sqrt(-2.0 * std::log(s) / s);
        spare_ = v * f;
        has_spare_ = true;
        return u * f;
    }
    // Gamma(shape, 1), Marsaglia and Tsang (2000); shapes below 1 are
    // boosted by Gamma(a) = Gamma(a + 1) * U^(1/a).
    double gamma(double shape) {
        // Recurses once at most for a positive shape, since shape + 1 is already at least 1.
        if (shape < 1.0) return gamma(shape + 1.0) * std::pow(uniform_open(), 1.0 / shape);
        const double d = shape - 1.0 / 3.0;
        const double c = 1.0 / std::sqrt(9.0 * d);
        for (;;) {
            double x, v;
            // v must be positive before it is cubed, because the acceptance test below takes its
            // logarithm.
            do {
                x = normal();
                v = 1.0 + c * x;
            } while (v <= 0.0);
            v = v * v * v;
            const double u = uniform_open();
            // A cheap test that accepts most candidates without a logarithm; the exact test
            // follows for the rest, and a candidate failing both is drawn anew.
            if (u < 1.0 - 0.0331 * x * x * x * x) return d * v;
            if (std::log(u) < 0.5 * x * x + d * (1.0 - v + std::log(v))) return d * v;
        }
    }
    double beta(double a, double b) {
        // Separate statements fix which gamma is drawn first; as operands of one expression their
        // order would be unspecified.
        const double x = gamma(a);
        const double y = gamma(b);
        return x / (x + y);
    }

private:
    std::mt19937_64 engine_;
    double spare_ = 0.0;
    bool has_spare_ = false;
};

// Balding-Nichols drift of an ancestral frequency p by Fst f.
double drift(random_source &r, double p, double f) {
    // A smaller f gives larger shapes and so less spread around p. With p = 0.5 and f = 0.05 the
    // scale is 19 and the draw is Beta(9.5, 9.5); p = 0.05 gives Beta(0.95, 18.05), whose first
    // shape takes the boosted branch of gamma.
    const double scale = (1.0 - f) / f;
    return r.beta(p * scale, (1.0 - p) * scale);
}

// population counts from 1. A single value serves every population.
double case_fraction_of(const cohort_settings &s, std::int32_t population) {
    return s.case_fraction.size() == 1 ? s.case_fraction[0]
                                       : s.case_fraction[static_cast<std::size_t>(population - 1)];
}

// Mirrors the lower triangle of the n x n column-major matrix into the upper
// one, in tiles so that both the reads and the writes stay in cache.
void mirror_lower(std::vector<double> &c, std::size_t n) {
    constexpr std::size_t tile = 64;
    // Tiles start at the diagonal and rows at j + 1, so each element strictly below the diagonal
    // is copied once and the diagonal is left alone.
    for (std::size_t jb = 0; jb < n; jb += tile)
        for (std::size_t ib = jb; ib < n; ib += tile)
            for (std::size_t j = jb; j < std::min(jb + tile, n); ++j)
                for (std::size_t i = std::max(ib, j + 1); i < std::min(ib + tile, n); ++i)
                    c[j + i * n] = c[i + j * n];
}

}  // namespace

std::string individual_id(std::int32_t i, std::int32_t n) {
    // The width comes from n, not i, so all identifiers match in length: i = 0 gives ID0001 for n
    // = 300 and ID00001 for n = 12000. i must be below n, or the unsigned padding length could
    // wrap.
    const std::size_t width = std::max<std::size_t>(4, std::to_string(n).size());
    std::string digits = std::to_string(i + 1);
    return "ID" + std::string(width - digits.size(), '0') + digits;
}

void check_settings(const cohort_settings &s) {
    auto require = [](bool ok, const std::string &message) {
        if (!ok) throw std::invalid_argument(message);
    };
    require(s.individuals >= 2, "--individuals must be at least 2");
    require(s.snps >= 1, "--snps must be at least 1");
    require(s.populations >= 1, "--populations must be at least 1");
    require(s.admixed >= 0 && s.outliers >= 0, "--admixed and --outliers cannot be negative");
    // Summed in 64 bits, so two large counts cannot overflow and slip past the check.
    require(static_cast<std::int64_t>(s.admixed) + s.outliers <= s.individuals,
            "--admixed and --outliers together exceed --individuals");
    require(s.admixed == 0 || s.populations >= 2, "admixed individuals need at least 2 populations");
    // Both ends are excluded because drift divides by the value, and at 1 both beta shapes would
    // be zero. A NaN fails the comparisons too.
    require(s.fst > 0.0 && s.fst < 1.0, "--fst must lie strictly between 0 and 1");
    require(s.outlier_fst > 0.0 && s.outlier_fst < 1.0, "--outlier-fst must lie strictly between 0 and 1");
    require(s.case_fraction.size() == 1 || s.case_fraction.size() == static_cast<std::size_t>(s.populations),
            "--case-fraction takes one value or one per population");
    for (const double f : s.case_fraction)
        require(f >= 0.0 && f <= 1.0, "--case-fraction values must lie between 0 and 1");
    require(s.block >= 1, "the SNP block must hold at least one SNP");
    // The group tables of the run log have room for 77 groups.
    require(s.populations + (s.outliers > 0 ? 1 : 0) <= 77, "at most 77 groups fit the run log's group tables");
}

simulated_cohort simulate_cohort(const cohort_settings &s) {
    check_settings(s);
    random_source rng(s.seed);
    const std::int32_t n = s.individuals;
    const std::size_t nn = static_cast<std::size_t>(n);
    const std::size_t k_pop = static_cast<std::size_t>(s.populations);

    // Who is who: pure individuals spread evenly over the populations, then
    // the admixed ones and the outliers, in a shuffled order.
    simulated_cohort cohort;
    cohort.people.resize(nn);
    // Ranks below this are pure, the next s.admixed are admixed and the rest are outliers. With n
    // = 10, 2 admixed and 1 outlier, ranks 0 to 6 are pure, 7 and 8 admixed, 9 the outlier; three
    // populations then get 3, 2 and 2 pure members.
    const std::int32_t pure = n - s.admixed - s.outliers;
    std::vector<std::int32_t> order(nn);
    for (std::size_t i = 0; i < nn; ++i) order[i] = static_cast<std::int32_t>(i);
    // Fisher-Yates shuffle; i + 1 lets an element stay in place, which a uniform permutation
    // needs.
    for (std::size_t i = nn - 1; i > 0; --i) std::swap(order[i], order[rng.below(i + 1)]);
    std::int32_t outlier_count = 0;
    // Maps a person to an entry of freq_out; -1 marks everyone else and is never used as an index.
    std::vector<std::int32_t> outlier_index(nn, -1);
    for (std::size_t slot = 0; slot < nn; ++slot) {
        const std::int32_t r = order[slot];  // rank in the unshuffled list
        simulated_individual &p = cohort.people[slot];
        p.id = individual_id(static_cast<std::int32_t>(slot), n);
        p.ancestry.assign(k_pop, 0.0);
        double fraction;
        if (r < pure) {
            p.kind = ancestry_kind::pure;
            p.population = r % s.populations + 1;
            p.ancestry[static_cast<std::size_t>(p.population - 1)] = 1.0;
            p.group = p.population;
            fraction = case_fraction_of(s, p.population);
        } else if (r < pure + s.admixed) {
            p.kind = ancestry_kind::admixed;
            double total = 0.0;
            // Independent exponential draws divided by their sum are Dirichlet(1, ..., 1).
            for (double &q : p.ancestry) total += (q = -std::log(rng.uniform_open()));
            for (double &q : p.ancestry) q /= total;
            const auto main = std::max_element(p.ancestry.begin(), p.ancestry.end()) - p.ancestry.begin();
            p.group = static_cast<std::int32_t>(main) + 1;
            fraction = 0.0;
            // The chance of being a case is weighted by ancestry: proportions 0.75 and 0.25 with
            // fractions 0.2 and 0.6 give 0.3.
            for (std::size_t k = 0; k < k_pop; ++k) fraction += p.ancestry[k] * case_fraction_of(s, static_cast<std::int32_t>(k) + 1);
        } else {
            p.kind = ancestry_kind::outlier;
            p.group = s.populations + 1;
            outlier_index[slot] = outlier_count++;
            fraction = 0.0;
            // An outlier belongs to none of the populations, so it takes their unweighted mean.
            for (std::int32_t k = 1; k <= s.populations; ++k) fraction += case_fraction_of(s, k);
            fraction /= s.populations;
        }
        p.sex = rng.uniform() < 0.5 ? 1 : 2;
        // uniform() never reaches 1, so a fraction of 0 always gives 1 and a fraction of 1 always
        // gives 2.
        p.dx = rng.uniform() < fraction ? 2 : 1;
    }

    cohort.snps = s.snps;
    // Must start at zero, because each block is added to what is already there.
    cohort.mmp.assign(nn * nn, 0.0);
    const std::size_t block = static_cast<std::size_t>(std::min(s.block, s.snps));
    std::vector<double> z(nn * block);
    std::vector<double> freq_pop(k_pop), freq_out(static_cast<std::size_t>(s.outliers));
    std::vector<double> freq_ind(nn);
    std::vector<std::uint8_t> g(nn);

    std::int32_t done = 0;
    while (done < s.snps) {
        // The last block may be partial: 10000 SNPs in blocks of 1024 make nine full blocks and
        // one of 784.
        const std::size_t in_block = std::min<std::size_t>(block, static_cast<std::size_t>(s.snps - done));
        for (std::size_t col = 0; col < in_block; ++col) {
            // A SNP with one allele only says nothing; it is drawn again. The
            // frequencies stay inside (0, 1), so this ends.
            double phat;
            do {
                const double p = 0.05 + 0.9 * rng.uniform();
                for (double &f : freq_pop) f = drift(rng, p, s.fst);
                // One frequency per outlier, so outliers do not share drift with each other.
                for (double &f : freq_out) f = drift(rng, p, s.outlier_fst);
                std::int64_t alleles = 0;
                for (std::size_t i = 0; i < nn; ++i) {
                    const simulated_individual &who = cohort.people[i];
                    double f;
                    if (who.kind == ancestry_kind::outlier) {
                        f = freq_out[static_cast<std::size_t>(outlier_index[i])];
                    } else {
                        f = 0.0;
                        for (std::size_t k = 0; k < k_pop; ++k) f += who.ancestry[k] * freq_pop[k];
                    }
                    const int a = (rng.uniform() < f ? 1 : 0) + (rng.uniform() < f ? 1 : 0);
                    g[i] = static_cast<std::uint8_t>(a);
                    alleles += a;
                }
                phat = static_cast<double>(alleles) / (2.0 * static_cast<double>(n));
            } while (phat <= 0.0 || phat >= 1.0);
            // phat is strictly between 0 and 1 here, so the scale is finite. At phat = 0.25 the
            // genotypes 0, 1 and 2 become about -0.816, 0.816 and 2.449.
            const double centre = 2.0 * phat;
            const double scale = 1.0 / std::sqrt(2.0 * phat * (1.0 - phat));
            double *column = z.data() + col * nn;
            for (std::size_t i = 0; i < nn; ++i) column[i] = (g[i] - centre) * scale;
        }
        const int n_int = n;
        const int k_int = static_cast<int>(in_block);
        const double one = 1.0;
        // Adds Z Z' to the lower triangle, the second factor of one keeping the earlier blocks.
        // Only k_int columns are read, so old columns left in z by a fuller block do no harm. The
        // trailing ones are the lengths of the two character arguments.
        dsyrk_("L", "N", &n_int, &k_int, &one, z.data(), &n_int, &one, cohort.mmp.data(), &n_int, 1, 1);
        done += static_cast<std::int32_t>(in_block);
    }
    const double snps = static_cast<double>(s.snps);
    // Scaling covers only the lower triangle and must precede the mirroring, or the upper one
    // would hold unscaled sums.
    for (std::size_t j = 0; j < nn; ++j)
        for (std::size_t i = j; i < nn; ++i) cohort.mmp[i + j * nn] /= snps;
    mirror_lower(cohort.mmp, nn);
    return cohort;
}

}  // namespace vdx::cli
