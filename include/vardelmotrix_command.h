// vardelmotrix_command.h: the command's `run` and its reading of a binary
// relationship matrix's individuals, for a C++ program that runs the
// analysis in its own process with the matrix elsewhere (the distributed
// program, which installs a matrix back end, vardelmotrix_backend.h, and
// then runs the analysis as the command does).
//
// Contract:
//  - Declared here, defined in the command's library (vdx_app_core), not in
//    the shared library: a program links that library to call them.
//  - run() is `vardelmotrix run` after its command line is read: the checks
//    of the inputs, the run lock of the output directory and extension, the
//    library's entry routine, the standard tables, the checks after the run,
//    the completion manifest and, with `match`, the matched sets; progress
//    on standard error unless `quiet`. Its messages and exit statuses are
//    the command's. It returns the exit status; a failure inside the
//    library ends the process with the library's status, as in the command.
#ifndef VARDELMOTRIX_COMMAND_H
#define VARDELMOTRIX_COMMAND_H

#include <cstdint>
#include <string>
#include <vector>

namespace vdx::command {

// `--grm PREFIX` and the options that go with it: the individuals and the
// matrix from a binary relationship matrix (PREFIX.grm.bin, .grm.id,
// .grm.N.bin) instead of the parameter file's MMp file.
struct grm_options {
    std::string prefix;  // empty: the MMp file of the parameter file
    std::string pheno, fam, groups;
    std::string id = "auto";
    bool zero_one = false;   // --1: phenotypes coded 0 control, 1 case
    std::int64_t snps = -1;  // -1: the mean of PREFIX.grm.N.bin

    bool given() const { return !prefix.empty(); }
};

struct run_options {
    std::string params;        // the parameter file
    std::string choice = "C";  // C or c: clusters and outliers; any other character: matching
    bool quiet = false;        // -q: no progress and no summary
    bool verbose = false;      // -v: every log line on standard error
    bool strict = false;       // --strict: any warning of the checks refuses the run
    bool tables = true;        // else --no-tables
    bool match = false;        // --match: the matched sets after a matching run
    int events_fd = -1;        // --events FD: the run's events as JSON lines
    // The checks of the inputs before the run (the parameter file's MMp and
    // exclusion files, every record read); off for a matrix the back end
    // reads from elsewhere, whose faults the library reports itself.
    bool check_inputs = true;
    grm_options grm;  // the matrix from a relationship matrix's files (the command reads them)
};

int run(const run_options &options);

// One individual of PREFIX.grm.id as `vardelmotrix mmp --grm` takes it.
struct grm_individual {
    std::string id;
    std::int32_t sex = 0;
    std::int32_t dx = 0;
    std::int32_t group = 1;
};

// The individuals of PREFIX.grm.id (FID IID a line), with sex and status
// from `fam_file` and groups from `group_file` when they are not empty, and
// identifiers as `vardelmotrix mmp --grm` builds them (the IIDs alone with
// `iid_only`). A problem with an input is thrown as std::runtime_error
// whose message names the file.
std::vector<grm_individual> read_grm_individuals(const std::string &prefix, const std::string &fam_file,
                                                 const std::string &group_file, bool iid_only);

}  // namespace vdx::command

#endif
