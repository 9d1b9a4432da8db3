// `vardelmotrix mmp`: genotype files and relationship matrices to MMp files.
#pragma once

namespace CLI {
class App;
}

namespace vdx::cli {
// Registers the `mmp` subcommand and its handler on `app`.
void add_mmp_command(CLI::App &app);
}  // namespace vdx::cli
