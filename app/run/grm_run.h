// `run --grm PREFIX`: the run's individuals and matrix from a binary
// relationship matrix instead of the MMp file, handed to the library as its
// matrix source (vardelmotrix_source.h). The parameter file gives
// everything else; its MMp name is not used.
#pragma once

#include "genotypes/grm_cohort.h"
#include "inputs/input_check.h"
#include "vardelmotrix_command.h"

#include <CLI/CLI.hpp>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace vdx::cli {

using grm_run_options = vdx::command::grm_options;

// The options --grm, --pheno, --fam, --groups, --id, --1 and --snps of `run`.
void add_grm_options(CLI::App &run, grm_run_options &o);

// The relationship matrix of one run, read and checked before the library
// is called: the identifiers (unique, as `mmp --grm` makes them), the
// sexes, statuses and groups from the files given, the SNP count, the
// size of the triangle file and every one of its values finite. A problem
// is thrown (mmp_error, grm::grm_error) with a message naming the file.
class grm_run_input {
public:
    explicit grm_run_input(const grm_run_options &o);

    // The records for the checks before the run.
    const given_cohort &cohort() const { return cohort_; }
    // Set as the library's matrix source for the run it scopes.
    class source_scope {
    public:
        explicit source_scope(grm_run_input *input);
        ~source_scope();
        source_scope(const source_scope &) = delete;
        source_scope &operator=(const source_scope &) = delete;
    };

    // The inputs as the manifest lists them: key and path.
    std::vector<std::pair<std::string, std::string>> manifest_inputs() const;
    // The options as `vardelmotrix check` would take them after PARAMS.
    std::string check_arguments() const;
    // The files read, which no result name of the run may replace.
    std::vector<std::string> input_files() const;

private:
    grm_run_options options_;
    std::vector<mmp_individual> individuals_;
    std::int64_t snps_ = 0;
    given_cohort cohort_;
    std::unique_ptr<grm_matrix_source> source_;
};

}  // namespace vdx::cli
