/*
 * Adds the `--threads` and `--fast` options to a subcommand and hands them to the library through
 * environment variables, together with an observer that reports on standard error how partial
 * spectra were answered. The options are bound while the command line is set up and applied after
 * parsing; applying has to come before the library reads the variables, as a later change would
 * miss that reading.
 */
#include "run_speed.h"

#include "spectral/spectrum_observer.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

namespace vdx {
// Null until apply_speed_options points it at `notes`.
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
        // nev includes the trivial eigenpair: 6 is shown as 5, which is also the number of gaps
        // between 6 eigenvalues, as the no_decision message uses it.
        const int shown = r.nev - 1;
        switch (r.dense) {
        case dense_reason::none:
            // A spectrum certified without the tighter solve is the ordinary case and prints
            // nothing.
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

// Static, since the global pointer to it outlives the call of apply_speed_options.
partial_spectrum_notes notes;

}  // namespace

// CLI11 keeps references into *options and this function stores no copy of the pointer, so the
// caller must keep the options alive until parsing is done.
void add_speed_options(CLI::App &run, const std::shared_ptr<speed_options> &options) {
    run.add_option("--threads", options->threads,
                   "worker threads of the library outside the eigen-solvers (default: VDX_NUM_THREADS, "
                   "else every core); the files are the same for every count")
        ->check(CLI::Range(1, 4096));
    run.add_flag("--fast", options->fast,
                 "blocked eigen-solvers, one reduction shared by a subset's eigenvalues and eigenvectors, and "
                 "from 3000 individuals (VDX_PARTIAL_FROM) only the smallest eigenpairs, every count certified "
                 "(else the dense solver): faster; at most 100 significant dimensions; the eigen_gap file lists "
                 "the gaps computed, zeros after them; eigenvalues and loadings differ in their last digits "
                 "from the default run");
}

void apply_speed_options(const speed_options &options) {
    const char *set = std::getenv("VDX_NUM_THREADS");
    // A count from the option replaces VDX_NUM_THREADS even when it is already set.
    if (options.threads > 0) {
        setenv("VDX_NUM_THREADS", std::to_string(options.threads).c_str(), 1);
    } else if (set == nullptr || *set == '\0') {
        // An empty VDX_NUM_THREADS counts as unset here. hardware_concurrency may return 0 when
        // the number of cores is unknown; 1 is used then.
        const unsigned cores = std::thread::hardware_concurrency();
        setenv("VDX_NUM_THREADS", std::to_string(cores > 0 ? cores : 1).c_str(), 1);
    }
    // Without the flag VDX_SOLVER is left as it is, so a value from the caller's environment still
    // holds.
    if (options.fast) setenv("VDX_SOLVER", "fast", 1);
    // Whichever way the fast mode was asked for.
    partial_spectrum_observer = &notes;
}

}  // namespace vdx::cli
