// Speed of the matching outputs: the spectral distances of a cohort, the
// distance matrix file, and the peak memory of the distance step.
//
//   build/bench/matching_bench --benchmark_repetitions=5
//
// The cohort is synthetic: half cases, half controls, k eigenvector columns
// of smooth loadings, so that no row is zero.
#include "engine/matching/matching_text.h"
#include "base/analysis_state.h"
#include "text/text_output.h"
#include "scratch.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <malloc.h>
#include <string>
#include <vector>

namespace {

using namespace vdx;

void set_cohort(std::int32_t n, std::int32_t k) {
    deallocate_arrays_();
    state::n_ind = n;
    state::l_id = 10;
    allocate_array(state::ind, n, 1, sizeof(individual), "bench", "ind");
    allocate_array(state::list, n, 1, sizeof(std::int32_t), "bench", "list");
    allocate_array(state::id_list, n, 1, sizeof(id_text), "bench", "id_list");
    allocate_array(state::eval, k, 1, sizeof(double), "bench", "eval");
    allocate_array(state::evec, n, k, sizeof(double), "bench", "evec");
    for (std::int32_t i = 0; i < n; ++i) {
        individual &who = individuals()[i];
        char id[36];
        std::snprintf(id, sizeof id, "ID%08d", i + 1);
        assign_text(who.id, id_length, id);
        who.sex = 1 + i % 2;
        who.dx = 1 + (i / 3) % 2;
        who.group = 1;
        who.in_analysis = 1;
        who.in_subset = 1;
        list_data()[i] = i + 1;
        std::memcpy(id_list_data()[i].c, who.id, id_length);
        for (std::int32_t c = 0; c < k; ++c) {
            evec_data()[i + static_cast<std::int64_t>(c) * n] = std::sin(0.37 * (i + 1) * (c + 1)) + (c == 0 ? 2.0 : 0.0);
        }
    }
    for (std::int32_t c = 0; c < k; ++c) eval_data()[c] = 0.01 * c;
}

void BM_calculate_distance_njw(benchmark::State &s) {
    const auto n = static_cast<std::int32_t>(s.range(0));
    const auto k = static_cast<std::int32_t>(s.range(1));
    set_cohort(n, k);
    const std::int32_t level = 0, store = 2;
    for (auto _ : s) {
        calculate_distance_njw_(&k, &level, &store);
        benchmark::DoNotOptimize(dist_data());
    }
    s.counters["pairs/s"] = benchmark::Counter(0.5 * n * (n - 1), benchmark::Counter::kIsIterationInvariantRate);
    deallocate_arrays_();
}
BENCHMARK(BM_calculate_distance_njw)->Args({2000, 4})->Args({2000, 10})->Args({2000, 30})->Args({5000, 10})
    ->Unit(benchmark::kMillisecond);

// The distance block of a cohort with equal halves of cases and controls.
void BM_distance_matrix_file(benchmark::State &s) {
    const auto n = static_cast<std::int32_t>(s.range(0));
    const std::int32_t k = 10;
    set_cohort(n, k);
    const std::int32_t level = 0, store = 2;
    calculate_distance_njw_(&k, &level, &store);
    std::vector<std::int64_t> cases, controls;
    for (std::int32_t p = 0; p < n; ++p) (individuals()[p].dx == 2 ? cases : controls).push_back(p);
    const test::scratch_dir scratch;
    const std::string name = scratch.file("distance.matrix");
    std::int64_t bytes = 0;
    for (auto _ : s) {
        output_file file(name, "bench");
        matching::write_distance_block(file, cases, controls);
        file.close();
        bytes = static_cast<std::int64_t>(std::filesystem::file_size(name));
    }
    s.SetBytesProcessed(bytes * static_cast<std::int64_t>(s.iterations()));
    deallocate_arrays_();
}
BENCHMARK(BM_distance_matrix_file)->Arg(2000)->Arg(6000)->Unit(benchmark::kMillisecond);

// Resident set growth while the distance step runs, against the dist array
// it must hold: the peak is reset before the call (clear_refs 5) and read
// after it (VmHWM). The weight matrix and the solver copy are not part of
// this step. Growth beyond dist_MB is the step's own work space.
long status_kb(const char *key) {
    std::ifstream in("/proc/self/status");
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    }
    return -1;
}

void BM_distance_peak_memory(benchmark::State &s) {
    // Large blocks by mmap whatever was freed before (glibc otherwise raises
    // its threshold after a large free and keeps such blocks in the heap).
    mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    const auto n = static_cast<std::int32_t>(s.range(0));
    const std::int32_t k = 10;
    double extra_mb = 0.0;
    for (auto _ : s) {
        s.PauseTiming();
        set_cohort(n, k);
        release_array(state::dist);
        release_array(state::min_distance);
        // Freed memory goes back to the system, so that what the step
        // allocates shows as growth of the resident set.
        malloc_trim(0);
        { std::ofstream("/proc/self/clear_refs") << "5"; }
        const long before = status_kb("VmRSS:");
        s.ResumeTiming();
        const std::int32_t level = 0, store = 2;
        calculate_distance_njw_(&k, &level, &store);
        s.PauseTiming();
        const long peak = status_kb("VmHWM:");
        extra_mb = static_cast<double>(peak - before) / 1024.0;
        s.ResumeTiming();
    }
    const double dist_mb = 8.0 * n * n / (1024.0 * 1024.0);
    s.counters["peak_growth_MB"] = extra_mb;
    s.counters["dist_MB"] = dist_mb;
    deallocate_arrays_();
}
BENCHMARK(BM_distance_peak_memory)->Arg(2000)->Arg(5000)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
