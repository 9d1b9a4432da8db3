// The simulated cohort: settings it refuses, the population structure its
// MMp matrix must show, and the arithmetic of the blocked accumulation.
#include "simulate/cohort_model.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>
#include <string>

namespace {

using namespace vdx::cli;

// Valid settings that the tests start from, changing single fields afterwards. The fixed seed
// makes results repeatable, and fields not set here keep the defaults of cohort_settings.
cohort_settings small(std::int32_t n = 60, std::int32_t snps = 2000) {
    cohort_settings s;
    s.individuals = n;
    s.snps = snps;
    s.populations = 3;
    s.fst = 0.1;
    s.seed = 5;
    return s;
}

// Reads entry (i, j) of the square matrix stored column by column: with 60 people, (2, 1) is
// element 62. Indices are not checked and must be below the number of people.
double at(const simulated_cohort &c, std::size_t i, std::size_t j) {
    return c.mmp[i + j * c.people.size()];
}

// Each row breaks one rule of otherwise valid settings, so the message can be tied to that change.
// Examples are 40 admixed plus 30 outliers against 60 individuals, and 77 populations plus the
// outliers' group, which makes 78.
TEST(CohortSettings, RefusesWhatTheModelCannotHonour) {
    const struct {
        void (*change)(cohort_settings &);
        const char *message;
    } cases[] = {
        {[](cohort_settings &s) { s.individuals = 1; }, "--individuals must be at least 2"},
        {[](cohort_settings &s) { s.snps = 0; }, "--snps must be at least 1"},
        {[](cohort_settings &s) { s.populations = 0; }, "--populations must be at least 1"},
        {[](cohort_settings &s) { s.admixed = 40, s.outliers = 30; }, "--admixed and --outliers together exceed --individuals"},
        {[](cohort_settings &s) { s.populations = 1, s.admixed = 1; }, "admixed individuals need at least 2 populations"},
        {[](cohort_settings &s) { s.fst = 0.0; }, "--fst must lie strictly between 0 and 1"},
        {[](cohort_settings &s) { s.fst = 1.0; }, "--fst must lie strictly between 0 and 1"},
        {[](cohort_settings &s) { s.outlier_fst = 1.5; }, "--outlier-fst must lie strictly between 0 and 1"},
        {[](cohort_settings &s) { s.case_fraction = {0.5, 0.5}; }, "--case-fraction takes one value or one per population"},
        {[](cohort_settings &s) { s.case_fraction = {1.2}; }, "--case-fraction values must lie between 0 and 1"},
        {[](cohort_settings &s) { s.populations = 77, s.outliers = 1; }, "at most 77 groups fit the run log's group tables"},
    };
    for (const auto &c : cases) {
        // A fresh copy for every row keeps one row's change from leaking into the next.
        cohort_settings s = small();
        c.change(s);
        try {
            check_settings(s);
            // Reached only when check_settings returns normally. An exception of another type is
            // not caught here and fails the test through GoogleTest.
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
    // The unchanged settings must pass, which shows that the refusals above come from the changed
    // fields.
    EXPECT_NO_THROW(check_settings(small()));
}

TEST(CohortModel, ASeedGivesTheSameCohortAndAnotherSeedAnother) {
    const simulated_cohort a = simulate_cohort(small(30, 300));
    const simulated_cohort b = simulate_cohort(small(30, 300));
    cohort_settings other = small(30, 300);
    other.seed = 6;
    const simulated_cohort c = simulate_cohort(other);
    // Exact equality is intended: the same seed must repeat every floating point value, not merely
    // come close.
    EXPECT_EQ(a.mmp, b.mmp);
    for (std::size_t i = 0; i < a.people.size(); ++i) {
        EXPECT_EQ(a.people[i].population, b.people[i].population);
        EXPECT_EQ(a.people[i].dx, b.people[i].dx);
    }
    EXPECT_NE(a.mmp, c.mmp);
}

TEST(CohortModel, MatrixIsSymmetricWithRowsSummingToZero) {
    // Every standardised SNP is centred over the cohort, so every row of
    // Z Z' sums to zero; the diagonal averages about one.
    const simulated_cohort c = simulate_cohort(small());
    const std::size_t n = c.people.size();
    double diagonal = 0.0;
    for (std::size_t i = 0; i < n; ++i) {
        double row = 0.0;
        for (std::size_t j = 0; j < n; ++j) {
            // Compared exactly, so the two halves must hold identical values, not separately
            // rounded ones.
            EXPECT_EQ(at(c, i, j), at(c, j, i));
            row += at(c, i, j);
        }
        // The sum is zero only up to rounding, hence a small absolute tolerance.
        EXPECT_NEAR(row, 0.0, 1e-9) << "row " << i;
        diagonal += at(c, i, i);
    }
    EXPECT_NEAR(diagonal / static_cast<double>(n), 1.0, 0.1);
}

TEST(CohortModel, BlocksOfAnySizeAccumulateTheSameMatrix) {
    // 2000 SNPs in blocks of 7 leave a last block of 5: a lost or doubled
    // block would change the matrix far beyond rounding.
    cohort_settings s = small(40, 2000);
    // 285 full blocks cover 1995 SNPs and leave the last 5, so the partial block is exercised.
    s.block = 7;
    const simulated_cohort blocked = simulate_cohort(s);
    // Larger than the 2000 SNPs, so everything falls into a single block that serves as the
    // reference.
    s.block = 4096;
    const simulated_cohort whole = simulate_cohort(s);
    ASSERT_EQ(blocked.mmp.size(), whole.mmp.size());
    // Different block sizes may add the terms in a different order, so the entries can differ in
    // their last digits and are not compared exactly.
    for (std::size_t k = 0; k < whole.mmp.size(); ++k) EXPECT_NEAR(blocked.mmp[k], whole.mmp[k], 1e-12);
}

TEST(CohortModel, IndividualsOfOnePopulationCorrelateAndOfTwoDoNot) {
    const simulated_cohort c = simulate_cohort(small());
    const std::size_t n = c.people.size();
    // The smaller population number comes first in the key, so pairs (1, 3) and (3, 1) share one
    // mean. The loops take j below i, which counts each pair once and leaves out the diagonal.
    std::map<std::pair<int, int>, std::pair<double, int>> mean;  // population pair -> sum, count
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j < i; ++j) {
            auto &m = mean[{std::min(c.people[i].population, c.people[j].population),
                            std::max(c.people[i].population, c.people[j].population)}];
            m.first += at(c, i, j);
            ++m.second;
        }
    for (const auto &[pair, m] : mean) {
        const double v = m.first / m.second;
        // Rows sum to zero, so the positive diagonal and the positive values within a population
        // must be balanced by negative ones between populations.
        if (pair.first == pair.second) EXPECT_GT(v, 0.05) << pair.first;
        else EXPECT_LT(v, -0.02) << pair.first << "," << pair.second;
    }
}

TEST(CohortModel, KindsAncestryGroupsAndStatusFollowTheSettings) {
    cohort_settings s = small(64);
    s.admixed = 6;
    s.outliers = 2;
    s.outlier_fst = 0.5;
    // Fractions 0 and 1 make the status certain in populations 1 and 2, which is checked person by
    // person below. In population 3 it is left to chance and not checked.
    s.case_fraction = {0.0, 1.0, 0.5};
    const simulated_cohort c = simulate_cohort(s);
    std::map<int, int> pure_per_population;
    int admixed = 0, outliers = 0;
    for (const simulated_individual &p : c.people) {
        double total = 0.0;
        for (const double q : p.ancestry) total += q;
        EXPECT_TRUE(p.sex == 1 || p.sex == 2);
        switch (p.kind) {
        case ancestry_kind::pure:
            ++pure_per_population[p.population];
            EXPECT_EQ(p.group, p.population);
            // Populations are numbered from 1 but ancestry is indexed from 0.
            EXPECT_EQ(p.ancestry[static_cast<std::size_t>(p.population - 1)], 1.0);
            EXPECT_DOUBLE_EQ(total, 1.0);
            if (p.population == 1) {
                EXPECT_EQ(p.dx, 1) << p.id;
            } else if (p.population == 2) {
                EXPECT_EQ(p.dx, 2) << p.id;
            }
            break;
        case ancestry_kind::admixed:
            ++admixed;
            EXPECT_EQ(p.population, 0);
            EXPECT_NEAR(total, 1.0, 1e-12);
            // An admixed individual belongs to the group of its largest ancestry share: shares
            // 0.2, 0.7, 0.1 give index 1 and so group 2. On a tie max_element returns the first.
            EXPECT_EQ(p.group, 1 + std::max_element(p.ancestry.begin(), p.ancestry.end()) - p.ancestry.begin());
            break;
        case ancestry_kind::outlier:
            ++outliers;
            // Outliers share one group numbered after the three populations, and their ancestry
            // shares are all zero.
            EXPECT_EQ(p.group, 4);
            EXPECT_EQ(total, 0.0);
            break;
        }
    }
    EXPECT_EQ(admixed, 6);
    EXPECT_EQ(outliers, 2);
    // Of 64 individuals, 6 admixed and 2 outliers leave 56. Three populations get 18 each, and the
    // two left over go to the first two.
    EXPECT_EQ(pure_per_population, (std::map<int, int>{{1, 19}, {2, 19}, {3, 18}}));

    // A far outlier correlates with nobody as much as a population's members
    // do with each other on average, and its own diagonal stands out.
    const std::size_t n = c.people.size();
    // Sums over pure individuals only, so admixed ones and outliers do not shift the baselines.
    // Groups of 19, 19 and 18 give 171 + 171 + 153 = 495 pairs within populations.
    double within = 0.0, diag = 0.0;
    int pairs = 0, pure = 0;
    for (std::size_t i = 0; i < n; ++i) {
        if (c.people[i].kind != ancestry_kind::pure) continue;
        diag += at(c, i, i), ++pure;
        for (std::size_t j = 0; j < i; ++j)
            if (c.people[j].kind == ancestry_kind::pure && c.people[j].population == c.people[i].population)
                within += at(c, i, j), ++pairs;
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (c.people[i].kind != ancestry_kind::outlier) continue;
        EXPECT_GT(at(c, i, i), 1.2 * diag / pure) << c.people[i].id;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) {
                // Checked against every other individual, including the admixed ones and the
                // second outlier.
                EXPECT_LT(at(c, i, j), within / pairs) << c.people[i].id << " with " << c.people[j].id;
            }
    }
}

// The index counts from 0 and the printed number from 1. The width follows the cohort size with at
// least four digits: 300 gives four, 10000 gives five, so its first identifier gains a zero.
TEST(CohortModel, IdentifiersAreEquallyLongWithinACohort) {
    EXPECT_EQ(individual_id(0, 300), "ID0001");
    EXPECT_EQ(individual_id(299, 300), "ID0300");
    EXPECT_EQ(individual_id(0, 10000), "ID00001");
    EXPECT_EQ(individual_id(9999, 10000), "ID10000");
}

}  // namespace
