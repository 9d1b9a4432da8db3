// The merge history on worker threads: for every thread count the same
// history, heights, neighbour list, sizes, flags and final dissimilarities,
// bit for bit, as on the caller's thread alone, on fixtures built to tie
// (a lattice, repeated objects, coarse coordinates) and on grouped points
// large enough that the list of clusters is compacted and the last merges
// run on one thread; the same failures with the same messages; and hc_
// taking the worker threads from VDX_NUM_THREADS.
#include "engine/clustering/merge_history.h"
#include "hc_workspace.h"
#include "vardelmotrix.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace {

using ints = std::vector<std::int32_t>;
using reals = std::vector<double>;
using bits = std::vector<std::uint64_t>;

bits bits_of(const reals &values) {
    bits b;
    b.reserve(values.size());
    for (const double v : values) b.push_back(std::bit_cast<std::uint64_t>(v));
    return b;
}

// Everything hc_ leaves in its arrays, the reals as their bits.
struct hc_result {
    ints ia, ib, nn, flag;
    bits crit, membr, disnn, diss;
};

hc_result cluster(const reals &data, std::int32_t n, std::int32_t m, std::int32_t iopt, std::int32_t threads) {
    vdx::test::hc_workspace w(n, m);
    vdx::hc_on_threads(threads, &w.n, &w.m, &w.len, &iopt, data.data(), w.ia.data(), w.ib.data(), w.crit.data(),
                       w.membr.data(), w.nn.data(), w.disnn.data(), w.flag.data(), w.diss.data());
    // Step n and the neighbour of the last object are never written.
    w.ia.pop_back();
    w.ib.pop_back();
    w.crit.pop_back();
    w.nn.pop_back();
    w.disnn.pop_back();
    return {w.ia, w.ib, w.nn, w.flag, bits_of(w.crit), bits_of(w.membr), bits_of(w.disnn), bits_of(w.diss)};
}

void expect_same(const hc_result &got, const hc_result &want) {
    EXPECT_EQ(got.ia, want.ia);
    EXPECT_EQ(got.ib, want.ib);
    EXPECT_EQ(got.crit, want.crit);
    EXPECT_EQ(got.membr, want.membr);
    EXPECT_EQ(got.nn, want.nn);
    EXPECT_EQ(got.disnn, want.disnn);
    EXPECT_EQ(got.flag, want.flag);
    EXPECT_TRUE(got.diss == want.diss) << "the final dissimilarities differ";
}

struct fixture {
    const char *what;
    std::int32_t n, m;
    reals data;  // n x m, column-major
};

// Points of a side x side integer lattice, each repeated `copies` times in a
// shuffled order: equal dissimilarities everywhere, and zeros.
fixture lattice(std::int32_t side, std::int32_t copies) {
    std::vector<std::pair<double, double>> points;
    for (std::int32_t x = 0; x < side; ++x)
        for (std::int32_t y = 0; y < side; ++y)
            for (std::int32_t c = 0; c < copies; ++c) points.emplace_back(x, y);
    std::mt19937 gen(7);
    std::shuffle(points.begin(), points.end(), gen);
    const auto n = static_cast<std::int32_t>(points.size());
    reals data(2 * points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        data[i] = points[i].first;
        data[i + points.size()] = points[i].second;
    }
    return {"lattice", n, 2, data};
}

// Coordinates from {0, 1, 2} in m dimensions: few distinct values, so ties
// also arise among the updated dissimilarities.
fixture coarse(std::int32_t n, std::int32_t m) {
    std::mt19937 gen(11);
    std::uniform_int_distribution<int> level(0, 2);
    reals data(static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    for (double &x : data) x = level(gen);
    return {"coarse coordinates", n, m, data};
}

// Row-normalised eigenvector coordinates: points near five directions.
fixture grouped(std::int32_t n, std::int32_t m) {
    std::mt19937 gen(static_cast<std::uint32_t>(n));
    std::normal_distribution<double> noise(0.0, 0.15);
    reals data(static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t k = 0; k < m; ++k)
            data[static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * static_cast<std::size_t>(k)] =
                (k == i % 5 ? 1.0 : 0.0) + noise(gen);
    return {"grouped points", n, m, data};
}

TEST(HcThreads, EveryThreadCountWritesTheHistoryOfOneThread) {
    struct run_case {
        fixture f;
        ints methods;
        ints thread_counts;
    };
    const ints every_method = {1, 2, 3, 4, 5, 6, 7, 0};
    const ints thread_counts = {2, 3, 7, 64};
    const std::vector<run_case> cases = {
        {lattice(10, 2), every_method, thread_counts},
        {coarse(200, 3), every_method, thread_counts},
        {grouped(5, 3), every_method, thread_counts},  // fewer objects than threads
        // As the cluster determination calls it: enough objects for several
        // threads to share the list through its compactions before the last
        // merges go to one thread.
        {grouped(1100, 4), {1, 2}, {2, 3, 7}},
    };
    for (const run_case &c : cases) {
        for (const std::int32_t iopt : c.methods) {
            const hc_result alone = cluster(c.f.data, c.f.n, c.f.m, iopt, 1);
            ASSERT_EQ(alone.ia.size(), static_cast<std::size_t>(c.f.n - 1));
            for (const std::int32_t threads : c.thread_counts) {
                SCOPED_TRACE(std::string(c.f.what) + ", n = " + std::to_string(c.f.n) + ", method " +
                             std::to_string(iopt) + ", " + std::to_string(threads) + " threads");
                expect_same(cluster(c.f.data, c.f.n, c.f.m, iopt, threads), alone);
            }
        }
    }
}

// The lattice's history is full of ties: the one-thread rule (the lowest
// cluster, then its lowest neighbour) must decide them on every thread
// count, as a plain search of all live pairs in order shows.
TEST(HcThreads, TiesGoToTheLowestNumbersOnEveryThreadCount) {
    const fixture f = lattice(8, 2);
    for (const std::int32_t iopt : {1, 2}) {
        const vdx::test::plain_history full = vdx::test::full_search_history(f.data, f.n, f.m, iopt);
        for (const std::int32_t threads : {1, 3, 64}) {
            SCOPED_TRACE("method " + std::to_string(iopt) + ", " + std::to_string(threads) + " threads");
            const hc_result h = cluster(f.data, f.n, f.m, iopt, threads);
            EXPECT_EQ(h.ia, full.ia);
            EXPECT_EQ(h.ib, full.ib);
            EXPECT_EQ(h.crit, bits_of(full.crit));
        }
    }
}

TEST(HcThreadsFailure, FailuresAreThoseOfOneThread) {
    struct failing_case {
        const char *what;
        std::int32_t iopt;
        reals data;
        const char *message;
    };
    reals far(600, 0.0);  // 600 objects, the last far from the rest
    far.back() = 1.0000001e10;
    const std::vector<failing_case> cases = {
        {"above the sentinel", 2, far, "error in hc: the dissimilarity of objects 1 and 600 is not a finite number"},
        {"overflow", 2, {0, 1e200, 0, 1e200}, "dissimilarity of objects 1 and 2 is not a finite number below"},
        // Ward's update of the identical pair gives 1.2e20 (hc_test.cpp).
        {"grows past the sentinel", 1, {0, 0, std::sqrt(1.8e20)},
         "error in hc: at merge step 2 no two clusters are closer than 1.0E\\+20"},
    };
    for (const failing_case &c : cases) {
        const auto n = static_cast<std::int32_t>(c.data.size());
        for (const std::int32_t threads : {2, 7}) {
            EXPECT_RUN_ERROR(cluster(c.data, n, 1, c.iopt, threads), 2, c.message)
                << c.what << ", " << threads << " threads";
        }
    }
}

// hc_ itself: one thread unless VDX_NUM_THREADS asks for more and the
// objects are enough to share; then the same history.
TEST(HcThreads, HcTakesTheWorkerThreadsFromTheEnvironment) {
    const char *before = std::getenv("VDX_NUM_THREADS");
    const std::string kept = before != nullptr ? before : "";
    const fixture f = grouped(1200, 4);

    unsetenv("VDX_NUM_THREADS");
    EXPECT_EQ(vdx::merge_threads(f.n), 1);
    ASSERT_EQ(setenv("VDX_NUM_THREADS", "64", 1), 0);
    EXPECT_EQ(vdx::merge_threads(2 * static_cast<std::int32_t>(vdx::objects_per_merge_thread) - 1), 1);
    EXPECT_LE(vdx::merge_threads(f.n), f.n / static_cast<std::int32_t>(vdx::objects_per_merge_thread));
    ASSERT_EQ(setenv("VDX_NUM_THREADS", "3", 1), 0);
    EXPECT_LE(vdx::merge_threads(f.n), 3);

    const hc_result alone = cluster(f.data, f.n, f.m, 1, 1);
    vdx::test::hc_workspace w(f.n, f.m);
    w.run(f.data.data(), 1);
    w.ia.pop_back();
    w.ib.pop_back();
    w.crit.pop_back();
    EXPECT_EQ(w.ia, alone.ia);
    EXPECT_EQ(w.ib, alone.ib);
    EXPECT_EQ(bits_of(w.crit), alone.crit);

    if (before != nullptr) setenv("VDX_NUM_THREADS", kept.c_str(), 1);
    else unsetenv("VDX_NUM_THREADS");
}

}  // namespace
