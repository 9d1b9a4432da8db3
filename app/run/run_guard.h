// What `vardelmotrix run` and `rscripts` do around the library call so that
// a run never gives a wrong result silently: the input checks of
// `vardelmotrix check`, one run at a time per output directory and
// extension, a warning before files of the other choice are replaced, and
// the checks of the finished run's own files.
#pragma once

#include "inputs/parameter_peek.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vdx::cli {

// Holds the lock of one output directory and extension until the process
// ends (also when the library ends it): an advisory lock on the file
// DIR.VDX_run_EXT.lock, which names the holder.
class run_lock {
public:
    // False when another process holds it; `holder` then says who.
    bool acquire(const parameter_texts &p, const std::string &description, std::string &holder);
    static std::string path_of(const parameter_texts &p);

private:
    int fd_ = -1;
};

// The checks before the library is called, those of `vardelmotrix check`
// with every record read: the findings are printed; the result is an exit
// status (0: go on). Errors on which the library itself ends the run before
// any result file are left to it. With `given` (`run --grm`) its records
// stand for the MMp file's, and `check_arguments` follow PARAMS in the
// advice to run `vardelmotrix check`.
struct given_cohort;
int check_before_run(const std::string &params, char choice, bool strict, std::string_view command,
                     const given_cohort *given = nullptr, const std::string &check_arguments = {});

// Warns when the run replaces eigen-decomposition files that belong with
// result files of the other choice under the same extension.
void warn_other_choice_files(const parameter_texts &p, bool clusters);

// The checks of a finished run's files; messages on standard error. The
// result is an exit status: 0, or input_problem when the result is not to be
// used (identifiers that collapsed into one, matching without cases or
// controls). `l_id` is the identifier length as the files use it; the
// counts are the library's events': the analysis's cases and controls, and
// the exclusion list's entries that matched nobody.
int check_after_run(const parameter_texts &p, std::int32_t l_id, bool clusters, std::int64_t cases,
                    std::int64_t controls, std::int64_t unmatched_exclusions);

}  // namespace vdx::cli
