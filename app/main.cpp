// vardelmotrix: the command-line front end of the library. It uses the
// library's public header, and the hooks it defines for the library
// (src/text/output_observer.h, src/engine/solver_observer.h).
#include "run/blas_threads.h"
#include "commands/check_command.h"
#include "commands/exclude_command.h"
#include "common/exit_status.h"
#include "commands/match_command.h"
#include "commands/mmp_command.h"
#include "commands/report_command.h"
#include "commands/run_command.h"
#include "commands/simulate_command.h"

#include <CLI/CLI.hpp>

#include <string>

int main(int argc, char **argv) {
    // Off the cores for the command's first steps (the MMp read on every
    // core), where they would take half the processors.
    vdx::cli::stop_blas_threads();
    CLI::App app{"vardelmotrix: ancestry clusters, outliers and case-control matching from an MMp matrix"};
    app.require_subcommand(1);
    vdx::cli::add_run_command(app);
    vdx::cli::add_rscripts_command(app);
    vdx::cli::add_simulate_command(app);
    vdx::cli::add_mmp_command(app);
    vdx::cli::add_match_command(app);
    vdx::cli::add_check_command(app);
    vdx::cli::add_exclude_command(app);
    vdx::cli::add_report_command(app);
    app.set_version_flag("--version", std::string("vardelmotrix ") + VDX_VERSION);
    app.footer("Exit status: 0 done; 1 out of memory; 2 the run or the command failed or refused a value; 3 the\n"
               "inputs make the result wrong; 4 another run holds the output directory and extension; 5 no\n"
               "matched sets meet the limits; 64 usage, or a match limit or an output path refused before\n"
               "anything ran.\n");
    try {
        app.parse(argc, argv);
    } catch (const CLI::RuntimeError &e) {
        return e.get_exit_code();  // a subcommand's own status
    } catch (const CLI::ParseError &e) {
        // Help and version exit 0; every parse error of its own code becomes
        // the one usage status.
        const int rc = app.exit(e);
        return rc == 0 ? 0 : vdx::cli::exit_status::usage;
    }
    return 0;
}
