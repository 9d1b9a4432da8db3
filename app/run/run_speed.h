// The speed options of `vardelmotrix run`: the library's worker threads and
// its solver mode, passed to it through its environment variables before
// the run starts.
#pragma once

#include <cstdint>
#include <memory>

namespace CLI {
class App;
}

namespace vdx::cli {

struct speed_options {
    std::int32_t threads = 0;  // 0: VDX_NUM_THREADS as set, else every core
    bool fast = false;
};

// Registers --threads and --fast on `run`.
void add_speed_options(CLI::App &run, const std::shared_ptr<speed_options> &options);

// Sets VDX_NUM_THREADS (--threads, else as already set, else the number of
// cores) and, with --fast, VDX_SOLVER=fast for the library.
void apply_speed_options(const speed_options &options);

}  // namespace vdx::cli
