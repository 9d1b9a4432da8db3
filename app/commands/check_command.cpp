/*
 * Judges a run's inputs without starting the run: the options become one report, which is printed,
 * counted and turned into an exit status. check_inputs supplies most of the findings, and problems
 * met here, a relationship matrix that fails to load or a parameter path the library cannot take,
 * are put in front of them. Nothing stops at the first problem except a malformed CHOICE, so one
 * call names as much as it can.
 */
#include "commands/check_command.h"

#include "common/exit_status.h"
#include "inputs/input_check.h"
#include "inputs/parameter_peek.h"
#include "commands/run_command.h"
#include "run/grm_run.h"
#include "run/run_manifest.h"
#include "commands/subcommand_action.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>
#include <memory>
#include <string>

namespace vdx::cli {
namespace {

struct check_options {
    std::string params;
    std::string choice;
    bool strict = false;
    grm_run_options grm;
};

int run_check(const check_options &o) {
    // An empty CHOICE passes, since the argument is optional; "CM" ends here before any file is
    // read.
    if (o.choice.size() > 1) {
        std::fprintf(stderr, "vardelmotrix check: CHOICE is one character (C for clusters, M for matching), not \"%s\"\n",
                     o.choice.c_str());
        return exit_status::failed;
    }
    // 0 tells check_inputs that no choice was given.
    const char choice = o.choice.empty() ? 0 : o.choice[0];
    // With --grm the relationship matrix stands for the MMp file, read and
    // checked as `run --grm` reads it.
    std::unique_ptr<grm_run_input> grm;
    // The text of a failed load is kept instead of returning at once, so that the other inputs are
    // still checked and reported with it.
    std::string grm_problem;
    if (o.grm.given()) {
        try {
            grm = std::make_unique<grm_run_input>(o.grm);
        } catch (const std::exception &e) {
            grm_problem = e.what();
        }
    }
    // check_inputs gets one of three pointers: null without --grm, the loaded cohort, or this
    // unusable one when the load failed. Null in the last case would look like a run without
    // --grm.
    given_cohort refused;
    refused.usable = false;
    check_report report = check_inputs(o.params, choice, check_depth::full,
                                       grm ? &grm->cohort() : o.grm.given() ? &refused : nullptr);
    if (!grm_problem.empty())
        report.findings.insert(report.findings.begin(), {severity::error, o.grm.prefix, grm_problem, false});
    // A run hands the library the path itself, in 100 characters, and
    // refuses one it cannot pass.
    if (std::string problem; padded_parameter_path(o.params, problem).empty())
        report.findings.insert(report.findings.begin(),
                               {severity::error, o.params, problem + ": the run refuses it", false});
    // Printed only after both insertions above, so that the findings made here are shown and
    // ordered with the rest.
    print_findings(report, "check", o.strict);
    const auto texts = peek_parameter_texts(o.params);
    // Kept apart from report.findings, so it has to be added to the counts by hand below.
    const bool unvouched = texts && warn_unvouched_results(*texts);
    const cohort_summary &c = report.cohort;
    // Without an MMp file read there are no counts worth printing.
    if (c.mmp_read)
        std::printf("%lld individuals, %lld SNPs; %lld in the analysis: %lld cases, %lld controls; longest identifier "
                    "%zu characters\n",
                    static_cast<long long>(c.n_ind), static_cast<long long>(c.n_snp),
                    static_cast<long long>(c.in_analysis), static_cast<long long>(c.cases),
                    static_cast<long long>(c.controls), c.longest_identifier);
    std::size_t errors = 0;
    // One error and two warnings count as 1 and 2, or as 3 and 0 under --strict. Each finding adds
    // at most one, so the subtraction below cannot wrap.
    for (const finding &f : report.findings) errors += o.strict || f.level == severity::error;
    std::size_t warnings = report.findings.size() - errors;
    // Results beside the inputs that no manifest vouches for are a warning
    // too, and under --strict an error.
    if (unvouched) ++(o.strict ? errors : warnings);
    if (errors == 0 && warnings == 0)
        std::printf("no problems found\n");
    else
        std::printf("%zu error(s), %zu warning(s)\n", errors, warnings);
    // Warnings alone still exit as completed; only --strict, by counting them as errors, makes
    // them change the status.
    return errors > 0 ? exit_status::input_problem : exit_status::completed;
}

}  // namespace

void add_check_command(CLI::App &app) {
    // CLI11 keeps references to these fields and fills them while parsing, after this function has
    // returned, so the options live on the heap.
    auto o = std::make_shared<check_options>();
    CLI::App *check = app.add_subcommand("check", "check the parameter file, the MMp file and the exclusion file of a run");
    check->add_option("PARAMS", o->params, "parameter file")->required();
    check->add_option("CHOICE", o->choice, "the run's choice: C (clusters) or M (matching); without it both are judged");
    check->add_flag("--strict", o->strict, "count warnings as errors");
    add_grm_options(*check, o->grm);
    check->footer(
        "Reads each file once (the MMp file in one streaming pass) and names every problem with its file,\n"
        "line or record and what to do. Paths in the parameter file are relative to the directory the\n"
        "run starts in: run check from there.\n"
        "Errors make the result wrong or the run fail (identifiers that are not unique in their first l_id\n"
        "characters, no cases or no controls for matching, unreadable paths, values that are not finite\n"
        "numbers, records beyond the header's count or lines of more than n + 4 values, a maximum number\n"
        "of dimensions below 2); `vardelmotrix run` refuses every one of them. The rest are warnings.\n"
        "Results in the output directory that no valid manifest vouches for are a warning (an error under\n"
        "--strict).\n"
        "--grm PREFIX and its options: the relationship matrix of `run --grm` instead of the MMp file:\n"
        "its identifiers, the size of PREFIX.grm.bin and every value, the phenotype and sex files.\n"
        "Exit status: 0 no errors (warnings are printed), 3 errors found, 2 a bad argument, 64 a usage error.\n");
    // The lambda's copy of the pointer keeps the options alive until the action runs.
    set_action(*check, [o] { return run_check(*o); });
}

}  // namespace vdx::cli
