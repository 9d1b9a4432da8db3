// Cohort counts of the individual table, as the MMp reading and the
// exclusion step log them.
#pragma once

#include "base/failure.h"

namespace vdx::input {

// Which individuals a count takes: all of the MMp file, or only those still
// in the analysis after the exclusion list.
enum class cohort { all, in_analysis };

// "number of    males     :: " ... "number of controls     :: ", each I6.
void log_sex_and_status_counts(routine_name routine, cohort who);
// "number in group :: " g " :: " count, for g = 1 to the largest group of all
// individuals (excluded ones included).
void log_group_counts(routine_name routine, cohort who);
// The header "group ::" line and the four sex-by-status rows, one column per
// group. More than 77 groups do not fit the log line buffer: composing the
// header then ends the run.
void log_group_table(routine_name routine, cohort who);

}  // namespace vdx::input
