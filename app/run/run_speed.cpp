#include "run/run_speed.h"

#include <CLI/CLI.hpp>

#include <cstdlib>
#include <string>
#include <thread>

namespace vdx::cli {

void add_speed_options(CLI::App &run, const std::shared_ptr<speed_options> &options) {
    run.add_option("--threads", options->threads,
                   "worker threads of the library outside the eigen-solvers (default: VDX_NUM_THREADS, "
                   "else every core); the files are the same for every count")
        ->check(CLI::Range(1, 4096));
    run.add_flag("--fast", options->fast,
                 "blocked eigen-solvers, one reduction shared by a subset's eigenvalues and eigenvectors: "
                 "faster; eigenvalues and loadings differ in their last digits from the default run");
}

void apply_speed_options(const speed_options &options) {
    const char *set = std::getenv("VDX_NUM_THREADS");
    if (options.threads > 0) {
        setenv("VDX_NUM_THREADS", std::to_string(options.threads).c_str(), 1);
    } else if (set == nullptr || *set == '\0') {
        const unsigned cores = std::thread::hardware_concurrency();
        setenv("VDX_NUM_THREADS", std::to_string(cores > 0 ? cores : 1).c_str(), 1);
    }
    if (options.fast) setenv("VDX_SOLVER", "fast", 1);
}

}  // namespace vdx::cli
