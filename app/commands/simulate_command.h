// `vardelmotrix simulate`: a synthetic cohort ready for `vardelmotrix run`.
#pragma once

#include "simulate/cohort_model.h"

#include <cstdint>
#include <string>

namespace CLI {
class App;
}

namespace vdx::cli {

// What goes into the files besides the cohort itself.
struct simulate_files {
    std::string out_dir = ".";       // where the four files are written
    std::string name = "cohort";     // their common stem
    std::string ext = "sim01";       // the run's file-name extension (at most 5 characters)
    std::string results_dir;         // the run's output directory; empty: out_dir
    std::int32_t min_cluster = 20;
    std::int32_t output_level = 1;
    std::int32_t max_dims = -1;
    std::int32_t snp_use = -1;
    std::int32_t exclude = 0;        // individuals listed in the exclusion file
    int precision = 0;               // significant digits of MMp values; 0: shortest round-trip
};

// The paths written into the parameter file; they are read relative to the
// directory a run starts in, and the library keeps only so many characters.
struct simulate_paths {
    std::string mmp, exclusion, params, truth, data_dir;
};
// Throws std::invalid_argument when a path does not fit the parameter file.
simulate_paths plan_paths(const simulate_files &f);

// Writes the MMp, parameter, exclusion and truth files; throws
// std::runtime_error naming the file when one cannot be written.
void write_cohort_files(const simulated_cohort &cohort, const cohort_settings &settings,
                        const simulate_files &files, const simulate_paths &paths);

void add_simulate_command(CLI::App &app);

}  // namespace vdx::cli
