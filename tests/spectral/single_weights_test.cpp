// Weights held in single precision (VDX_WEIGHTS=single): the storage is
// half, its values are the double weights rounded, a reader may fill it
// directly, and the decompositions, counts and clusters are those of double
// weights; what the single-precision products cannot certify, the dense
// solver answers from the same float weights.
#include "base/exported.h"
#include "engine/spectral/critical_value.h"
#include "engine/spectral/kept_decompositions.h"
#include "engine/spectral/partial_spectrum.h"
#include "engine/steps.h"
#include "engine/weight_storage.h"
#include "vardelmotrix_events.h"
#include "partial_fixture.h"

#include <gtest/gtest.h>

#include <malloc.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace vdx::spectral_test {
namespace {

using vdx::test::scoped_env;

// The weights rounded to floats, held as doubles: the matrix single storage
// holds.
weight_rows rounded(weight_rows w) {
    for (auto &row : w)
        for (double &v : row) v = static_cast<double>(static_cast<float>(v));
    return w;
}


class single_weights_test : public partial_spectrum_state {
protected:
    // The cohort's weights in mmp, narrowed to single storage when asked.
    void load(const weight_rows &rows, bool single) {
        load_cohort(rows);
        if (single) weights::narrow_to_single("test");
        ASSERT_EQ(weights::weight_storage::current().single(), single);
    }

    // The fast mode's decomposition with the crossover given.
    decomposition decompose(const char *crossover) { return partial_spectrum_state::decompose("fast", crossover); }
};

// The narrowing in place: every element the double weight rounded, the
// memory half, and a fresh allocation of mmp is doubles again.
TEST_F(single_weights_test, narrowing_keeps_the_rounded_weights_in_half_the_memory) {
    // 1 element, an odd order, and one large enough for the allocation to
    // be its own mapping, which shrinking gives back to the system.
    for (const std::int32_t n : {1, 37, 700}) {
        SCOPED_TRACE(n);
        const weight_rows w = grouped_weights({n}, 0.0, 1.0, static_cast<std::uint64_t>(n));
        load_cohort(w);
        const std::size_t un = static_cast<std::size_t>(n);
        EXPECT_FALSE(weights::weight_storage::current().single());
        EXPECT_EQ(weights::weight_storage::current().bytes(), un * un * sizeof(double));
        weights::narrow_to_single("test");
        const weights::weight_storage s = weights::weight_storage::current();
        ASSERT_TRUE(s.single());
        ASSERT_EQ(s.order(), un);
        EXPECT_EQ(s.bytes(), un * un * sizeof(float));
        EXPECT_EQ(2 * s.bytes(), weights::bytes_for(n, weights::precision::double_precision));
        EXPECT_EQ(s.doubles(), nullptr);
        EXPECT_EQ(static_cast<const void *>(s.floats()), state::mmp.base);
        // The allocation itself: no more than the floats and the
        // allocator's rounding (a page for a mapping).
        const std::size_t usable = malloc_usable_size(state::mmp.base);
        EXPECT_GE(usable, un * un * sizeof(float));
        if (n == 700) {
            EXPECT_LE(usable, un * un * sizeof(float) + 4096);
        }
        std::size_t wrong = 0;
        for (std::size_t j = 0; j < un; ++j)
            for (std::size_t i = 0; i < un; ++i) wrong += s.floats()[i + j * un] != static_cast<float>(w[i][j]);
        EXPECT_EQ(wrong, 0u);
        // Narrowing single weights again changes nothing.
        weights::narrow_to_single("test");
        EXPECT_TRUE(weights::weight_storage::current().single());
        EXPECT_EQ(s.floats()[un * un - 1], static_cast<float>(w[un - 1][un - 1]));
    }
    release_array(state::mmp);
    EXPECT_FALSE(weights::weight_storage::current().single());
    weights::narrow_to_single("test");  // nothing allocated: nothing to do
    EXPECT_FALSE(weights::weight_storage::current().single());
    allocate_array(state::mmp, 3, 3, sizeof(double), "test", "mmp");
    EXPECT_FALSE(weights::weight_storage::current().single());
}

// A reader's single storage, then the weight step in place; and the weight
// step of doubles under VDX_WEIGHTS: the same float weights either way.
TEST_F(single_weights_test, the_weight_step_makes_single_weights_from_either_storage) {
    const std::int32_t n = 41;
    const std::size_t un = static_cast<std::size_t>(n);
    // Correlations that floats hold exactly, some at or below the threshold
    // (0 weight), the diagonal 1, and an upper triangle the step ignores.
    std::vector<double> lower(un * un);
    for (std::size_t j = 0; j < un; ++j)
        for (std::size_t i = j; i < un; ++i)
            lower[i + j * un] = i == j ? 1.0 : ((i * 7 + j * 3) % 11 == 0 ? -0.25 : 0.015625 * double((i + j) % 9));
    const auto expected = [&](std::size_t i, std::size_t j) {
        const double x = lower[std::max(i, j) + std::min(i, j) * un];
        return static_cast<float>(x > 1e-16 ? std::sqrt(x) : 0.0);
    };
    state::n_ind = n;
    float *f = weights::allocate_single_storage(n, "test");
    ASSERT_NE(f, nullptr);
    EXPECT_TRUE(weights::weight_storage::current().single());
    EXPECT_EQ(weights::weight_storage::current().bytes(), un * un * sizeof(float));
    EXPECT_EQ(extent(state::mmp, 0), n);
    EXPECT_EQ(extent(state::mmp, 1), n);
    EXPECT_LT(malloc_usable_size(state::mmp.base), un * un * sizeof(double));
    for (std::size_t j = 0; j < un; ++j)
        for (std::size_t i = 0; i < un; ++i) f[i + j * un] = i >= j ? static_cast<float>(lower[i + j * un]) : 9.0f;
    steps::transform_mmp_matrix();
    std::vector<float> from_reader(f, f + un * un);

    for (const char *asked : {"single", "double", ""}) {
        SCOPED_TRACE(asked);
        const scoped_env precision("VDX_WEIGHTS", asked);
        reallocate_array(state::mmp, n, n, sizeof(double), "test", "mmp");
        for (std::size_t k = 0; k < un * un; ++k) mmp_data()[k] = lower[k];
        steps::transform_mmp_matrix();
        const weights::weight_storage s = weights::weight_storage::current();
        ASSERT_EQ(s.single(), std::string(asked) == "single");
        std::size_t wrong = 0;
        for (std::size_t j = 0; j < un; ++j) {
            for (std::size_t i = 0; i < un; ++i) {
                const float reader = from_reader[i + j * un];
                wrong += reader != expected(i, j);
                if (s.single()) wrong += s.floats()[i + j * un] != reader;
                else wrong += static_cast<float>(s.doubles()[i + j * un]) != reader;
            }
        }
        EXPECT_EQ(wrong, 0u);
    }
    const scoped_env bad("VDX_WEIGHTS", "half");
    EXPECT_RUN_ERROR(steps::transform_mmp_matrix(), 2, "VDX_WEIGHTS is \"half\"");
}

// The partial solver on single weights against double weights: the same
// counts, the eigenvalues and eigenvectors to single precision; and the
// dense solver on single weights exactly that on the rounded doubles.
TEST_F(single_weights_test, single_weights_give_the_counts_and_pairs_of_double_weights) {
    struct cohort_case {
        const char *name;
        std::vector<int> sizes;
        std::int32_t max_sig_ev;
        std::int32_t n_sig;
    };
    const std::vector<cohort_case> cases = {
        {"three groups", {70, 60, 50}, 10, 3},
        {"five groups, every dimension", {50, 50, 45, 45, 40}, 0, 5},
        {"one group", {210}, 10, 1},
    };
    for (const char *workers_from : {"1000000", "1"}) {
        const scoped_env workers("VDX_PARTIAL_WORKERS_FROM", workers_from);
        for (const cohort_case &c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", worker products from " + workers_from);
            const weight_rows w = grouped_weights(c.sizes, 2.0, 0.05, 7);
            state::n_snp = 100000;
            const auto limit = [&] { state::max_sig_ev = c.max_sig_ev > 0 ? c.max_sig_ev : state::n_ind; };
            load(w, false);
            limit();
            const decomposition twice = decompose("10");
            load(rounded(w), false);
            limit();
            const decomposition rounded_dense = decompose("1000000");
            load(w, true);
            limit();
            const decomposition single = decompose("10");
            const decomposition single_dense = decompose("1000000");
            const std::int32_t n = state::n_ind;

            ASSERT_FALSE(single.reports.empty());
            const partial_spectrum_event &r = single.reports.front();
            EXPECT_TRUE(r.single_precision);
            EXPECT_EQ(r.dense, dense_reason::none);
            EXPECT_FALSE(r.tightened);
            EXPECT_GT(r.largest_residual, 0.0);
            EXPECT_LE(r.largest_residual, 1e-5);
            EXPECT_FALSE(twice.reports.front().single_precision);

            EXPECT_EQ(twice.n_sig, c.n_sig);
            EXPECT_EQ(single.n_sig, c.n_sig);
            EXPECT_EQ(single_dense.n_sig, c.n_sig);
            // The dense solver's Laplacian is built in double from the
            // floats: bit for bit the rounded doubles' decomposition.
            EXPECT_EQ(single_dense.eval, rounded_dense.eval);
            EXPECT_EQ(single_dense.evec, rounded_dense.evec);
            const std::int32_t nev = spectral::partial_eigenpairs(n);
            for (std::int32_t i = 0; i < nev; ++i) {
                EXPECT_NEAR(single.eval[at(i)], rounded_dense.eval[at(i)], 2.0 * r.largest_residual) << i;
                EXPECT_NEAR(single.eval[at(i)], twice.eval[at(i)], 1e-5) << i;
            }
            for (std::int32_t j = 0; j < single.n_sig; ++j) {
                double dot = 0.0;
                for (std::int32_t a = 0; a < n; ++a) dot += single.evec[at(a + j * n)] * twice.evec[at(a + j * n)];
                EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << "eigenvector " << j;
            }
        }
    }
}

// A gap nearer the critical value than the single-precision residuals: the
// double weights certify it, the single ones leave it to the dense solver
// at once (no tighter solve, which would give no smaller residuals), whose
// values are then those of the float weights.
TEST_F(single_weights_test, a_margin_below_the_single_precision_residuals_goes_to_the_dense_solver) {
    const std::int32_t m = 100;
    state::n_snp = 1000;
    const double c = spectral::eigengap_critical_value(m, 1000);
    std::vector<double> near(m);
    near[0] = 0.0;
    near[1] = 0.6;
    near[2] = 0.6 + c + 2e-9;
    for (std::int32_t k = 3; k < m; ++k) near[at(k)] = 0.997 + 0.002 * static_cast<double>(k) / m;
    const weight_rows w = weights_with_spectrum(near);

    load(w, false);
    const decomposition twice = decompose("10");
    ASSERT_FALSE(twice.reports.empty());
    EXPECT_EQ(twice.reports.front().dense, dense_reason::none);

    load(w, true);
    const decomposition single_dense = decompose("1000000");
    const decomposition single = decompose("10");
    ASSERT_FALSE(single.reports.empty());
    const partial_spectrum_event &r = single.reports.front();
    EXPECT_TRUE(r.single_precision);
    EXPECT_EQ(r.dense, dense_reason::not_certified);
    EXPECT_FALSE(r.tightened);
    EXPECT_LE(r.largest_residual, 1e-5) << "the residuals were within their limit: the margin decided";
    EXPECT_LE(r.smallest_margin, 2.0 * r.largest_residual);
    EXPECT_EQ(single.eval, single_dense.eval);
    EXPECT_EQ(single.n_sig, single_dense.n_sig);
    // The eigenvectors (asked with no decision to certify) up to their sign.
    const std::int32_t n = state::n_ind;
    for (std::int32_t j = 0; j < single.n_sig; ++j) {
        double dot = 0.0;
        for (std::int32_t a = 0; a < n; ++a)
            dot += single.evec[at(a + j * n)] * single_dense.evec[at(a + j * n)];
        EXPECT_NEAR(std::fabs(dot), 1.0, 1e-5) << "eigenvector " << j;
    }
}

// Clusters from single weights: those of double weights, the partial
// solver answering the whole cohort and groups of the recursion.
TEST_F(single_weights_test, clusters_are_those_of_double_weights) {
    const weight_rows w = grouped_weights({90, 80, 70, 60, 12}, 1.5, 0.05, 5);
    const auto clusters_of = [&](bool single) {
        load(w, single);
        clustering_parameters();
        return clusters("fast", "50");
    };
    const std::vector<std::int32_t> twice = clusters_of(false);
    const std::vector<std::int32_t> single = clusters_of(true);
    const auto answered = std::count_if(recorder.reports.begin(), recorder.reports.end(), [](const auto &r) {
        return r.dense == dense_reason::none && r.single_precision;
    });
    EXPECT_GE(answered, 2) << "the whole cohort and at least one group of a pass";
    EXPECT_EQ(*std::max_element(twice.begin(), twice.end()), 5);
    EXPECT_EQ(single, twice);
}

// The dense solver's Laplacian is refused, not attempted, where it cannot
// fit beside the single weights; it fits where it plainly does.
TEST_F(single_weights_test, a_dense_laplacian_beyond_the_memory_does_not_fit) {
    EXPECT_TRUE(weights::dense_laplacian_fits(100));
    // 2,000,000 individuals: 32 TB of doubles.
    EXPECT_FALSE(weights::dense_laplacian_fits(2000000));
    // 50,000 individuals: 20 GB of doubles, with a fiftieth and 64 MB beside.
    const std::size_t need = std::size_t{50000} * 50000 * 8;
    const std::size_t room = need + need / 50 + (std::size_t{64} << 20);
    EXPECT_TRUE(weights::dense_laplacian_fits(50000, room));
    EXPECT_FALSE(weights::dense_laplacian_fits(50000, room - 1));
    EXPECT_FALSE(weights::dense_laplacian_fits(50000, std::size_t{24} << 30 >> 1));
}

}  // namespace
}  // namespace vdx::spectral_test
