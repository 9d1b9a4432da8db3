// `vardelmotrix report PARAMS`: one self-contained HTML page of the run a
// parameter file names, drawn by the Python package (vardelmotrix.report)
// with matplotlib.
#pragma once

namespace CLI {
class App;
}

namespace vdx::cli {

void add_report_command(CLI::App &app);

}  // namespace vdx::cli
