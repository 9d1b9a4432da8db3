// The names a run writes under one output directory and extension, and the
// rules by which the command writes and guards them: its own files go to a
// fresh temporary name (never a link) and are renamed; a result name that is
// a link is refused before the library starts; an output path of a
// subcommand that is one of its inputs or a result file of the run is
// refused.
#pragma once

#include "inputs/parameter_peek.h"

#include <string>
#include <string_view>
#include <vector>

namespace vdx::cli {

class run_lock;

// The library's result files of a run of the choice, in the manifest's order.
std::vector<std::string> library_result_names(const parameter_texts &p, bool clusters);

// Every standard table the command may write beside the library's files
// (of either choice).
std::vector<std::string> table_names(const parameter_texts &p);

// The command's record of a run's events, beside its results.
std::string events_file_name(const parameter_texts &p);

// Everything a run of the choice leaves in the directory: the library's
// files, the tables, the events file, the manifest and the lock.
std::vector<std::string> run_file_names(const parameter_texts &p, bool clusters);

// Where rscripts keeps the run log of the analysis while the library opens
// a log of its own.
std::string kept_log_name(const parameter_texts &p);

// Removes what an earlier run left that this run does not replace file by
// file: its manifest (the files are no longer one complete run), its tables
// (this run writes its own or none), its events file (this run's is made
// anew) and a run log kept aside by rscripts.
// False with `problem` when one exists and cannot be removed.
bool clear_earlier_run(const parameter_texts &p, std::string &problem);

// The first of `names` that is a symbolic link: status input_problem with
// a message naming it, else completed.
int refuse_linked_names(const std::vector<std::string> &names, std::string_view command);

// Takes `lock` for the texts' directory and extension: completed, or busy
// with a message naming the holder.
int take_run_lock(run_lock &lock, const parameter_texts &p, const std::string &description,
                  std::string_view command);

// Writes `bytes` to a fresh file beside `path` (created anew, never through
// a link), flushed to the disk when `durable`, and renames it to `path`.
// False with `problem` when it cannot.
bool replace_file(const std::string &path, std::string_view bytes, std::string &problem, bool durable = false);

// A fresh temporary file beside `path` for writing, created anew (never
// through a link) with a name of this process; -1 with `problem` when it
// cannot be made. `temporary` gets its name.
int create_temporary_beside(const std::string &path, std::string &temporary, std::string &problem);

// One file a subcommand reads, or a result of the run, that its output must
// not replace; `what` says which for the message.
struct guarded_file {
    std::string what;
    std::string path;
};

// The one check of every subcommand's output paths: an output that names
// one of `guarded` (the same resolved path, or the same file by device and
// inode through another name or a link) is refused with `status` (the
// usage status of a refused value by default) and a message naming both
// and ending in `advice`; completed otherwise. Names that are empty are
// skipped.
int refuse_output_over(std::string_view command, std::string_view option, const std::string &out,
                       const std::vector<guarded_file> &guarded, int status = 64,
                       std::string_view advice = "choose another output file");

// For `run`, `rscripts` and the distributed run: a result name of the run
// (`names`) that is the parameter file, the MMp file or the exclusion file
// of the run is refused with status input_problem before the library would
// replace it.
int refuse_results_over_inputs(const parameter_texts &p, const std::string &params,
                               const std::vector<std::string> &names, std::string_view command);

// The result files of the run of `p` (either choice), the manifest and the
// tables, as guarded files.
std::vector<guarded_file> run_results_guarded(const parameter_texts &p);

}  // namespace vdx::cli
