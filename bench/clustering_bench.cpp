// The clustering choice on synthetic cohorts, step by step: determine_clusters_
// and scale_eigenvectors_ as a run calls them, and the cut labels of a merge
// history, derived one cut from the previous against hcass_ at every cut.
//
// Cohort: three populations of equal size, Balding-Nichols divergence 0.05
// around base frequencies U(0.1, 0.9), 300 SNPs, seeded (the generator of the
// clustering tests). The state each measured step starts from is saved once
// and restored outside the timing.
#include "bench_output_directory.h"
#include "cohort_fixture.h"
#include "hc_workspace.h"
#include "engine/clustering/tree_cuts.h"
#include "base/analysis_state.h"
#include "text/text_output.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace vdx;
using bench::output_directory;


// A copy of one array of the state, to put back before every iteration.
struct saved_array {
    std::vector<char> bytes;
    std::int64_t n1 = 0, n2 = 0;
    std::size_t elem = 0;
    bool allocated = false;

    void save(const vdx_array &a, std::size_t elem_size) {
        allocated = is_allocated(a);
        elem = elem_size;
        n1 = a.extent[0];
        n2 = a.extent[1];
        const char *p = static_cast<const char *>(a.base);
        bytes.assign(p, p + (allocated ? n1 * n2 * static_cast<std::int64_t>(elem) : 0));
    }
    void restore(vdx_array &a) const {
        release_array(a);
        if (!allocated) return;
        allocate_array(a, n1, n2, elem, "bench", "saved");
        std::memcpy(a.base, bytes.data(), bytes.size());
    }
};

struct saved_state {
    saved_array ind, list, id_list, eval, evec;
    std::int32_t master_ev = 0, n_cluster = 0;
    void save() {
        ind.save(state::ind, sizeof(individual));
        list.save(state::list, sizeof(std::int32_t));
        id_list.save(state::id_list, sizeof(id_text));
        eval.save(state::eval, sizeof(double));
        evec.save(state::evec, sizeof(double));
        master_ev = state::master_ev;
        n_cluster = state::n_cluster;
    }
    void restore() const {
        ind.restore(state::ind);
        list.restore(state::list);
        id_list.restore(state::id_list);
        eval.restore(state::eval);
        evec.restore(state::evec);
        release_array(state::sd_ev);
        release_array(state::dist);
        release_array(state::min_distance);
        state::master_ev = master_ev;
        state::n_cluster = n_cluster;
    }
};

// The cohort of n individuals loaded and decomposed as determine_dimensions_
// leaves it; with `clustered`, determine_clusters_ has run as well.
saved_state prepare(std::int32_t n, bool clustered) {
    state::l_id = 6;
    state::min_cluster = 10;
    state::output = 1;
    test::load_cohort(test::draw_cohort({n / 3, n / 3, n - 2 * (n / 3)}, {0.05}, 300, 20261222));
    determine_dimensions_();
    if (clustered) determine_clusters_();
    saved_state s;
    s.save();
    return s;
}

void BM_determine_clusters(benchmark::State &s) {
    output_directory out;
    const saved_state start = prepare(static_cast<std::int32_t>(s.range(0)), false);
    for (auto _ : s) {
        s.PauseTiming();
        start.restore();
        s.ResumeTiming();
        determine_clusters_();
    }
    s.counters["clusters"] = state::n_cluster;
    deallocate_arrays_();
}
BENCHMARK(BM_determine_clusters)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kSecond)->Iterations(1);

void BM_scale_eigenvectors(benchmark::State &s) {
    output_directory out;
    const saved_state start = prepare(static_cast<std::int32_t>(s.range(0)), true);
    for (auto _ : s) {
        s.PauseTiming();
        start.restore();
        s.ResumeTiming();
        scale_eigenvectors_();
    }
    deallocate_arrays_();
}
BENCHMARK(BM_scale_eigenvectors)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kSecond)->Iterations(1);

// A random valid history of n objects.
void random_history(std::int32_t n, std::vector<std::int32_t> &ia, std::vector<std::int32_t> &ib) {
    std::mt19937_64 rng(7);
    test::random_merge_history(rng, n, ia, ib);
}

constexpr std::int32_t cuts_examined = 32;

void BM_cut_labels_from_previous_cut(benchmark::State &s) {
    const auto n = static_cast<std::int32_t>(s.range(0));
    std::vector<std::int32_t> ia, ib;
    random_history(n, ia, ib);
    for (auto _ : s) {
        tree_cuts cuts(n, ia.data(), ib.data(), "bench");
        for (std::int32_t k = 2; k <= cuts_examined; ++k) {
            cuts.split_next();
            benchmark::DoNotOptimize(cuts.labels().data());
        }
    }
}
BENCHMARK(BM_cut_labels_from_previous_cut)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMicrosecond);

void BM_cut_labels_hcass(benchmark::State &s) {
    const auto n = static_cast<std::int32_t>(s.range(0));
    std::vector<std::int32_t> ia, ib;
    random_history(n, ia, ib);
    std::vector<double> crit(static_cast<std::size_t>(n));
    std::vector<std::int32_t> iclass, hvals;
    for (auto _ : s) {
        for (std::int32_t k = 2; k <= cuts_examined; ++k) {
            iclass.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(k), 0);
            hvals.assign(static_cast<std::size_t>(k), 0);
            hcass_(&n, ia.data(), ib.data(), crit.data(), &k, iclass.data(), hvals.data());
            benchmark::DoNotOptimize(iclass.data());
        }
    }
}
BENCHMARK(BM_cut_labels_hcass)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
