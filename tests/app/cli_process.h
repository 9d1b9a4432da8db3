// Runs the built `vardelmotrix` command in a directory and captures its
// standard output, standard error and exit status, for whole-output tests.
#pragma once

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

}  // namespace vdx::test
