// `vardelmotrix check`: every problem of a run's inputs, before the run.
#pragma once

namespace CLI {
class App;
}

namespace vdx::cli {

void add_check_command(CLI::App &app);

}  // namespace vdx::cli
