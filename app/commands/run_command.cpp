#include "commands/run_command.h"
#include "vardelmotrix_command.h"

#include "run/blas_threads.h"
#include "common/exit_status.h"
#include "common/library_fields.h"
#include "inputs/input_check.h"
#include "common/installed_files.h"
#include "commands/match_command.h"
#include "inputs/parameter_peek.h"
#include "inputs/parameter_source.h"
#include "match/result_fields.h"
#include "run/run_files.h"
#include "run/run_guard.h"
#include "run/run_journal.h"
#include "run/match_events.h"
#include "run/run_manifest.h"
#include "run/run_progress.h"
#include "run/run_speed.h"
#include "run/run_summary.h"
#include "run/grm_run.h"
#include "formats/grm_binary.h"
#include "run/standard_tables.h"
#include "commands/subcommand_action.h"
#include "vardelmotrix.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <fcntl.h>
#include <sys/stat.h>

namespace vdx::cli {
namespace {

constexpr std::size_t param_path_length = 100;

bool file_exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

std::string shown(const std::string &name) {
    return name.find(' ') == std::string::npos ? name : "\"" + name + "\"";
}

// The identifier length as the result files use it (a negative l_id keeps
// no character).
std::int32_t file_l_id() { return std::clamp<std::int32_t>(__input_module_MOD_l_id, 0, static_cast<std::int32_t>(identifier_chars)); }

// The run lock of the parameter file's output directory and extension.
run_lock the_lock;

int take_lock(const std::string &params, const std::string &description, std::string_view command) {
    const auto texts = peek_parameter_texts(params);
    if (!texts) return exit_status::completed;  // the library reports the parameter file
    return take_run_lock(the_lock, *texts, description, command);
}

// The checks before the library is called, the lock, and the warning about
// the other choice's files.
int guard_run(const std::string &params, char c, bool clusters, bool strict, bool check_inputs,
              const grm_run_input *grm) {
    if (check_inputs) {
        if (const int rc = check_before_run(params, c, strict, "run", grm ? &grm->cohort() : nullptr,
                                            grm ? grm->check_arguments() : std::string());
            rc != exit_status::completed)
            return rc;
    }
    if (const auto texts = peek_parameter_texts(params)) {
        const std::vector<std::string> names = run_file_names(*texts, clusters);
        if (const int rc = refuse_linked_names(names, "run"); rc != exit_status::completed) return rc;
        if (const int rc = refuse_results_over_inputs(*texts, params, names, "run"); rc != exit_status::completed)
            return rc;
        if (grm) {
            std::vector<guarded_file> inputs;
            for (const std::string &f : grm->input_files()) inputs.push_back({"an input of the run", f});
            for (const std::string &name : names)
                if (const int rc = refuse_output_over("run", "not started: the result name", name, inputs,
                                                      exit_status::input_problem,
                                                      "the run would replace it; choose another extension or "
                                                      "output directory");
                    rc != exit_status::completed)
                    return rc;
        }
    }
    if (const int rc = take_lock(params, "vardelmotrix run " + params + " " + c, "run"); rc != exit_status::completed)
        return rc;
    if (const auto texts = peek_parameter_texts(params)) warn_other_choice_files(*texts, clusters);
    return exit_status::completed;
}

int run_analysis(const std::string &params, const std::string &choice, bool quiet, bool verbose, bool strict,
                 bool tables, bool check_inputs, run_journal &journal, const grm_run_options &grm_options) {
    std::string problem;
    if (padded_parameter_path(params, problem).empty()) {
        std::fprintf(stderr, "vardelmotrix run: %s\n", problem.c_str());
        return 2;
    }
    const auto source = read_parameter_source(params, problem);
    if (!source) {
        std::fprintf(stderr, "vardelmotrix run: %s\n", problem.c_str());
        return 1;
    }
    const std::string padded = padded_parameter_path(source->library_path, problem);
    const auto texts = parse_parameter_texts(source->bytes);
    if (choice.size() != 1) {
        std::fprintf(stderr, "vardelmotrix run: CHOICE is one character (C for clusters, M for matching), not \"%s\"\n",
                     choice.c_str());
        return 2;
    }
    const char c = choice[0];
    const bool clusters = c == 'C' || c == 'c';
    if (!quiet)
        std::fprintf(stderr, "vardelmotrix run: %s, choice %c (%s)\n", params.c_str(), c,
                     clusters ? "ancestry clusters and outliers" : "case-control matching");
    // The relationship matrix is read and checked before everything else
    // that the run refuses inputs for.
    std::unique_ptr<grm_run_input> grm;
    if (grm_options.given()) {
        try {
            grm = std::make_unique<grm_run_input>(grm_options);
        } catch (const std::bad_alloc &) {
            std::fprintf(stderr, "vardelmotrix run: out of memory reading %s\n", grm_options.prefix.c_str());
            return 1;
        } catch (const std::exception &e) {
            std::fprintf(stderr, "vardelmotrix run: error: %s\n", e.what());
            std::fprintf(stderr, "vardelmotrix run: not started: the relationship matrix %s cannot be used\n",
                         grm_options.prefix.c_str());
            return exit_status::input_problem;
        }
    }
    // The checks read the bytes the command read: the file itself, or the
    // copy of what a pipe gave.
    if (const int rc = guard_run(source->library_path, c, clusters, strict, check_inputs, grm.get());
        rc != exit_status::completed)
        return rc;
    // Under the lock: a run refused for a busy directory leaves the running
    // one's manifest alone.
    if (texts && !clear_earlier_run(*texts, problem)) {
        std::fprintf(stderr, "vardelmotrix run: %s\n", problem.c_str());
        return exit_status::failed;
    }
    // A directory the library cannot write to is the library's to report.
    if (texts) journal.keep_in_file(events_file_name(*texts));
    journal.began(c, clusters, params);
    std::unique_ptr<run_progress> progress;
    if (!quiet && texts) progress = std::make_unique<run_progress>(output_name(*texts, "VDX_log_", ".txt"), verbose);

    // With worker threads the result files are hashed beside the library's
    // and the command's other work: the distance matrix from its close on,
    // the others beside the tables and checks.
    const char *threads = std::getenv("VDX_NUM_THREADS");
    const bool beside = threads != nullptr && std::atoi(threads) > 1;
    std::unique_ptr<streamed_file_digest> streamed;
    if (beside && !clusters && texts) {
        streamed = std::make_unique<streamed_file_digest>(output_name(*texts, "distance_", ".matrix"),
                                                          output_name(*texts, "eigen_gap_", ".txt"));
    }
    // The progress takes the library's events from the journal, and for
    // --verbose the run log's bytes as they are written.
    if (progress) journal.hand_on_to(progress.get());
    output_file_observer = progress ? progress->file_observer(streamed.get()) : streamed.get();
    // With worker threads, the steps between the solver calls have every
    // core: OpenBLAS's threads, which would spin beside them, are stopped
    // as each call returns.
    std::optional<blas_threads_stopped_after_solvers> blas_stopped;
    if (beside) blas_stopped.emplace();

    {
        const grm_run_input::source_scope matrix_from(grm.get());
        genetic_distance_matching_(padded.data(), &c);
    }
    output_file_observer = nullptr;
    journal.hand_on_to(nullptr);
    blas_stopped.reset();

    // The manifest lists the files the library reported closed.
    const std::vector<std::string> results = journal.closed_paths();
    std::optional<early_result_digests> early;
    if (beside) {
        // The distance matrix is on its way to the disk from its close: the
        // tables are written before the journal is made to wait for it.
        early.emplace(results, streamed.get(), streamed ? write_through_start::later : write_through_start::now);
    }
    if (progress) progress->finish();
    const parameter_texts p = texts_of_last_run();
    std::vector<std::string> table_files;
    if (tables) {
        try {
            table_files = write_standard_tables(
                {p, file_l_id(), __input_module_MOD_min_cluster, clusters, grm ? grm_options.prefix : std::string()});
        } catch (const table_error &e) {
            std::fprintf(stderr, "vardelmotrix run: the run completed but its tables were not written: %s\n", e.what());
            return exit_status::failed;
        }
    }
    // The events file is listed and hashed with the tables.
    if (texts) table_files.push_back(events_file_name(*texts));
    // The library tells the cohort of every run it completes.
    if (!journal.cohort) {
        std::fprintf(stderr, "vardelmotrix run: the library completed without telling the cohort it analysed\n");
        return exit_status::failed;
    }
    const cohort_event &e = *journal.cohort;
    if (!quiet) print_summary(clusters, table_files, journal, e, grm ? "relationship matrix" : "MMp file");
    if (const int rc = check_after_run(p, file_l_id(), clusters, e.cases, e.controls, journal.unmatched_exclusions);
        rc != exit_status::completed)
        return rc;
    // Only a run that completed and passed the checks after it is vouched for.
    std::optional<manifest_dimensions> dimensions;
    if (journal.dimensions) dimensions = manifest_dimensions{journal.dimensions->significant, journal.dimensions->used};
    // The events file is whole before the manifest hashes it.
    if (!journal.close_file(exit_status::completed, problem) ||
        !write_run_manifest(c, params, source->bytes, results, problem, early ? &*early : nullptr, table_files,
                            dimensions,
                            grm ? grm->manifest_inputs() : std::vector<std::pair<std::string, std::string>>())) {
        std::fprintf(stderr, "vardelmotrix run: %s\n", problem.c_str());
        return 2;
    }
    return exit_status::completed;
}

// rscripts opens a run log (read_input_data_ does) although it runs no
// analysis. The log of the analysis that the scripts belong to is moved
// aside before and moved back afterwards, also when the library ends the
// process: it is never opened for writing, so neither a kill nor a full disk
// cuts it, and a log left aside by an rscripts that was killed is put back
// by the next one (a run removes it).
struct kept_log {
    std::string path;
    std::string aside;
    bool had_log = false;  // else the library's log of rscripts is removed
    bool armed = false;
};
kept_log kept;

void restore_kept_log() {
    if (!kept.armed) return;
    kept.armed = false;
    // The library's descriptor keeps its own log to itself.
    if (!kept.had_log) {
        ::unlink(kept.path.c_str());
        return;
    }
    if (std::rename(kept.aside.c_str(), kept.path.c_str()) != 0)
        std::fprintf(stderr, "vardelmotrix rscripts: could not put back the run log %s (it is kept as %s): %s\n",
                     kept.path.c_str(), kept.aside.c_str(), std::strerror(errno));
}

bool exists_as_name(const std::string &path) {
    struct stat st {};
    return ::lstat(path.c_str(), &st) == 0;
}

// The generated scripts source full_matched_set.R and
// case_control_distance.R from their own directory: the installed examples
// are put there when none are, and a user's own are left alone (a link
// too, even one to nothing: nothing is written through it).
void copy_sourced_scripts(const parameter_texts &p) {
    for (const char *name : {"full_matched_set.R", "case_control_distance.R"}) {
        const std::string target = directory_part(p.data_dir) + name;
        if (exists_as_name(target)) {
            if (!file_exists(target))
                std::fprintf(stderr, "vardelmotrix rscripts: %s is a link to nothing; left as it is\n", target.c_str());
            continue;
        }
        const std::string source = shared_file(std::string("R/") + name, std::string("examples/R/") + name);
        const auto bytes = source.empty() ? std::nullopt : read_whole(source);
        if (!bytes) {
            std::fprintf(stderr, "vardelmotrix rscripts: %s is not installed; put your own beside the scripts\n", name);
            continue;
        }
        std::string problem;
        if (replace_file(target, *bytes, problem)) std::printf("%s\n", shown(target).c_str());
        else std::fprintf(stderr, "vardelmotrix rscripts: %s\n", problem.c_str());
    }
}

int write_rscripts(const std::string &params) {
    std::string problem;
    if (padded_parameter_path(params, problem).empty()) {
        std::fprintf(stderr, "vardelmotrix rscripts: %s\n", problem.c_str());
        return 2;
    }
    const auto source = read_parameter_source(params, problem);
    if (!source) {
        std::fprintf(stderr, "vardelmotrix rscripts: %s\n", problem.c_str());
        return 1;
    }
    const std::string padded = padded_parameter_path(source->library_path, problem);
    const auto texts = parse_parameter_texts(source->bytes);
    if (texts) {
        const std::vector<std::string> names{output_name(*texts, "VDX_log_", ".txt"), kept_log_name(*texts),
                                             output_name(*texts, "full_matching_", ".R"),
                                             output_name(*texts, "case_control_distance_", ".R"),
                                             run_lock::path_of(*texts)};
        if (const int rc = refuse_linked_names(names, "rscripts"); rc != exit_status::completed) return rc;
        if (const int rc = refuse_results_over_inputs(*texts, source->library_path, names, "rscripts");
            rc != exit_status::completed)
            return rc;
    }
    if (const int rc = take_lock(source->library_path, "vardelmotrix rscripts " + params, "rscripts");
        rc != exit_status::completed)
        return rc;
    if (texts) {
        kept.path = output_name(*texts, "VDX_log_", ".txt");
        kept.aside = kept_log_name(*texts);
        // A log left aside by an rscripts that was killed is the analysis's.
        if (exists_as_name(kept.aside) && std::rename(kept.aside.c_str(), kept.path.c_str()) != 0) {
            std::fprintf(stderr, "vardelmotrix rscripts: cannot put back the run log %s from %s: %s\n",
                         kept.path.c_str(), kept.aside.c_str(), std::strerror(errno));
            return exit_status::failed;
        }
        kept.had_log = exists_as_name(kept.path);
        if (kept.had_log && std::rename(kept.path.c_str(), kept.aside.c_str()) != 0) {
            std::fprintf(stderr, "vardelmotrix rscripts: cannot keep the run log %s aside: %s\n", kept.path.c_str(),
                         std::strerror(errno));
            return exit_status::failed;
        }
        kept.armed = true;
        std::atexit(restore_kept_log);
    }
    read_input_data_(padded.data());
    const parameter_texts p = texts_of_last_run();
    write_matching_r_();
    write_minimum_distance_r_();
    restore_kept_log();
    std::printf("%s\n%s\n", shown(output_name(p, "full_matching_", ".R")).c_str(),
                shown(output_name(p, "case_control_distance_", ".R")).c_str());
    copy_sourced_scripts(p);
    return 0;
}

}  // namespace

std::string padded_parameter_path(const std::string &path, std::string &problem) {
    if (path.empty()) {
        problem = "the parameter file path is empty";
        return {};
    }
    if (path.size() > param_path_length) {
        problem = "the parameter file path has " + std::to_string(path.size()) +
                  " characters; the library takes at most 100 (run from a directory nearer to the file)";
        return {};
    }
    if (path.back() == ' ') {
        problem = "the parameter file path ends in a blank, which the library would drop";
        return {};
    }
    std::string padded = path;
    padded.resize(param_path_length, ' ');
    return padded;
}

void add_run_command(CLI::App &app) {
    struct options {
        std::string params;
        std::string choice = "C";
        bool quiet = false;
        bool no_tables = false;
        bool verbose = false;
        bool strict = false;
        bool match = false;
        int events_fd = -1;
        grm_run_options grm;
    };
    auto o = std::make_shared<options>();
    auto speed = std::make_shared<speed_options>();
    CLI::App *run = app.add_subcommand("run", "run one analysis through genetic_distance_matching_");
    run->add_option("PARAMS", o->params, "parameter file (at most 100 characters)")->required();
    run->add_option("CHOICE", o->choice,
                    "C or c: ancestry clusters and outliers; M or any other character: case-control matching")
        ->capture_default_str();
    CLI::Option *quiet = run->add_flag("-q,--quiet", o->quiet, "no progress on standard error and no summary");
    run->add_flag("-v,--verbose", o->verbose, "every line of the run log on standard error as it is written")
        ->excludes(quiet);
    run->add_flag("--strict", o->strict, "refuse to run when the checks before the run find any warning");
    run->add_flag("--no-tables", o->no_tables,
                  "write only the library's files, not the standard tables (pca_EXT.eigenvec, keep_EXT.txt, ...)");
    run->add_flag("--match", o->match,
                  "after a matching run, the matched sets as `vardelmotrix match PARAMS` writes them");
    run->add_option("--events", o->events_fd,
                    "write the run's events to the open file descriptor FD as JSON lines (parameters, steps, "
                    "decompositions, cohort, dimensions, clusters, files closed, run_failed, and run_ended with the "
                    "exit status)")
        ->type_name("FD")
        ->check(CLI::NonNegativeNumber);
    add_grm_options(*run, o->grm);
    add_speed_options(*run, speed);
    run->footer(
        "Progress, on standard error with the time elapsed: the step headings of the run log, each\n"
        "decomposition with the size of its matrix, an estimate from the solver times measured once\n"
        "on this machine and the time it took, each clustering pass and each cluster as it is\n"
        "assigned. On a terminal one line is redrawn in place; elsewhere plain lines only.\n"
        "Before the library is called, the inputs are checked as `vardelmotrix check` checks them, every\n"
        "MMp record included: an error stops the run before any file is written; warnings go to standard\n"
        "error.\n"
        "One run at a time holds an output directory and extension. A result name of the run (its\n"
        "files, tables, manifest or lock) that is a symbolic link is refused with status 3. A run\n"
        "removes the manifest, the tables and the events file of an earlier run at its start; its\n"
        "manifest lists the library's files, the tables it wrote and its events file, events_EXT.jsonl\n"
        "(the --events lines, kept beside the results also with --no-tables).\n"
        "--grm PREFIX: the individuals and the matrix come from PREFIX.grm.bin and PREFIX.grm.id (as\n"
        "`mmp --grm` reads them; no MMp text is written or read, and the parameter file's MMp name is\n"
        "not used), sex and status from --fam (the PREFIX.fam of `mmp --grm-out`) and --pheno, the SNP\n"
        "count from --snps or the mean of PREFIX.grm.N.bin. The identifiers must be unique and every\n"
        "value finite (else status 3, nothing written); the manifest lists these files.\n"
        "Exit status: 0 when the run completed; 2 when the library ended the run on an error\n"
        "(message on standard error) or a standard table could not be written, 1 when it ran out of\n"
        "memory; 3 when the checks before or after the run found a problem that makes the result wrong\n"
        "(after the run the library's files stay as written); 4 when another run holds the output directory and\n"
        "extension; 64 for a usage error. Tables: pca_EXT.eigenvec/.eigenval, cluster_table_EXT.tsv,\n"
        "keep_EXT.txt and remove_EXT.txt beside the library's files (tab-separated LF, one header line).\n");
    set_action(*run, [o, speed] {
        // The size that sets the threads: the relationship matrix's lines
        // (a file that cannot be read is reported by the run).
        if (o->grm.given()) {
            try {
                speed->individuals = static_cast<std::int64_t>(grm::read_grm_ids(grm::grm_files::of(o->grm.prefix).ids).size());
            } catch (const std::exception &) {
                speed->individuals = 0;
            }
        }
        apply_speed_options(*speed);
        return command::run({o->params, o->choice, o->quiet, o->verbose, o->strict, !o->no_tables, o->match,
                             o->events_fd, true, o->grm});
    });
}

void add_rscripts_command(CLI::App &app) {
    auto params = std::make_shared<std::string>();
    CLI::App *r = app.add_subcommand(
        "rscripts", "write the R scripts full_matching_EXT.R and case_control_distance_EXT.R of a parameter file");
    r->add_option("PARAMS", *params, "parameter file (at most 100 characters)")->required();
    r->footer(
        "The scripts go to the output directory of the parameter file and are run there, with\n"
        "full_matched_set.R and case_control_distance.R beside them: when none are there, the\n"
        "installed ones are put there (a name that is taken, a link too, is left alone). The run log\n"
        "of an earlier analysis in that directory is moved aside while the library writes its own and\n"
        "moved back, so it is never rewritten; one left aside by a killed rscripts is put back by the\n"
        "next. A log or script name that is a symbolic link is refused with status 3.\n");
    set_action(*r, [params] { return write_rscripts(*params); });
}

}  // namespace vdx::cli

int vdx::command::run(const run_options &o) {
    using namespace vdx::cli;
    if (o.match && (o.choice == "C" || o.choice == "c")) {
        std::fprintf(stderr, "vardelmotrix run: --match needs a matching CHOICE such as M\n");
        return exit_status::failed;
    }
    if (o.events_fd >= 0 && !open_for_writing(o.events_fd)) {
        std::fprintf(stderr, "vardelmotrix run: --events %d is not a descriptor open for writing\n", o.events_fd);
        return exit_status::failed;
    }
    run_journal journal(o.events_fd);
    int rc = run_analysis(o.params, o.choice, o.quiet, o.verbose, o.strict, o.tables, o.check_inputs, journal, o.grm);
    if (rc == 0 && o.match) rc = match_after_run(o.params, o.quiet, o.events_fd);
    journal.ended(rc);
    return rc;
}
