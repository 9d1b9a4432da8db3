// Speed of the hierarchical clustering on cohort-sized groups: hc_ with
// Ward's method (as the cluster determination calls it) and hcass_ for a few
// numbers of clusters, beside a literal follow-every-object baseline.
#include "hc_workspace.h"
#include "vardelmotrix.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

namespace {

// Row-normalised eigenvector coordinates look like points near a few centres
// on the unit sphere; a handful of groups in 8 dimensions is close enough.
std::vector<double> make_points(std::int32_t n, std::int32_t m) {
    std::mt19937 gen(static_cast<std::uint32_t>(n));
    std::normal_distribution<double> noise(0.0, 0.15);
    std::vector<double> data(static_cast<std::size_t>(n) * static_cast<std::size_t>(m));
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t k = 0; k < m; ++k)
            data[static_cast<std::size_t>(i) + static_cast<std::size_t>(n) * static_cast<std::size_t>(k)] =
                (k == i % 5 ? 1.0 : 0.0) + noise(gen);
    return data;
}


// Ward's method on the points, in the shared workspace.
struct hc_work : vdx::test::hc_workspace {
    std::vector<double> data;
    explicit hc_work(std::int32_t n_objects) : hc_workspace(n_objects, 8), data(make_points(n_objects, 8)) {}
    void run() { hc_workspace::run(data.data(), 1); }
};

void BM_hc_ward(benchmark::State &state) {
    hc_work w(static_cast<std::int32_t>(state.range(0)));
    for (auto _ : state) {
        w.run();
        benchmark::DoNotOptimize(w.crit.data());
    }
}
BENCHMARK(BM_hc_ward)->Arg(2000)->Arg(5000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_hcass(benchmark::State &state) {
    hc_work w(static_cast<std::int32_t>(state.range(0)));
    w.run();
    std::int32_t n = w.n;
    std::int32_t lev = static_cast<std::int32_t>(state.range(1));
    std::vector<std::int32_t> iclass(static_cast<std::size_t>(n) * static_cast<std::size_t>(lev));
    std::vector<std::int32_t> hvals(static_cast<std::size_t>(lev));
    for (auto _ : state) {
        hcass_(&n, w.ia.data(), w.ib.data(), w.crit.data(), &lev, iclass.data(), hvals.data());
        benchmark::DoNotOptimize(iclass.data());
    }
}
BENCHMARK(BM_hcass)
    ->Args({2000, 2})
    ->Args({2000, 10})
    ->Args({2000, 2000})
    ->Args({5000, 2})
    ->Args({5000, 10})
    ->Args({5000, 5000})
    ->Unit(benchmark::kMicrosecond);

// Baseline: every object followed through every merge of every level, as
// the memberships are defined (labels left out: they cost the same in both).
void BM_hcass_literal_baseline(benchmark::State &state) {
    hc_work w(static_cast<std::int32_t>(state.range(0)));
    w.run();
    const std::int32_t n = w.n;
    const auto lev = static_cast<std::int32_t>(state.range(1));
    std::vector<std::int32_t> iclass(static_cast<std::size_t>(n) * static_cast<std::size_t>(lev));
    for (auto _ : state) {
        for (std::int32_t level = n - lev; level <= n - 2; ++level)
            for (std::int32_t i = 1; i <= n; ++i) {
                std::int32_t icl = i;
                for (std::int32_t t = 1; t <= level; ++t)
                    if (w.ib[static_cast<std::size_t>(t - 1)] == icl) icl = w.ia[static_cast<std::size_t>(t - 1)];
                iclass[static_cast<std::size_t>(i - 1) + static_cast<std::size_t>(n) *
                                                             static_cast<std::size_t>(n - level - 2)] = icl;
            }
        benchmark::DoNotOptimize(iclass.data());
    }
}
BENCHMARK(BM_hcass_literal_baseline)
    ->Args({2000, 2})
    ->Args({2000, 10})
    ->Args({5000, 10})
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
