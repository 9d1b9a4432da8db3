#include "run/run_speed.h"

#include "engine/spectral/spectrum_observer.h"

#include "run/blas_threads.h"
#include "inputs/input_check.h"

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

namespace vdx {
spectrum_observer *partial_spectrum_observer = nullptr;
}

namespace vdx::cli {

namespace {

// The fast mode's partial spectra that the dense solver had to answer after
// all, or that needed a second, tighter solve, told on standard error: the
// run log is the library's and reads the same either way.
class partial_spectrum_notes final : public spectrum_observer {
public:
    void decomposed(const partial_spectrum_report &r) noexcept override {
        const char *step = r.eigenvalue_step ? "eigenvalues" : "eigenvectors";
        const int shown = r.nev - 1;
        switch (r.dense) {
        case dense_reason::none:
            if (r.tightened)
                std::fprintf(stderr,
                             "vardelmotrix run: partial spectrum (%s) of %d individuals, %d eigenpairs beside the "
                             "trivial one: certified after a tighter solve (largest residual %.2e, smallest margin "
                             "%.2e)\n",
                             step, r.n, shown, r.largest_residual, r.smallest_margin);
            return;
        case dense_reason::below_crossover:
        case dense_reason::block_too_large:
            return;  // the dense solver is the one for these sizes
        case dense_reason::not_symmetric:
            std::fprintf(stderr,
                         "vardelmotrix run: partial spectrum (%s) of %d individuals: the weights are not symmetric; "
                         "the dense solver answered\n",
                         step, r.n);
            return;
        case dense_reason::no_decision:
            std::fprintf(stderr,
                         "vardelmotrix run: partial spectrum (%s) of %d individuals: the %d computed gaps cannot "
                         "decide the count; the dense solver answered\n",
                         step, r.n, shown);
            return;
        case dense_reason::not_converged:
            std::fprintf(stderr,
                         "vardelmotrix run: partial spectrum (%s) of %d individuals, %d eigenpairs beside the "
                         "trivial one: no convergence, even tightened; the dense solver answered\n",
                         step, r.n, shown);
            return;
        case dense_reason::not_certified:
            std::fprintf(stderr,
                         "vardelmotrix run: partial spectrum (%s) of %d individuals, %d eigenpairs beside the "
                         "trivial one: not certified, even tightened (largest residual %.2e, orthonormality %.2e, "
                         "smallest margin %.2e); the dense solver answered\n",
                         step, r.n, shown, r.largest_residual, r.orthonormality, r.smallest_margin);
            return;
        }
    }
};

partial_spectrum_notes notes;

}  // namespace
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
    if (CLI::Option *params = run.get_option_no_throw("PARAMS"))
        params->each([options](const std::string &value) { options->params = value; });
}

void apply_speed_options(const speed_options &options) {
    // An MMp header the checks cannot read: the run fails on it anyway.
    const std::optional<std::int64_t> n_ind = individuals_of_run(options.params);
    const run_threads chosen = threads_for_run(n_ind.value_or(0), current_machine());
    if (options.threads > 0)
        setenv("VDX_NUM_THREADS", std::to_string(options.threads).c_str(), 1);
    else if (!set_in_environment("VDX_NUM_THREADS"))
        setenv("VDX_NUM_THREADS", std::to_string(chosen.workers).c_str(), 1);
    set_blas_thread_count(chosen.blas);
    if (options.fast) setenv("VDX_SOLVER", "fast", 1);
    // Whichever way the fast mode was asked for.
    partial_spectrum_observer = &notes;
}

}  // namespace vdx::cli
