// Runs the built `vardelmotrix` command in a directory and captures its
// standard output, standard error and exit status, for whole-output tests.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

namespace vdx::test {

struct cli_result {
    int status = -1;  // exit status; -1 when the process did not exit normally
    std::string out;
    std::string err;
};

using environment = std::vector<std::pair<std::string, std::string>>;

// Runs VDX_CLI_PATH with `args` in `dir`, standard input read from `input`
// (empty by default). The variables of `env` are set for it;
// XDG_CACHE_HOME is cli_cache_dir() unless `env` sets it.
cli_result run_cli(const std::vector<std::string> &args, const std::string &dir, const environment &env = {},
                   const std::string &input = "/dev/null");

// The same on a pseudo-terminal of 200 columns with TERM=xterm, as in a
// terminal window: standard output and error both go to it, so `out` holds
// everything the terminal received and `err` stays empty. Ended after two
// minutes.
cli_result run_cli_on_terminal(const std::vector<std::string> &args, const std::string &dir,
                               const environment &env = {});

// The solver-time cache of the runs, one per test program: it holds fixed,
// slow solver times for this machine (eigenvalues 0.5 s for 50 individuals
// and 4 s for 100, cubic; eigenvectors half of that), so that the runs of
// small cohorts print the same estimates everywhere and measure nothing.
std::string cli_cache_dir();

// The cohort of the end-to-end runs, made in `dir` by the simulator: 90
// individuals of three well separated populations (Fst 0.1, seed 11), two of
// them in the exclusion file, extension clu01, results in `dir`/out/ (made
// here), minimum cluster size 10, the given output level. Its files are
// cohort_*.
cli_result simulate_small_cohort(const std::string &dir, int output_level = 1);

// What a terminal shows in the end of the bytes it received: a carriage
// return goes back to the start of the line, ESC [ K clears the rest of it.
std::vector<std::string> terminal_screen(const std::string &bytes);

// One row of the truth table `vardelmotrix simulate` writes.
struct truth_row {
    std::string kind;
    int population = 0, group = 0, sex = 0, dx = 0;
    bool excluded = false;
};
// The truth table of a simulated cohort: identifier -> row.
std::map<std::string, truth_row> read_truth_table(const std::string &path);

}  // namespace vdx::test
