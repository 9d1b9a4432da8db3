// `vardelmotrix match`: matched sets from a run's case-control distance
// matrix by optimal full matching, written as the generated R script writes
// them (fullmatch_EXT.txt: identifier and set label per line).
#pragma once

#include <string>

namespace CLI {
class App;
}

namespace vdx::cli {

void add_match_command(CLI::App &app);

// The matching of a finished run with the default limits, as `match PARAMS`
// does; the exit status of `match`. Its facts go to `events_fd` as
// `match --events` writes them (nothing when < 0).
int match_after_run(const std::string &params, bool quiet, int events_fd = -1);

}  // namespace vdx::cli
