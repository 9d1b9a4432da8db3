// Runs the built `vardelmotrix` command in a directory and captures its
// standard output, standard error and exit status, for whole-output tests.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace vdx::test {

struct cli_result {
    int status = -1;  // exit status; -1 when the process did not exit normally
    std::string out;
    std::string err;
};

// Runs VDX_CLI_PATH with `args` in `dir`, standard input empty.
cli_result run_cli(const std::vector<std::string> &args, const std::string &dir);

// One row of the truth table `vardelmotrix simulate` writes.
struct truth_row {
    std::string kind;
    int population = 0, group = 0, sex = 0, dx = 0;
    bool excluded = false;
};
// The truth table of a simulated cohort: identifier -> row.
std::map<std::string, truth_row> read_truth_table(const std::string &path);

}  // namespace vdx::test
