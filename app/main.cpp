// vardelmotrix: the command-line front end of the library. It uses only the
// library's public header.
#include "match_command.h"
#include "mmp_command.h"
#include "run_command.h"
#include "simulate_command.h"

#include <CLI/CLI.hpp>

int main(int argc, char **argv) {
    CLI::App app{"vardelmotrix: ancestry clusters, outliers and case-control matching from an MMp matrix"};
    app.require_subcommand(1);
    vdx::cli::add_run_command(app);
    vdx::cli::add_rscripts_command(app);
    vdx::cli::add_simulate_command(app);
    vdx::cli::add_mmp_command(app);
    vdx::cli::add_match_command(app);
    CLI11_PARSE(app, argc, argv);
    return 0;
}
