// Kept decompositions: a second request for the same matrix, count and mode
// gets the very bytes a recomputation gives, without the solver; any
// difference in the weights, the count, the solver or its mode is computed
// afresh, and the run's end forgets them.
#include "engine/spectral/kept_decompositions.h"
#include "engine/spectral/laplacian.h"
#include "engine/spectral/positive_weights.h"
#include "spectral_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

namespace vdx::spectral_test {
namespace {

// Dense positive weights with distinct eigenvalues.
weight_rows smooth_cohort(int n) {
    weight_rows w(static_cast<std::size_t>(n), std::vector<double>(static_cast<std::size_t>(n)));
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < n; ++j) {
            w[i][j] = std::exp(-0.37 * std::abs(std::sin(i * 1.3) - std::sin(j * 1.3)) - 0.01 * std::abs(i - j));
        }
    }
    return w;
}

struct decomposition {
    std::vector<double> values, vectors;
    std::int64_t hits;
};

class kept_test : public spectral_state {
protected:
    static decomposition eigenpairs(std::int32_t nev);
    static decomposition eigenvalues();
};

std::vector<double> evec_values() {
    const double *e = evec_data();
    return {e, e + extent(state::evec, 0) * extent(state::evec, 1)};
}

decomposition kept_test::eigenpairs(std::int32_t nev) {
    const std::int64_t before = spectral::kept_decomposition_hits();
    const std::int32_t quiet = 0;
    significant_eigenvectors_(&nev, &quiet);
    return {eval_values(), evec_values(), spectral::kept_decomposition_hits() - before};
}

decomposition kept_test::eigenvalues() {
    const std::int64_t before = spectral::kept_decomposition_hits();
    const std::int32_t quiet = 0;
    determine_eigenvalues_(&quiet);
    return {eval_values(), {}, spectral::kept_decomposition_hits() - before};
}

void expect_same_bytes(const decomposition &a, const decomposition &b) {
    ASSERT_EQ(a.values.size(), b.values.size());
    ASSERT_EQ(a.vectors.size(), b.vectors.size());
    for (std::size_t i = 0; i < a.values.size(); ++i) EXPECT_EQ(a.values[i], b.values[i]) << "eigenvalue " << i;
    for (std::size_t i = 0; i < a.vectors.size(); ++i) EXPECT_EQ(a.vectors[i], b.vectors[i]) << "loading " << i;
}

TEST_F(kept_test, RepeatedRequestIsAnsweredWithTheBytesOfARecomputation) {
    load_cohort(smooth_cohort(30));
    spectral::release_kept_decompositions();
    const decomposition first = eigenpairs(4);
    EXPECT_EQ(first.hits, 0);
    const decomposition again = eigenpairs(4);
    EXPECT_EQ(again.hits, 1);
    expect_same_bytes(first, again);

    spectral::release_kept_decompositions();
    const decomposition recomputed = eigenpairs(4);
    EXPECT_EQ(recomputed.hits, 0);
    expect_same_bytes(first, recomputed);

    const decomposition values = eigenvalues();
    EXPECT_EQ(values.hits, 0) << "the eigenvalue solver never answers from the eigenpair solver's results";
    EXPECT_EQ(eigenvalues().hits, 1);
    expect_same_bytes(values, eigenvalues());
}

TEST_F(kept_test, AnyDifferenceInTheRequestIsComputedAfresh) {
    load_cohort(smooth_cohort(30));
    spectral::release_kept_decompositions();
    static_cast<void>(eigenpairs(4));  // the first one: kept for the whole run

    EXPECT_EQ(eigenpairs(3).hits, 0) << "another count";

    std::vector<std::int32_t> flags(30, 1);
    flags[7] = 0;
    set_subset_flags(flags);
    EXPECT_EQ(eigenpairs(4).hits, 0) << "another subset";
    set_subset_flags(std::vector<std::int32_t>(30, 1));

    // One weight of the subset changed by one unit in the last place.
    double &w = mmp_data()[5 + 11 * 30];
    const double original = w;
    w = std::nextafter(w, 2.0);
    EXPECT_EQ(eigenpairs(4).hits, 0) << "another weight";
    w = original;

    ASSERT_EQ(setenv("VDX_SOLVER", "fast", 1), 0);
    const decomposition fast = eigenpairs(4);
    ASSERT_EQ(unsetenv("VDX_SOLVER"), 0);
    EXPECT_EQ(fast.hits, 0) << "another solver mode";

    // The whole analysis is still kept after all the others.
    EXPECT_EQ(eigenpairs(4).hits, 1);
}

TEST_F(kept_test, TheFirstAndTheRecentEigenvaluesAreKeptAndTheRunsEndForgetsThem) {
    load_cohort(smooth_cohort(24));
    spectral::release_kept_decompositions();
    static_cast<void>(eigenvalues());  // the whole analysis
    // Six other subsets, each one individual fewer.
    for (int left_out = 0; left_out < 6; ++left_out) {
        std::vector<std::int32_t> flags(24, 1);
        flags[static_cast<std::size_t>(left_out)] = 0;
        set_subset_flags(flags);
        EXPECT_EQ(eigenvalues().hits, 0);
    }
    std::vector<std::int32_t> flags(24, 1);
    flags[5] = 0;  // the most recent
    set_subset_flags(flags);
    EXPECT_EQ(eigenvalues().hits, 1);
    flags[5] = 1;
    flags[0] = 0;  // the oldest of the six: no longer kept
    set_subset_flags(flags);
    EXPECT_EQ(eigenvalues().hits, 0);
    set_subset_flags(std::vector<std::int32_t>(24, 1));
    EXPECT_EQ(eigenvalues().hits, 1) << "the first decomposition stays for the whole run";

    deallocate_arrays_();
    load_cohort(smooth_cohort(24));
    EXPECT_EQ(eigenvalues().hits, 0) << "the run's end releases the kept decompositions";
}

// The loadings of b equal those of a up to each vector's sign.
void expect_same_vectors_up_to_sign(const decomposition &a, const decomposition &b, std::size_t n) {
    ASSERT_EQ(a.vectors.size(), b.vectors.size());
    for (std::size_t j = 0; j * n < a.vectors.size(); ++j) {
        double dot = 0.0;
        for (std::size_t i = 0; i < n; ++i) dot += a.vectors[i + j * n] * b.vectors[i + j * n];
        const double sign = dot < 0.0 ? -1.0 : 1.0;
        for (std::size_t i = 0; i < n; ++i) {
            EXPECT_NEAR(b.vectors[i + j * n], sign * a.vectors[i + j * n], 1e-9) << "vector " << j << ", row " << i;
        }
    }
}

void expect_close_values(const decomposition &a, const decomposition &b) {
    ASSERT_EQ(a.values.size(), b.values.size());
    for (std::size_t i = 0; i < a.values.size(); ++i) EXPECT_NEAR(a.values[i], b.values[i], 1e-12) << "eigenvalue " << i;
}

TEST_F(kept_test, FastEigenpairsOfTheSubsetJustReducedShareItsReduction) {
    constexpr int n = 30;
    load_cohort(smooth_cohort(n));
    spectral::release_kept_decompositions();
    const decomposition exact_values = eigenvalues();
    const decomposition exact_pairs = eigenpairs(4);
    const decomposition exact_three = eigenpairs(3);
    spectral::release_kept_decompositions();

    ASSERT_EQ(setenv("VDX_SOLVER", "fast", 1), 0);
    const std::int64_t before = spectral::kept_reduction_uses();
    const decomposition values = eigenvalues();
    const decomposition pairs = eigenpairs(4);
    EXPECT_EQ(spectral::kept_reduction_uses() - before, 1) << "the eigenpairs reuse the eigenvalues' reduction";
    expect_close_values(exact_values, values);
    expect_close_values(exact_pairs, pairs);
    expect_same_vectors_up_to_sign(exact_pairs, pairs, n);

    // Another subset in between releases the reduction: the eigenpairs of
    // the whole group come from the one-call solver, just as close.
    std::vector<std::int32_t> flags(n, 1);
    flags[3] = 0;
    set_subset_flags(flags);
    static_cast<void>(eigenvalues());
    set_subset_flags(std::vector<std::int32_t>(n, 1));
    EXPECT_EQ(eigenvalues().hits, 1);
    const decomposition three = eigenpairs(3);
    EXPECT_EQ(spectral::kept_reduction_uses() - before, 1);
    expect_close_values(exact_three, three);
    expect_same_vectors_up_to_sign(exact_three, three, n);

    // As many vectors as individuals: the one-call solver, not the reduction.
    set_subset_flags(flags);
    static_cast<void>(eigenvalues());
    const decomposition all = eigenpairs(n - 1);
    EXPECT_EQ(spectral::kept_reduction_uses() - before, 1);
    ASSERT_EQ(all.values.size(), static_cast<std::size_t>(n - 1));
    ASSERT_EQ(unsetenv("VDX_SOLVER"), 0);
    for (std::size_t i = 1; i < all.values.size(); ++i) EXPECT_LE(all.values[i - 1], all.values[i]);
}

// Weights whose two triangles differ: a Laplacian put back from the wrong
// triangle, or with a diagonal the solver left, decomposes differently.
weight_rows uneven_cohort(int n) {
    weight_rows w = smooth_cohort(n);
    for (int i = 0; i < n; ++i) {
        for (int j = 0; j < i; ++j) w[i][j] *= 1.0 + 0.2 * std::sin(0.7 * i + 1.1 * j);
    }
    return w;
}

// The exact eigenpairs right after the eigenvalues of the same matrix get
// its Laplacian back from the eigenvalue call (with worker threads, inside
// the scope): the very bytes of building it again, on both sides of the
// 64-element tiles it is copied in; any other matrix asked for in between,
// or the scope's end, releases it.
TEST_F(kept_test, ExactEigenpairsAfterTheEigenvaluesGetTheirLaplacianBack) {
    constexpr int n = 150;
    load_cohort(uneven_cohort(n));
    std::vector<std::int32_t> without_one(n, 1);
    without_one[70] = 0;
    const char *threads = std::getenv("VDX_NUM_THREADS");
    const std::string threads_before = threads != nullptr ? threads : "";
    ASSERT_EQ(unsetenv("VDX_NUM_THREADS"), 0);
    spectral::release_kept_decompositions();
    static_cast<void>(eigenvalues());
    const decomposition built = eigenpairs(6);
    set_subset_flags(without_one);
    const decomposition built_other = eigenpairs(4);
    spectral::release_kept_decompositions();

    ASSERT_EQ(setenv("VDX_NUM_THREADS", "3", 1), 0);
    const std::int64_t before = spectral::kept_laplacian_uses();
    {
        const spectral::laplacian_reuse_scope reuse;
        set_subset_flags(std::vector<std::int32_t>(n, 1));
        static_cast<void>(eigenvalues());
        const decomposition restored = eigenpairs(6);
        EXPECT_EQ(restored.hits, 0);
        EXPECT_EQ(spectral::kept_laplacian_uses() - before, 1) << "the eigenpairs take the eigenvalues' Laplacian";
        expect_same_bytes(built, restored);

        spectral::release_kept_decompositions();
        static_cast<void>(eigenvalues());
        set_subset_flags(without_one);
        expect_same_bytes(built_other, eigenpairs(4));
        EXPECT_EQ(spectral::kept_laplacian_uses() - before, 1) << "another subset builds its own";
        set_subset_flags(std::vector<std::int32_t>(n, 1));
        spectral::release_kept_decompositions();
        static_cast<void>(eigenvalues());
    }
    spectral::release_kept_decompositions();
    expect_same_bytes(built, eigenpairs(6));
    EXPECT_EQ(spectral::kept_laplacian_uses() - before, 1) << "nothing is kept after the scope";
    if (threads != nullptr) {
        ASSERT_EQ(setenv("VDX_NUM_THREADS", threads_before.c_str(), 1), 0);
    } else {
        ASSERT_EQ(unsetenv("VDX_NUM_THREADS"), 0);
    }
}

// The digests the degree check takes give the key the request would take by
// itself, and the sums of its degree check; digests of other individuals
// than list's are not taken.
TEST_F(kept_test, TheDegreeChecksDigestsGiveTheRequestsOwnKey) {
    constexpr int n = 90;
    load_cohort(uneven_cohort(n));
    std::vector<std::int32_t> flags(n, 1);
    flags[5] = 0;
    flags[60] = 0;
    set_subset_flags(flags);
    const std::int32_t m = n - 2;
    ASSERT_EQ(spectral::rebuild_subset_list(m, "test"), m);
    std::vector<std::size_t> members;
    for (int i = 0; i < n; ++i) {
        if (flags[static_cast<std::size_t>(i)] == 1) members.push_back(static_cast<std::size_t>(i));
    }
    const spectral::subset_columns columns = spectral::digest_subset_columns(members);
    const weight_rows w = uneven_cohort(n);
    for (std::size_t k = 0; k < members.size(); ++k) {
        double sum = 0.0;
        for (const std::size_t j : members) sum += w[j][members[k]];
        EXPECT_EQ(columns.sums[k], sum) << "column " << k;
    }
    const auto call = spectral::solver_call::smallest_eigenpairs;
    const spectral::decomposition_key own = spectral::subset_decomposition_key(call, m, 4);
    EXPECT_EQ(spectral::subset_decomposition_key(call, m, 4, &columns), own);

    // Individual 60 in place of 61: one column and one row of other weights.
    std::vector<std::size_t> others = members;
    std::replace(others.begin(), others.end(), std::size_t{61}, std::size_t{60});
    const spectral::subset_columns other_columns = spectral::digest_subset_columns(others);
    EXPECT_NE(other_columns.digests, columns.digests);
    EXPECT_EQ(spectral::subset_decomposition_key(call, m, 4, &other_columns), own);
    others.pop_back();
    const spectral::subset_columns fewer = spectral::digest_subset_columns(others);
    EXPECT_EQ(spectral::subset_decomposition_key(call, m, 4, &fewer), own);
}


void expect_same_columns(const spectral::subset_columns &a, const spectral::subset_columns &b) {
    EXPECT_EQ(a.members, b.members);
    EXPECT_EQ(a.digests, b.digests);
    ASSERT_EQ(a.sums.size(), b.sums.size());
    for (std::size_t k = 0; k < a.sums.size(); ++k) EXPECT_EQ(a.sums[k], b.sums[k]) << "column " << k;
}

// Inside the scope a degree check of members checked before takes their
// columns again, the very digests and sums of a new pass: the first subset
// (the whole analysis) after others, and the last one; other members are
// digested afresh. Outside it, where a host may write the weights between
// two calls, every check reads the weights it finds.
TEST_F(kept_test, DegreeChecksInsideTheScopeTakeTheColumnsOfTheSameMembersAgain) {
    constexpr int n = 70;
    load_cohort(uneven_cohort(n));
    std::vector<std::size_t> all(n);
    for (int i = 0; i < n; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::size_t>(i);
    std::vector<std::size_t> fewer = all;
    fewer.erase(fewer.begin() + 7);
    std::vector<std::size_t> others = all;
    others.erase(others.begin() + 8);
    const spectral::subset_columns fresh_all = spectral::digest_subset_columns(all);
    const spectral::subset_columns fresh_fewer = spectral::digest_subset_columns(fewer);
    const spectral::subset_columns fresh_others = spectral::digest_subset_columns(others);

    const std::int64_t before = spectral::kept_column_uses();
    const auto uses = [before] { return spectral::kept_column_uses() - before; };
    {
        const spectral::unchanged_weights_scope unchanged;
        expect_same_columns(spectral::columns_of_subset(all), fresh_all);
        EXPECT_EQ(uses(), 0);
        expect_same_columns(spectral::columns_of_subset(all), fresh_all);
        EXPECT_EQ(uses(), 1);
        expect_same_columns(spectral::columns_of_subset(fewer), fresh_fewer);
        EXPECT_EQ(uses(), 1) << "other members are digested";
        expect_same_columns(spectral::columns_of_subset(fewer), fresh_fewer);
        EXPECT_EQ(uses(), 2);
        expect_same_columns(spectral::columns_of_subset(others), fresh_others);
        expect_same_columns(spectral::columns_of_subset(all), fresh_all);
        EXPECT_EQ(uses(), 3) << "the first subset stays kept";
        expect_same_columns(spectral::columns_of_subset(fewer), fresh_fewer);
        EXPECT_EQ(uses(), 3) << "only the last other subset is kept";

        // The step's own check: the members the subset flags name.
        std::vector<std::int32_t> flags(n, 1);
        flags[8] = 0;
        set_subset_flags(flags);
        expect_same_columns(spectral::require_positive_degrees("test"), fresh_others);
        EXPECT_EQ(uses(), 3);
        expect_same_columns(spectral::require_positive_degrees("test"), fresh_others);
        EXPECT_EQ(uses(), 4);
    }
    // Weights written after the scope, as a host may between two calls.
    mmp_data()[3 + 5 * static_cast<std::size_t>(n)] += 0.25;
    const spectral::subset_columns first_change = spectral::columns_of_subset(all);
    EXPECT_NE(first_change.digests, fresh_all.digests);
    EXPECT_NE(first_change.sums[5], fresh_all.sums[5]);
    mmp_data()[4 + 6 * static_cast<std::size_t>(n)] += 0.25;
    const spectral::subset_columns changed = spectral::columns_of_subset(all);
    EXPECT_EQ(uses(), 4);
    EXPECT_NE(changed.digests, first_change.digests);
    expect_same_columns(changed, spectral::digest_subset_columns(all));
    {
        // A new scope starts with nothing kept.
        const spectral::unchanged_weights_scope unchanged;
        expect_same_columns(spectral::columns_of_subset(all), changed);
        EXPECT_EQ(uses(), 4);
    }
}

}  // namespace
}  // namespace vdx::spectral_test
