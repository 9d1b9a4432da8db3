#include "run/run_speed.h"


#include "run/blas_threads.h"
#include "inputs/input_check.h"
#include "run/weight_precision.h"

#include "base/available_memory.h"

#include <CLI/CLI.hpp>

#include <sched.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>

// OpenBLAS's own thread count; absent when another BLAS is linked.
extern "C" void openblas_set_num_threads(int threads) __attribute__((weak));

namespace vdx::cli {

namespace {

bool set_in_environment(const char *name) {
    const char *v = std::getenv(name);
    return v != nullptr && *v != '\0';
}

// The individuals of the run's MMp file, from the checks' reading of its
// header; nothing when the parameter file is not a regular file (a pipe
// must be left for the run to read) or the header cannot be read.
std::optional<std::int64_t> individuals_of_run(const std::string &params) {
    struct stat st {};
    if (params.empty() || ::stat(params.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    const check_report report = check_inputs(params, 0, check_depth::before_run);
    if (report.cohort.n_ind <= 0) return std::nullopt;
    return report.cohort.n_ind;
}

}  // namespace

unsigned machine_cores::free() const {
    // The load counts half: up to about twice the cores a large run's
    // threads still gain several times over; at three to six times they
    // lose several times over (bench/results/2027-01-04-default-threads.md).
    const double taken = std::floor(std::max(load, 0.0) / 2.0 + 0.5);
    return taken + 1.0 > static_cast<double>(cores) ? 1u : cores - static_cast<unsigned>(taken);
}

machine_cores current_machine() {
    machine_cores m;
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) == 0) m.cores = static_cast<unsigned>(CPU_COUNT(&set));
    if (m.cores == 0) m.cores = std::max(1u, std::thread::hardware_concurrency());
    std::ifstream loadavg("/proc/loadavg");
    double one_minute = 0.0;
    if (loadavg >> one_minute) m.load = one_minute;
    return m;
}

run_threads threads_for_run(std::int64_t n_ind, const machine_cores &machine) {
    // Below this size a run takes about a second or less on one thread, and
    // the threads' starts and spinning waits cost more than they share.
    constexpr std::int64_t one_thread_below = 2000;
    constexpr std::int64_t individuals_per_thread = 500;
    if (n_ind < one_thread_below) return {};
    const auto wanted = static_cast<unsigned>(std::min<std::int64_t>(n_ind / individuals_per_thread, 4096));
    // OpenBLAS's count changes the eigenvalues' last digits: it follows the
    // work and the cores alone, so that a cohort run twice on one machine
    // gives the same files whatever else the machine is doing. The workers
    // change no byte and may give way to the load.
    return {std::clamp(wanted, 1u, machine.free()), std::clamp(wanted, 1u, std::max(machine.cores, 1u))};
}

unsigned threads_for_genotype_product(std::size_t n_ind, std::size_t n_snp, const machine_cores &machine) {
    // Work in units of one individual pair at one SNP (the product), or of
    // one value written; about 0.1 s of it on one core is worth a thread.
    const double n = static_cast<double>(n_ind);
    const double work = n_snp > 0 ? n * n * static_cast<double>(n_snp) / 2.0 : n * n * 40.0;
    constexpr double worth_a_thread = 1.0e9;
    const double wanted = std::floor(work / worth_a_thread);
    if (wanted < 2.0) return 1;
    return std::clamp(static_cast<unsigned>(std::min(wanted, 4096.0)), 1u, machine.free());
}

bool set_blas_thread_count(unsigned threads) {
    if (openblas_set_num_threads == nullptr || set_in_environment("OPENBLAS_NUM_THREADS")) return false;
    openblas_set_num_threads(static_cast<int>(std::max(threads, 1u)));
    // The threads OpenBLAS started for every core when it was loaded would
    // spin on them for a while whatever the count: stopped now, they are
    // started again, as many as set, by the first call that shares work.
    stop_blas_threads();
    return true;
}

void add_speed_options(CLI::App &run, const std::shared_ptr<speed_options> &options) {
    run.add_option("--threads", options->threads,
                   "worker threads of the library outside the eigen-solvers (default: VDX_NUM_THREADS, else "
                   "one below 2000 individuals, then one for every 500, no more than the cores the machine's "
                   "load leaves idle); the files are the same for every count. The solvers' OpenBLAS threads "
                   "follow the size and the cores alone, never the load (OPENBLAS_NUM_THREADS sets them; their "
                   "count changes the eigenvalues' last digits)")
        ->check(CLI::Range(1, 4096));
    run.add_flag("--fast", options->fast,
                 "blocked eigen-solvers, one reduction shared by a subset's eigenvalues and eigenvectors, and "
                 "from 3000 individuals (VDX_PARTIAL_FROM) only the smallest eigenpairs, every count certified "
                 "(else the dense solver): faster; at most 100 significant dimensions; the eigen_gap file lists "
                 "the gaps computed, zeros after them; eigenvalues and loadings differ in their last digits "
                 "from the default run");
    CLI::Option *single =
        run.add_flag("--single", options->single,
                     "hold the weights in single precision (VDX_WEIGHTS=single): half the memory, and the partial "
                     "solver's products read half the bytes; implies --fast. Counts are still certified against "
                     "the single-precision weights, the dense solver answering otherwise; --fast chooses it by "
                     "itself when the double weights and an n x n matrix beside them would not fit in the "
                     "memory available");
    run.add_flag("--no-single", options->no_single,
                 "double weights even where --fast would choose single ones for the memory")
        ->excludes(single);
    if (CLI::Option *params = run.get_option_no_throw("PARAMS"))
        params->each([options](const std::string &value) { options->params = value; });
}

void apply_speed_options(const speed_options &options) {
    // An MMp header the checks cannot read: the run fails on it anyway.
    const std::optional<std::int64_t> n_ind =
        options.individuals >= 0 ? std::optional<std::int64_t>(options.individuals) : individuals_of_run(options.params);
    const run_threads chosen = threads_for_run(n_ind.value_or(0), current_machine());
    if (options.threads > 0)
        setenv("VDX_NUM_THREADS", std::to_string(options.threads).c_str(), 1);
    else if (!set_in_environment("VDX_NUM_THREADS"))
        setenv("VDX_NUM_THREADS", std::to_string(chosen.workers).c_str(), 1);
    set_blas_thread_count(chosen.blas);
    if (options.fast || options.single) setenv("VDX_SOLVER", "fast", 1);
    const std::optional<std::size_t> available = available_memory();
    const precision_choice precision = choose_precision(options.fast, options.single, options.no_single,
                                                        set_in_environment("VDX_WEIGHTS"), n_ind, available);
    if (precision.single) setenv("VDX_WEIGHTS", "single", 1);
    // A run held to half its weights' memory does not hold the m x m
    // distances either: each row is computed when it is needed.
    if (precision.single && !set_in_environment("VDX_DISTANCES")) setenv("VDX_DISTANCES", "rows", 1);
    if (options.no_single) setenv("VDX_WEIGHTS", "double", 1);
    if (precision.for_memory) {
        const double gb = 1e-9;
        std::fprintf(stderr,
                     "vardelmotrix run: %lld individuals need %.1f GB with double weights, above the %.1f GB "
                     "available: the weights are held in single precision (--no-single forbids it)\n",
                     static_cast<long long>(n_ind.value_or(0)),
                     static_cast<double>(double_run_bytes(n_ind.value_or(0))) * gb,
                     static_cast<double>(available.value_or(0)) * gb);
    }
}

}  // namespace vdx::cli
