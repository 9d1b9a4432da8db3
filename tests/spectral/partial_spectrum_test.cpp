// The fast mode's partial spectrum against the dense solver: the same
// smallest eigenvalues, counts, eigenvectors and clusters; the dense solver
// answering whatever the partial result cannot certify; and the exact mode
// untouched.
#include "base/exported.h"
#include "engine/spectral/partial_spectrum.h"
#include "engine/spectral/critical_value.h"
#include "vardelmotrix_events.h"
#include "partial_fixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace vdx {
run_observer *run_event_observer = nullptr;
}

namespace vdx::spectral_test {
namespace {

using vdx::test::scoped_env;

// The critical value as the eigengap rule states it, in single precision.
double stated_critical_value(std::int32_t m, std::int32_t n_snp) {
    const float a = 2.7f / static_cast<float>(m);
    const float b = 2.3f / static_cast<float>(n_snp);
    return static_cast<double>((a - 0.00016f) + b);
}


class partial_spectrum_test : public partial_spectrum_state {
protected:
    static std::int32_t partial_answers(const decomposition &d) {
        return static_cast<std::int32_t>(std::count_if(d.reports.begin(), d.reports.end(), [](const auto &r) {
            return r.dense == dense_reason::none;
        }));
    }
};

// The partial solver's pairs against the dense solver's for cohorts of
// several structures and limits of the count.
TEST_F(partial_spectrum_test, partial_pairs_and_counts_match_the_dense_solver) {
    struct cohort_case {
        const char *name;
        std::vector<int> sizes;
        std::int32_t max_sig_ev;  // 0: every individual, as -1 leaves it
        std::int32_t n_sig;       // the count both must find
    };
    const std::vector<cohort_case> cases = {
        {"three groups, at most 10 dimensions", {70, 60, 50}, 10, 3},
        {"five groups, at most 10 dimensions", {50, 50, 45, 40, 40}, 10, 5},
        {"five groups, every dimension (the bound of 100 applies)", {50, 50, 45, 45, 40}, 0, 5},
        {"one group", {210}, 10, 0},
    };
    for (const cohort_case &c : cases) {
        SCOPED_TRACE(c.name);
        load_cohort(grouped_weights(c.sizes, 2.0, 0.05, 7));
        state::n_snp = 100000;
        state::max_sig_ev = c.max_sig_ev > 0 ? c.max_sig_ev : state::n_ind;
        const std::int32_t n = state::n_ind;
        const decomposition dense = decompose("fast", "1000000");
        const decomposition partial = decompose("fast", "10");
        {
            // Products shared out over the worker threads (as from 12,000
            // individuals): the same pairs, and the same numbers for every
            // number of worker threads.
            const scoped_env from("VDX_PARTIAL_WORKERS_FROM", "1");
            const decomposition one = [&] {
                const scoped_env threads("VDX_NUM_THREADS", "1");
                return decompose("fast", "10");
            }();
            const scoped_env threads("VDX_NUM_THREADS", "4");
            const decomposition shared = decompose("fast", "10");
            EXPECT_EQ(shared.eval, one.eval);
            EXPECT_EQ(shared.evec, one.evec);
            ASSERT_EQ(partial_answers(shared), 1);
            ASSERT_EQ(shared.eval.size(), dense.eval.size());
            for (std::int32_t i = 0; i < spectral::partial_eigenpairs(n); ++i)
                EXPECT_NEAR(shared.eval[at(i)], dense.eval[at(i)], 1e-10) << i;
            EXPECT_EQ(shared.n_sig, dense.n_sig);
        }
        const std::int32_t nev = spectral::partial_eigenpairs(n);
        ASSERT_EQ(nev, std::min({state::max_sig_ev, n - 1, spectral::partial_gap_bound}) + 1);

        ASSERT_EQ(partial_answers(partial), 1) << "the eigenvalue step answers both steps";
        ASSERT_TRUE(partial.reports.front().eigenvalue_step);
        EXPECT_LE(partial.reports.front().largest_residual, 1e-8);
        EXPECT_EQ(partial_answers(dense), 0);

        ASSERT_EQ(partial.eval.size(), dense.eval.size());
        for (std::int32_t i = 0; i < nev; ++i) EXPECT_NEAR(partial.eval[at(i)], dense.eval[at(i)], 1e-10) << i;
        // Past the computed values: the largest of them, so the gaps read 0.
        for (std::int32_t i = nev; i < n; ++i) ASSERT_EQ(partial.eval[at(i)], partial.eval[at(nev - 1)]) << i;

        if (c.n_sig > 0) {
            EXPECT_EQ(dense.n_sig, c.n_sig);
        }
        EXPECT_EQ(partial.n_sig, dense.n_sig);

        // The gap file: the computed gaps, as the dense solver's, then zeros.
        ASSERT_EQ(partial.gap_lines.size(), static_cast<std::size_t>(n - 1));
        for (std::int32_t i = 1; i < n; ++i) {
            const std::string &line = partial.gap_lines[at(i - 1)];
            const double gap = std::strtod(line.c_str() + 5, nullptr);
            if (i < nev) {
                EXPECT_NEAR(gap, std::strtod(dense.gap_lines[at(i - 1)].c_str() + 5, nullptr), 2e-10) << line;
            } else {
                EXPECT_EQ(line.substr(5), "    0.0000000000E+00") << line;
            }
        }

        // The eigenvectors of the separated eigenvalues, up to their sign.
        ASSERT_EQ(partial.evec.size(), dense.evec.size());
        for (std::int32_t j = 0; j < partial.n_sig; ++j) {
            EXPECT_NEAR(partial.sig_eval[at(j)], dense.sig_eval[at(j)], 1e-10);
            double dot = 0.0;
            for (std::int32_t a = 0; a < n; ++a) dot += partial.evec[at(a + j * n)] * dense.evec[at(a + j * n)];
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-8) << "eigenvector " << j;
        }
    }
}

// Subsets that leave individuals out take their weights through list
// (every third left out) or as the block from the first member to the last
// with the others' entries zero (a few left out): the same pairs as the
// dense solver's either way.
TEST_F(partial_spectrum_test, subsets_with_individuals_left_out_match_the_dense_solver) {
    load_cohort(grouped_weights({80, 80, 80}, 2.0, 0.05, 13));
    state::n_snp = 100000;
    state::max_sig_ev = 10;
    const std::size_t n_ind = static_cast<std::size_t>(state::n_ind);
    std::vector<std::int32_t> every_third(n_ind, 1);
    for (std::size_t i = 0; i < n_ind; i += 3) every_third[i] = 0;
    std::vector<std::int32_t> a_few(n_ind, 1);
    for (const std::size_t i : {0, 17, 100, 101, 239}) a_few[i] = 0;
    for (const char *workers_from : {"1000000", "1"})
    for (const auto &flags : {every_third, a_few}) {
        const scoped_env workers("VDX_PARTIAL_WORKERS_FROM", workers_from);
        set_subset_flags(flags);
        const std::int32_t n = subset_size();
        SCOPED_TRACE(std::to_string(n) + " of " + std::to_string(n_ind) + ", worker products from " + workers_from);
        const decomposition dense = decompose("fast", "1000000");
        const decomposition partial = decompose("fast", "10");
        ASSERT_EQ(partial_answers(partial), 1);
        EXPECT_EQ(dense.n_sig, 3);
        EXPECT_EQ(partial.n_sig, dense.n_sig);
        for (std::int32_t i = 0; i < spectral::partial_eigenpairs(n); ++i)
            EXPECT_NEAR(partial.eval[at(i)], dense.eval[at(i)], 1e-10) << i;
        for (std::int32_t j = 0; j < partial.n_sig; ++j) {
            double dot = 0.0;
            for (std::int32_t a = 0; a < n; ++a) dot += partial.evec[at(a + j * n)] * dense.evec[at(a + j * n)];
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-8) << "eigenvector " << j;
        }
    }
}


// Whatever the partial result cannot answer with certainty, the dense
// solver answers: every eigenvalue is then the dense solver's.
TEST_F(partial_spectrum_test, the_dense_solver_answers_what_cannot_be_certified) {
    struct fallback_case {
        const char *name;
        weight_rows weights;
        std::int32_t max_sig_ev;  // 0: every individual
        const char *crossover;
        dense_reason reason;
        bool tightened;
    };
    // A gap exactly at the critical value of a subset of 100 with 1000 SNPs:
    // 0, 0.6, 0.6 + c, then a bulk spread below 1.
    const std::int32_t m = 100;
    const double c = stated_critical_value(m, 1000);
    std::vector<double> at_critical(m);
    at_critical[0] = 0.0;
    at_critical[1] = 0.6;
    at_critical[2] = 0.6 + c;
    for (std::int32_t k = 3; k < m; ++k) at_critical[at(k)] = 0.997 + 0.002 * static_cast<double>(k) / m;
    // The same spectrum with the gap well clear of it certifies.
    std::vector<double> clear = at_critical;
    clear[2] = 0.6 + 3.0 * c;
    // Evenly spaced eigenvalues, every gap below the critical value, and
    // more gaps examined (every individual's) than the partial solver
    // computes: the count would take every gap, which only the dense
    // solver can give.
    std::vector<double> even(250);
    for (std::size_t k = 0; k < even.size(); ++k) even[k] = 0.004 * static_cast<double>(k);
    weight_rows asymmetric = grouped_weights({40, 40, 40}, 2.0, 0.05, 3);
    asymmetric[5][90] += 0.01;

    const std::vector<fallback_case> cases = {
        {"a gap at the critical value", weights_with_spectrum(at_critical), 10, "10", dense_reason::not_certified, true},
        {"a gap clear of the critical value", weights_with_spectrum(clear), 10, "10", dense_reason::none, false},
        {"a subset below the crossover", grouped_weights({40, 40, 40}, 2.0, 0.05, 3), 10, "121",
         dense_reason::below_crossover, false},
        {"more eigenpairs than half the subset", grouped_weights({15, 15}, 2.0, 0.05, 3), 20, "10",
         dense_reason::block_too_large, false},
        {"weights that are not symmetric", asymmetric, 10, "10", dense_reason::not_symmetric, false},
        {"no computed gap counts and more are examined", weights_with_spectrum(even), 0, "10",
         dense_reason::no_decision, false},
    };
    for (const fallback_case &fc : cases) {
        SCOPED_TRACE(fc.name);
        load_cohort(fc.weights);
        state::n_snp = 1000;
        state::max_sig_ev = fc.max_sig_ev > 0 ? fc.max_sig_ev : state::n_ind;
        const decomposition dense = decompose("fast", "1000000");
        const decomposition tried = decompose("fast", fc.crossover);
        ASSERT_FALSE(tried.reports.empty());
        const partial_spectrum_event &r = tried.reports.front();
        EXPECT_TRUE(r.eigenvalue_step);
        EXPECT_EQ(r.dense, fc.reason);
        EXPECT_EQ(r.tightened, fc.tightened);
        EXPECT_EQ(tried.n_sig, dense.n_sig);
        if (fc.reason == dense_reason::none) {
            EXPECT_GT(r.smallest_margin, 2.0 * r.largest_residual);
            continue;
        }
        // The dense solver's values, all of them, bit for bit.
        EXPECT_EQ(tried.eval, dense.eval);
        if (fc.reason == dense_reason::not_certified) {
            EXPECT_LE(r.smallest_margin, 2.0 * r.largest_residual);
            EXPECT_GT(r.largest_residual, 0.0);
        }
    }
}

// The critical value the margins are measured against is the count's own:
// a first gap at it is not counted, the next double above it is.
TEST_F(partial_spectrum_test, the_critical_value_is_the_one_the_count_applies) {
    state::max_sig_ev = 10;
    const auto counted = [](std::int32_t m, double gap) {
        std::vector<double> ev(static_cast<std::size_t>(m), gap);
        ev[0] = 0.0;
        const std::int32_t quiet = 0;
        std::int32_t n_sig = 0;
        significant_eigenvalues_(ev.data(), &m, &n_sig, &quiet);
        return n_sig == 1;
    };
    for (const auto &[m, n_snp] : std::vector<std::pair<std::int32_t, std::int32_t>>{
             {100, 1000}, {1000, 100000}, {5000, 20000}, {20000, 20000}, {20000, 500000}}) {
        SCOPED_TRACE(std::to_string(m) + " individuals, " + std::to_string(n_snp) + " SNPs");
        state::n_snp = n_snp;
        const double stated = stated_critical_value(m, n_snp);
        // The margins are measured against the one function the count uses:
        // the largest gap it does not count.
        const double c = spectral::eigengap_critical_value(m, n_snp);
        if (stated > 0.0) {
            EXPECT_EQ(c, stated);
        }
        EXPECT_GT(c, 0.0);
        EXPECT_FALSE(counted(m, c));
        EXPECT_TRUE(counted(m, std::nextafter(c, 1.0)));
    }
}

// The exact mode never takes the partial solver, whatever the crossover.
TEST_F(partial_spectrum_test, the_exact_mode_is_untouched) {
    load_cohort(grouped_weights({50, 50, 50}, 2.0, 0.05, 11));
    state::max_sig_ev = 10;
    const decomposition plain = decompose(nullptr, nullptr);
    const decomposition low = decompose("exact", "10");
    EXPECT_TRUE(low.reports.empty());
    EXPECT_EQ(low.eval, plain.eval);
    EXPECT_EQ(low.evec, plain.evec);
    EXPECT_EQ(low.gap_lines, plain.gap_lines);
}

// Clusters: the recursion decomposes many subsets; the partial solver, for
// those above the crossover, gives every individual the cluster the dense
// solver gives.
TEST_F(partial_spectrum_test, clusters_are_those_of_the_dense_solver) {
    load_cohort(grouped_weights({90, 80, 70, 60, 12}, 1.5, 0.05, 5));
    clustering_parameters();
    const std::vector<std::int32_t> exact = clusters(nullptr, nullptr);
    const std::vector<std::int32_t> dense = clusters("fast", "1000000");
    const std::vector<std::int32_t> partial = clusters("fast", "50");
    const auto answered = std::count_if(recorder.reports.begin(), recorder.reports.end(),
                                        [](const auto &r) { return r.dense == dense_reason::none; });
    EXPECT_GE(answered, 2) << "the whole cohort and at least one group of a pass";
    EXPECT_EQ(*std::max_element(exact.begin(), exact.end()), 5);
    EXPECT_EQ(dense, exact);
    EXPECT_EQ(partial, exact);
}

// The block solvers (VDX_PARTIAL_SOLVER) through the same partial path:
// certified pairs and counts as the dense solver's, eigenvectors, the gap
// file, and numbers that are the same for every worker-thread count with
// the products on the worker threads.
TEST_F(partial_spectrum_test, block_solvers_answer_as_the_dense_solver) {
    struct solver_case {
        const char *solver;
        const char *block;
        std::vector<int> sizes;
        std::int32_t max_sig_ev;  // 0: every individual (the bound of 100 applies)
        std::int32_t n_sig;
    };
    const std::vector<solver_case> cases = {
        {"block", "4", {70, 60, 50}, 10, 3},
        {"block", "8", {50, 50, 45, 40, 40}, 10, 5},
        {"block", "8", {90, 90, 80, 80, 70}, 0, 5},  // 101 pairs, the basis bounded by half of 410
        {"block", "16", {120, 110, 100}, 10, 3},
        {"davidson", "32", {70, 60, 50}, 10, 3},
        {"davidson", "32", {50, 50, 45, 40, 40}, 10, 5},
    };
    for (const solver_case &c : cases) {
        SCOPED_TRACE(std::string(c.solver) + ", block " + c.block + ", " + std::to_string(c.sizes.size()) + " groups");
        const scoped_env solver("VDX_PARTIAL_SOLVER", c.solver);
        const scoped_env block("VDX_PARTIAL_BLOCK", c.block);
        load_cohort(grouped_weights(c.sizes, 2.0, 0.05, 7));
        state::n_snp = 100000;
        state::max_sig_ev = c.max_sig_ev > 0 ? c.max_sig_ev : state::n_ind;
        const std::int32_t n = state::n_ind;
        const std::int32_t nev = spectral::partial_eigenpairs(n);
        const decomposition dense = decompose("fast", "1000000");
        const decomposition partial = decompose("fast", "10");
        ASSERT_EQ(partial_answers(partial), 1) << "certified, and the eigenvalue step answers both steps";
        EXPECT_FALSE(partial.reports.front().tightened);
        EXPECT_LE(partial.reports.front().largest_residual, 1e-8);
        EXPECT_GT(partial.reports.front().smallest_margin, 2.0 * partial.reports.front().largest_residual);
        EXPECT_EQ(dense.n_sig, c.n_sig);
        EXPECT_EQ(partial.n_sig, dense.n_sig);
        ASSERT_EQ(partial.eval.size(), dense.eval.size());
        for (std::int32_t i = 0; i < nev; ++i) EXPECT_NEAR(partial.eval[at(i)], dense.eval[at(i)], 1e-10) << i;
        for (std::int32_t i = nev; i < n; ++i) ASSERT_EQ(partial.eval[at(i)], partial.eval[at(nev - 1)]) << i;
        ASSERT_EQ(partial.gap_lines.size(), dense.gap_lines.size());
        for (std::int32_t i = 1; i < nev; ++i) {
            EXPECT_NEAR(std::strtod(partial.gap_lines[at(i - 1)].c_str() + 5, nullptr),
                        std::strtod(dense.gap_lines[at(i - 1)].c_str() + 5, nullptr), 2e-10)
                << partial.gap_lines[at(i - 1)];
        }
        ASSERT_EQ(partial.evec.size(), dense.evec.size());
        for (std::int32_t j = 0; j < partial.n_sig; ++j) {
            double dot = 0.0;
            for (std::int32_t a = 0; a < n; ++a) dot += partial.evec[at(a + j * n)] * dense.evec[at(a + j * n)];
            EXPECT_NEAR(std::fabs(dot), 1.0, 1e-8) << "eigenvector " << j;
        }
        // Products and the basis's own products on the worker threads: the
        // same numbers and the same gap file for one thread and for four.
        const scoped_env from("VDX_PARTIAL_WORKERS_FROM", "1");
        const decomposition one = [&] {
            const scoped_env threads("VDX_NUM_THREADS", "1");
            return decompose("fast", "10");
        }();
        const scoped_env threads("VDX_NUM_THREADS", "4");
        const decomposition shared = decompose("fast", "10");
        ASSERT_EQ(partial_answers(shared), 1);
        EXPECT_EQ(shared.eval, one.eval);
        EXPECT_EQ(shared.evec, one.evec);
        EXPECT_EQ(shared.gap_lines, one.gap_lines);
        EXPECT_EQ(shared.n_sig, dense.n_sig);
    }
}

// What the block solver cannot answer with certainty the dense solver
// answers: a basis that does not fit in half the subset, and a gap at the
// critical value (tightened, then left to the dense solver).
TEST_F(partial_spectrum_test, the_block_solver_leaves_to_the_dense_solver_what_it_cannot_certify) {
    const std::int32_t m = 100;
    const double c = stated_critical_value(m, 1000);
    std::vector<double> at_critical(m);
    at_critical[0] = 0.0;
    at_critical[1] = 0.6;
    at_critical[2] = 0.6 + c;
    for (std::int32_t k = 3; k < m; ++k) at_critical[at(k)] = 0.997 + 0.002 * static_cast<double>(k) / m;
    std::vector<double> clear = at_critical;
    clear[2] = 0.6 + 3.0 * c;
    struct fallback_case {
        const char *name;
        weight_rows weights;
        const char *solver;
        const char *block;
        std::int32_t max_sig_ev;
        dense_reason reason;
        bool tightened;
    };
    const std::vector<fallback_case> cases = {
        {"a gap at the critical value", weights_with_spectrum(at_critical), "block", "4", 10,
         dense_reason::not_certified, true},
        {"a gap clear of the critical value", weights_with_spectrum(clear), "block", "4", 10, dense_reason::none, false},
        // 11 pairs and two blocks of 20 need more than 50 vectors.
        {"a block too large for half the subset", weights_with_spectrum(clear), "block", "20", 10,
         dense_reason::block_too_large, false},
        // Davidson's basis: three times the 21 pairs, more than 50.
        {"a Davidson basis too large for half the subset", weights_with_spectrum(clear), "davidson", "4", 20,
         dense_reason::block_too_large, false},
    };
    for (const fallback_case &fc : cases) {
        SCOPED_TRACE(fc.name);
        const scoped_env solver("VDX_PARTIAL_SOLVER", fc.solver);
        const scoped_env block("VDX_PARTIAL_BLOCK", fc.block);
        load_cohort(fc.weights);
        state::n_snp = 1000;
        state::max_sig_ev = fc.max_sig_ev;
        const decomposition dense = decompose("fast", "1000000");
        const decomposition tried = decompose("fast", "10");
        ASSERT_FALSE(tried.reports.empty());
        const partial_spectrum_event &r = tried.reports.front();
        EXPECT_TRUE(r.eigenvalue_step);
        EXPECT_EQ(r.dense, fc.reason);
        EXPECT_EQ(r.tightened, fc.tightened);
        EXPECT_EQ(tried.n_sig, dense.n_sig);
        if (fc.reason == dense_reason::none) {
            EXPECT_GT(r.smallest_margin, 2.0 * r.largest_residual);
            continue;
        }
        // The dense solver's values and gap file, bit for bit.
        EXPECT_EQ(tried.eval, dense.eval);
        EXPECT_EQ(tried.gap_lines, dense.gap_lines);
        if (fc.reason == dense_reason::not_certified) {
            EXPECT_LE(r.smallest_margin, 2.0 * r.largest_residual);
            EXPECT_GT(r.largest_residual, 0.0);
        }
    }
}

// The recursion's clusters with the block solver are the dense solver's.
TEST_F(partial_spectrum_test, block_solver_clusters_are_those_of_the_dense_solver) {
    load_cohort(grouped_weights({90, 80, 70, 60, 12}, 1.5, 0.05, 5));
    clustering_parameters();
    const scoped_env solver("VDX_PARTIAL_SOLVER", "block");
    const scoped_env block("VDX_PARTIAL_BLOCK", "4");
    const std::vector<std::int32_t> dense = clusters("fast", "1000000");
    const std::vector<std::int32_t> partial = clusters("fast", "50");
    const auto answered = std::count_if(recorder.reports.begin(), recorder.reports.end(),
                                        [](const auto &r) { return r.dense == dense_reason::none; });
    const auto fell_back = std::count_if(recorder.reports.begin(), recorder.reports.end(), [](const auto &r) {
        return r.dense == dense_reason::not_converged || r.dense == dense_reason::not_certified;
    });
    EXPECT_GE(answered, 2) << "the whole cohort and at least one group of a pass";
    EXPECT_EQ(fell_back, 0);
    EXPECT_EQ(*std::max_element(dense.begin(), dense.end()), 5);
    EXPECT_EQ(partial, dense);
}

// VDX_PARTIAL_SOLVER=automatic: the block solver where the products are on
// the worker threads, the Lanczos solver where they are one call on the
// BLAS library's threads or where the block basis does not fit in half the
// subset; the numbers are those of the solver named outright.
TEST_F(partial_spectrum_test, the_automatic_choice_takes_the_block_solver_with_worker_products) {
    struct choice_case {
        const char *name;
        std::vector<int> sizes;
        const char *workers_from;
        const char *block;
        const char *expected;  // the solver whose numbers the choice gives
    };
    const std::vector<choice_case> cases = {
        {"worker products", {120, 110, 100}, "1", "8", "block"},
        {"one call on the BLAS threads", {120, 110, 100}, "1000000", "8", "lanczos"},
        {"a block too large for half the subset", {70, 60, 50}, "1", "60", "lanczos"},
    };
    for (const choice_case &c : cases) {
        SCOPED_TRACE(c.name);
        load_cohort(grouped_weights(c.sizes, 2.0, 0.05, 7));
        state::n_snp = 100000;
        state::max_sig_ev = 10;
        const scoped_env from("VDX_PARTIAL_WORKERS_FROM", c.workers_from);
        const scoped_env block("VDX_PARTIAL_BLOCK", c.block);
        const decomposition chosen = [&] {
            const scoped_env solver("VDX_PARTIAL_SOLVER", "automatic");
            return decompose("fast", "10");
        }();
        const decomposition named = [&] {
            const scoped_env solver("VDX_PARTIAL_SOLVER", c.expected);
            return decompose("fast", "10");
        }();
        const decomposition other = [&] {
            const scoped_env solver("VDX_PARTIAL_SOLVER", std::string(c.expected) == "block" ? "lanczos" : "block");
            return decompose("fast", "10");
        }();
        ASSERT_EQ(partial_answers(chosen), 1);
        EXPECT_EQ(chosen.eval, named.eval);
        EXPECT_EQ(chosen.evec, named.evec);
        EXPECT_EQ(chosen.reports.front().products, named.reports.front().products);
        // The other solver's numbers differ in their last digits at least,
        // so the comparison above tells the two apart.
        EXPECT_NE(chosen.eval, other.eval);
    }
}

// A solver or block size the library does not know ends the run (status
// 2, the setting named).
TEST_F(partial_spectrum_test, unknown_block_solver_settings_end_the_run) {
    load_cohort(grouped_weights({70, 60, 50}, 2.0, 0.05, 7));
    state::max_sig_ev = 10;
    for (const auto &[name, value] : std::vector<std::pair<const char *, const char *>>{
             {"VDX_PARTIAL_SOLVER", "arpack"}, {"VDX_PARTIAL_SOLVER", "Block"}, {"VDX_PARTIAL_BLOCK", "0"},
             {"VDX_PARTIAL_BLOCK", "8x"}}) {
        SCOPED_TRACE(std::string(name) + "=" + value);
        const scoped_env bad(name, value);
        EXPECT_EXIT(decompose("fast", "10"), testing::ExitedWithCode(2),
                    std::string(name) + " is \"" + value + "\"");
    }
    // Unset or empty: the automatic choice, the same numbers.
    const decomposition plain = decompose("fast", "10");
    {
        const scoped_env empty("VDX_PARTIAL_SOLVER", "");
        EXPECT_EQ(decompose("fast", "10").eval, plain.eval);
    }
    const scoped_env named("VDX_PARTIAL_SOLVER", "automatic");
    EXPECT_EQ(decompose("fast", "10").eval, plain.eval);
}

}  // namespace
}  // namespace vdx::spectral_test
