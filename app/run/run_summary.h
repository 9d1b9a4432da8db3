// The summary a run prints on standard output when it completed: the
// cohort, the dimensions, the clusters or the matching, and the files
// written. The clusters and the files are the ones the library's events
// told (the journal), not what the disk or the cluster file holds.
#pragma once

#include "run/run_journal.h"
#include "vardelmotrix_events.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::cli {

// `input` names what the individuals were read from ("MMp file").
void print_summary(bool clusters, const std::vector<std::string> &tables, const run_journal &journal,
                   const cohort_event &e, std::string_view input);

}  // namespace vdx::cli
