#include "mmp_command.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>

namespace vdx::cli {
void add_mmp_command(CLI::App &app) {
    CLI::App *mmp = app.add_subcommand("mmp", "write an MMp file from genotypes or a relationship matrix");
    mmp->allow_extras();
    mmp->callback([] {
        std::fprintf(stderr, "vardelmotrix mmp: not built yet in this version\n");
        std::exit(2);
    });
}
}  // namespace vdx::cli
