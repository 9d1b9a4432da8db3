// The fast mode's dense solver against its partial spectrum, side by side in
// one run, on cohorts read and weighted by the library's own steps: the
// matching choice's decompositions (determine_dimensions_: the whole
// analysis's eigenvalues, count and eigenvectors) and the clustering
// choice's (determine_dimensions_ and determine_clusters_, which decompose
// every group and candidate cluster of the recursion).
//
// VDX_PARTIAL_BENCH_SWEEP names one parameter file whose first 2000 to 8000
// individuals are decomposed once each way (the crossover).
// VDX_PARTIAL_BENCH_COHORTS names the parameter files (colon-separated), e.g.
// of `vardelmotrix simulate` cohorts; the results go to a scratch directory.
// The dense side is the fast mode with the crossover above the cohort
// (VDX_PARTIAL_FROM), the partial side the fast mode as it is, once for
// each partial solver named in VDX_PARTIAL_BENCH_SOLVERS (colon-separated
// values of VDX_PARTIAL_SOLVER; default lanczos), side by side in the same
// run. same_lanczos_* compares a block solver's count and clusters with the
// Lanczos solver's of the same run (when it ran first). Counters:
// the count and the clusters (same_* is 1 when the partial side found what
// the dense side found), the partial results certified and those the dense
// solver answered after all, the largest residual and the smallest margin
// between a gap and the critical value among the certified ones.
//
// A third side holds the weights in single precision (VDX_WEIGHTS=single,
// the partial solver's products in SGEMV): the same counters, and
// peak_decompositions_GB / weights_GB, the process's peak resident memory
// over the decompositions (the kernel's high-water mark reset after the
// cohort is loaded) and its resident memory before them.
// VDX_PARTIAL_BENCH_NO_SINGLE leaves it out.
//
//   VDX_PARTIAL_BENCH_COHORTS=/tmp/n5000/cohort_params.txt:/tmp/n10000/cohort_params.txt
//   VDX_NUM_THREADS=8 OPENBLAS_NUM_THREADS=8 build/bench/partial_spectrum_bench --benchmark_min_time=1x
#include "base/analysis_state.h"
#include "base/exported.h"
#include "text/text_output.h"
#include "engine/spectral/kept_decompositions.h"
#include "vardelmotrix_events.h"
#include "scratch.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "engine/solver_observer.h"

// OpenBLAS only; absent with another BLAS.
extern "C" int blas_thread_shutdown_(void) __attribute__((weak));

namespace vdx {
run_observer *run_event_observer = nullptr;
solver_observer *solver_call_observer = nullptr;
}

namespace {

using namespace vdx;

class tally final : public run_observer {
public:
    void partial_spectrum(const partial_spectrum_event &r) noexcept override {
        if (r.dense == dense_reason::none) {
            ++certified;
            largest_residual = std::max(largest_residual, r.largest_residual);
            if (r.eigenvalue_step && r.smallest_margin > 0.0)
                smallest_margin = smallest_margin == 0.0 ? r.smallest_margin : std::min(smallest_margin, r.smallest_margin);
            if (r.tightened) ++tightened;
        } else if (r.dense != dense_reason::below_crossover && r.dense != dense_reason::block_too_large) {
            ++fell_back;
        } else {
            ++dense_by_size;
        }
        products += r.products;
    }
    void clear() { *this = tally{}; }
    std::int64_t certified = 0, tightened = 0, fell_back = 0, dense_by_size = 0, products = 0;
    double largest_residual = 0.0, smallest_margin = 0.0;
};

tally seen;

// As the command does with worker threads: OpenBLAS's threads stopped as
// each solver call returns, so that they do not spin beside the workers.
class stop_blas_threads final : public solver_observer {
public:
    void returned() noexcept override {
        if (blas_thread_shutdown_ != nullptr) static_cast<void>(blas_thread_shutdown_());
    }
};
stop_blas_threads stopper;

// A copy of the parameter file writing into `out`.
std::string parameters_into(const std::string &params, const std::string &out) {
    std::ifstream in(params);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    if (lines.size() < 2) {
        std::fprintf(stderr, "%s: not a parameter file\n", params.c_str());
        std::exit(2);
    }
    lines[1] = "\"" + out + "\"";
    const std::string path = out + "params.txt";
    std::ofstream o(path);
    for (const std::string &l : lines) o << l << "\n";
    return path;
}

// The cohort read, weighted and with its exclusions, as a run has it
// before determine_dimensions_.
void load(const std::string &params) {
    std::string padded = params;
    if (padded.size() > 100) {
        std::fprintf(stderr, "%s: longer than 100 characters\n", params.c_str());
        std::exit(2);
    }
    padded.resize(100, ' ');
    deallocate_arrays_();
    read_input_data_(padded.data());
    read_mmp_matrix_();
    transform_mmp_matrix_();
    exclude_individuals_();
}

struct outcome {
    std::int32_t master_ev = 0;
    std::vector<std::int32_t> clusters;
};

outcome decompose(bool clustering) {
    for (individual &p : table()) {
        if (p.cluster != -1) p.cluster = 0;
    }
    spectral::release_kept_decompositions();
    const spectral::unchanged_weights_scope unchanged;
    determine_dimensions_();
    outcome o;
    o.master_ev = state::master_ev;
    if (clustering) {
        determine_clusters_();
        for (const individual &p : table()) o.clusters.push_back(p.cluster);
    }
    spectral::release_kept_decompositions();
    return o;
}

std::map<std::string, outcome> dense_outcomes;
std::map<std::string, outcome> partial_outcomes;

// A line "Name:  N kB" of /proc/self/status in GB; 0 when absent.
double status_gb(const char *name) {
    std::ifstream status("/proc/self/status");
    const std::size_t length = std::strlen(name);
    for (std::string line; std::getline(status, line);) {
        if (line.compare(0, length, name) == 0 && line.size() > length && line[length] == ':')
            return std::strtod(line.c_str() + length + 1, nullptr) * 1024.0 / 1e9;
    }
    return 0.0;
}

// The kernel's peak resident memory (VmHWM) made the present one.
void reset_peak_memory() {
    std::ofstream clear("/proc/self/clear_refs");
    clear << "5\n";
}

enum class side { dense, partial, single };

std::map<std::string, outcome> lanczos_outcomes;

void BM_decompositions(benchmark::State &s, const std::string &params, bool clustering, side way,
                       const std::string &solver) {
    const bool partial = way != side::dense;
    test::scratch_dir out;
    if (way == side::single) setenv("VDX_WEIGHTS", "single", 1);
    load(parameters_into(params, out.dir()));
    unsetenv("VDX_WEIGHTS");
    const std::string key = params + (clustering ? " C" : " M");
    s.counters["weights_GB"] = status_gb("VmRSS");
    reset_peak_memory();
    if (partial) unsetenv("VDX_PARTIAL_FROM");
    else setenv("VDX_PARTIAL_FROM", "2000000000", 1);
    setenv("VDX_SOLVER", "fast", 1);
    setenv("VDX_PARTIAL_SOLVER", solver.c_str(), 1);
    set_run_observer(&seen);
    solver_call_observer = &stopper;
    outcome o;
    for (auto _ : s) {
        seen.clear();
        o = decompose(clustering);
    }
    set_run_observer(nullptr);
    solver_call_observer = nullptr;
    unsetenv("VDX_SOLVER");
    unsetenv("VDX_PARTIAL_FROM");
    s.counters["peak_decompositions_GB"] = status_gb("VmHWM");
    unsetenv("VDX_PARTIAL_SOLVER");
    s.counters["n"] = state::n_ind;
    // The machine is shared: its load as the row finished, beside the time.
    if (double load[1]; getloadavg(load, 1) == 1) s.counters["load1"] = load[0];
    s.counters["dimensions"] = o.master_ev - 1;
    s.counters["certified"] = static_cast<double>(seen.certified);
    s.counters["tightened"] = static_cast<double>(seen.tightened);
    s.counters["fell_back"] = static_cast<double>(seen.fell_back);
    s.counters["dense_by_size"] = static_cast<double>(seen.dense_by_size);
    s.counters["products"] = static_cast<double>(seen.products);
    s.counters["largest_residual"] = seen.largest_residual;
    s.counters["smallest_margin"] = seen.smallest_margin;
    if (clustering) s.counters["clusters"] = *std::max_element(o.clusters.begin(), o.clusters.end());
    // Each side against the dense one, and single weights against double
    // ones too (at 20,000 the dense side is not run).
    if (!partial) dense_outcomes[key] = o;
    if (way == side::partial) partial_outcomes[key] = o;
    if (const auto d = dense_outcomes.find(key); partial && d != dense_outcomes.end()) {
        s.counters["same_dimensions"] = d->second.master_ev == o.master_ev ? 1 : 0;
        if (clustering) s.counters["same_clusters"] = d->second.clusters == o.clusters ? 1 : 0;
    }
    if (const auto d = partial_outcomes.find(key); way == side::single && d != partial_outcomes.end()) {
        s.counters["same_dimensions_as_double"] = d->second.master_ev == o.master_ev ? 1 : 0;
        if (clustering) s.counters["same_clusters_as_double"] = d->second.clusters == o.clusters ? 1 : 0;
    }
    if (way == side::partial && solver == "lanczos") {
        lanczos_outcomes[key] = o;
    } else if (const auto l = lanczos_outcomes.find(key); way == side::partial && l != lanczos_outcomes.end()) {
        s.counters["same_lanczos_dimensions"] = l->second.master_ev == o.master_ev ? 1 : 0;
        if (clustering) s.counters["same_lanczos_clusters"] = l->second.clusters == o.clusters ? 1 : 0;
    }
    close_run_log();
    deallocate_arrays_();
}

// One decomposition (eigenvalues, count, eigenvectors) of the first n
// individuals of the cohort, either way: where the partial solver starts
// to win.
void BM_first_individuals(benchmark::State &s, const std::string &params, bool partial) {
    test::scratch_dir out;
    load(parameters_into(params, out.dir()));
    const std::int32_t n = static_cast<std::int32_t>(s.range(0));
    std::int32_t taken = 0;
    for (individual &p : table()) {
        p.in_subset = p.in_analysis == 1 && taken < n ? 1 : 0;
        taken += p.in_subset;
    }
    setenv("VDX_PARTIAL_FROM", partial ? "1" : "2000000000", 1);
    setenv("VDX_SOLVER", "fast", 1);
    set_run_observer(&seen);
    solver_call_observer = &stopper;
    const std::int32_t level = 0;
    std::int32_t n_sig = 0;
    for (auto _ : s) {
        seen.clear();
        spectral::release_kept_decompositions();
        determine_eigenvalues_(&level);
        const std::int32_t m = subset_size();
        significant_eigenvalues_(eval_data(), &m, &n_sig, &level);
        significant_eigenvectors_(&n_sig, &level);
    }
    spectral::release_kept_decompositions();
    set_run_observer(nullptr);
    solver_call_observer = nullptr;
    unsetenv("VDX_SOLVER");
    unsetenv("VDX_PARTIAL_FROM");
    s.counters["n"] = taken;
    s.counters["dimensions"] = n_sig - 1;
    s.counters["certified"] = static_cast<double>(seen.certified);
    s.counters["products"] = static_cast<double>(seen.products);
    close_run_log();
    deallocate_arrays_();
}

void register_cohorts() {
    if (const char *sweep = std::getenv("VDX_PARTIAL_BENCH_SWEEP"); sweep != nullptr && *sweep != '\0') {
        const std::string params = sweep;
        for (const bool partial : {false, true}) {
            const std::string name = std::string("first_individuals/") + (partial ? "partial" : "dense");
            auto *b = benchmark::RegisterBenchmark(name.c_str(), [params, partial](benchmark::State &s) {
                BM_first_individuals(s, params, partial);
            });
            b->Unit(benchmark::kSecond)->Iterations(1);
            for (const std::int64_t n : {2000, 3000, 4000, 6000, 8000}) b->Arg(n);
        }
    }
    const char *list = std::getenv("VDX_PARTIAL_BENCH_COHORTS");
    if (list == nullptr || *list == '\0') {
        std::fprintf(stderr, "partial_spectrum_bench: VDX_PARTIAL_BENCH_COHORTS names no parameter files (a:b:c)\n");
        return;
    }
    const bool dense_too = std::getenv("VDX_PARTIAL_BENCH_PARTIAL_ONLY") == nullptr;
    const bool single_too = std::getenv("VDX_PARTIAL_BENCH_NO_SINGLE") == nullptr;
    std::vector<std::string> solvers;
    if (const char *named = std::getenv("VDX_PARTIAL_BENCH_SOLVERS"); named != nullptr && *named != '\0') {
        std::stringstream ns(named);
        for (std::string one; std::getline(ns, one, ':');) solvers.push_back(one);
    } else {
        solvers.push_back("lanczos");
    }
    std::stringstream in(list);
    for (std::string params; std::getline(in, params, ':');) {
        for (const bool clustering : {false, true}) {
            const std::string choice = clustering ? "clustering" : "matching";
            for (const side way : {side::dense, side::partial, side::single}) {
                if ((way == side::dense && !dense_too) || (way == side::single && !single_too)) continue;
                const char *named = way == side::dense ? "/dense/" : way == side::partial ? "/partial/" : "/single/";
                for (const std::string &solver : solvers) {
                    if (way == side::dense && solver != solvers.front()) continue;
                    const std::string name = "decompositions/" + choice + named +
                                             (way == side::dense ? "" : solver + "/") + params;
                    benchmark::RegisterBenchmark(name.c_str(), [params, clustering, way, solver](benchmark::State &s) {
                        BM_decompositions(s, params, clustering, way, solver);
                    })->Unit(benchmark::kSecond)->Iterations(1);
                }
            }
        }
    }
}

}  // namespace

int main(int argc, char **argv) {
    benchmark::Initialize(&argc, argv);
    register_cohorts();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
