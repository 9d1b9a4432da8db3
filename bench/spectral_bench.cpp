// The spectral steps on synthetic cohorts: determine_dimensions_ as a run
// calls it (all eigenvalues, the eigengap heuristic, three eigenvectors,
// log lines and the eigen_gap file), and its two solver stages on their own.
//
// The weight matrix: n individuals drawn around three population centres in
// the plane (seeded), weight exp(-distance), diagonal 1.
#include "bench_output_directory.h"
#include "base/analysis_state.h"
#include "text/text_output.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>

namespace {

using namespace vdx;
using bench::output_directory;

// Replaces the global cohort with n individuals, freeing the previous arrays first. It sets
// in_analysis but not in_subset, so a benchmark that calls a solver stage directly must run
// select_everyone after it.
void load_synthetic_cohort(std::int32_t n) {
    deallocate_arrays_();
    state::n_ind = n;
    state::n_snp = 100000;
    state::max_sig_ev = n;
    allocate_array(state::ind, n, 1, sizeof(individual), "bench", "ind");
    allocate_array(state::mmp, n, n, sizeof(double), "bench", "mmp");
    // The fixed seed gives every benchmark of the same n the same matrix, and a smaller cohort is
    // the leading part of a larger one, as coordinates are drawn individual by individual.
    std::mt19937 random(20261222);
    std::normal_distribution<double> spread(0.0, 0.6);
    const double centre[3][2] = {{0.0, 0.0}, {4.0, 0.5}, {1.5, 3.5}};
    std::vector<double> x(n), y(n);
    for (std::int32_t i = 0; i < n; ++i) {
        individual &p = individuals()[i];
        assign_text(p.id, id_length, "id" + std::to_string(i + 1));
        p.in_analysis = 1;
        // Centres are taken in turn, so group sizes differ by at most one: n = 1000 gives 334, 333
        // and 333.
        x[i] = centre[i % 3][0] + spread(random);
        y[i] = centre[i % 3][1] + spread(random);
    }
    double *w = mmp_data();
    const auto un = static_cast<std::size_t>(n);
    for (std::size_t j = 0; j < un; ++j) {
        // Column-major and symmetric. The first two centres lie about 4.03 apart, a weight near
        // 0.018, while i == j gives exp(0) = 1. The std::size_t index keeps j * un from
        // overflowing 32 bits at large n.
        for (std::size_t i = 0; i < un; ++i) w[i + j * un] = std::exp(-std::hypot(x[i] - x[j], y[i] - y[j]));
    }
}


void select_everyone() {
    for (std::int32_t i = 0; i < state::n_ind; ++i) individuals()[i].in_subset = 1;
}

void BM_determine_dimensions(benchmark::State &s) {
    output_directory out;
    load_synthetic_cohort(static_cast<std::int32_t>(s.range(0)));
    for (auto _ : s) {
        determine_dimensions_();
        benchmark::DoNotOptimize(eval_data());
    }
    s.counters["master_ev"] = state::master_ev;
    deallocate_arrays_();
}

void BM_determine_eigenvalues(benchmark::State &s) {
    output_directory out;
    load_synthetic_cohort(static_cast<std::int32_t>(s.range(0)));
    select_everyone();
    const std::int32_t quiet = 0;
    for (auto _ : s) {
        determine_eigenvalues_(&quiet);
        benchmark::DoNotOptimize(eval_data());
    }
    deallocate_arrays_();
}

void BM_significant_eigenvectors(benchmark::State &s) {
    output_directory out;
    load_synthetic_cohort(static_cast<std::int32_t>(s.range(0)));
    select_everyone();
    const std::int32_t quiet = 0;
    // Run once outside the loop, so that only the eigenvector stage is timed.
    determine_eigenvalues_(&quiet);  // builds list
    // One eigenvector for each population centre.
    const std::int32_t nev = 3;
    for (auto _ : s) {
        significant_eigenvectors_(&nev, &quiet);
        benchmark::DoNotOptimize(evec_data());
    }
    deallocate_arrays_();
}

// Wall time is used because the main thread's CPU time would miss work done on solver threads.
BENCHMARK(BM_determine_dimensions)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_determine_eigenvalues)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_significant_eigenvectors)->Arg(1000)->Arg(2000)->Arg(4000)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
