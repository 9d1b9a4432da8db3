// The speed options of `vardelmotrix run`: the library's worker threads and
// its solver mode, passed to it through its environment variables before
// the run starts.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace CLI {
class App;
}

namespace vdx::cli {

struct speed_options {
    std::int32_t threads = 0;  // 0: VDX_NUM_THREADS as set, else by the size of the run
    bool fast = false;
    std::string params;  // the run's parameter file, when the command line names one
    bool single = false;     // --single: single-precision weights, the fast mode's solvers
    bool no_single = false;  // --no-single: double weights even where they would not fit
    // The run's individuals when they come from elsewhere than the MMp file
    // of the parameter file (`run --grm`); -1: from its header.
    std::int64_t individuals = -1;
};

// Registers --threads, --fast, --single and --no-single on `run`, and takes
// note of its PARAMS.
void add_speed_options(CLI::App &run, const std::shared_ptr<speed_options> &options);

// Sets VDX_NUM_THREADS and OpenBLAS's thread count and, with --fast,
// VDX_SOLVER=fast for the library; VDX_WEIGHTS=single with --single (which
// implies --fast), or with --fast when the double weights would not fit
// (weight_precision.h: one line on standard error says so), and
// VDX_WEIGHTS=double with --no-single. The workers: --threads, else
// VDX_NUM_THREADS as already set, else by the size of the run (the MMp
// file's individual count) and the cores the machine's load leaves idle;
// they change no byte. OpenBLAS's count: OPENBLAS_NUM_THREADS when set, else
// by the size and the cores alone; it changes the solvers' last digits, so
// --threads leaves it alone and every run below 2000 individuals has one.
void apply_speed_options(const speed_options &options);

// The cores this process may run on and the machine's load, as far as they
// are cheap to know (the affinity mask, /proc/loadavg).
struct machine_cores {
    unsigned cores = 1;
    double load = 0.0;  // runnable tasks, averaged over the last minute

    // The cores the load leaves idle, counting half the load: at least 1.
    // Threads beyond them spin and wait on cores that others hold, which
    // costs more than it shares.
    unsigned free() const;
};
machine_cores current_machine();

struct run_threads {
    unsigned workers = 1;  // the library's threads outside the solvers
    unsigned blas = 1;     // OpenBLAS's
};

// Threads for a run of `n_ind` individuals: one below the size where the
// threads' starts and their spinning waits cost more than they share, then
// one for every 500 individuals; the library's workers never more than the
// cores free, OpenBLAS's never more than the cores (its count changes the
// eigenvalues' last digits, so it must not follow the load).
run_threads threads_for_run(std::int64_t n_ind, const machine_cores &machine);

// Threads for `vardelmotrix mmp`: the product of n_ind individuals over
// n_snp SNPs, or (n_snp 0) the writing of n_ind rows alone.
unsigned threads_for_genotype_product(std::size_t n_ind, std::size_t n_snp, const machine_cores &machine);

// OpenBLAS's thread count, when OpenBLAS is linked and OPENBLAS_NUM_THREADS
// does not set it, its threads of the load stopped; returns whether it was
// set.
bool set_blas_thread_count(unsigned threads);

}  // namespace vdx::cli
