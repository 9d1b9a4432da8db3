/*
 * Adds the `run` and `rscripts` subcommands and carries them out on top of the library's entry
 * points. Both pad the parameter path to the library's fixed width, call the library and then take
 * the names it resolved from its exported variables; `run` also counts lines of the result files
 * for its summary. Because the library can end the process inside a call, the cleanup that must
 * still happen is reached through two file-level variables, active_follower and kept, by handlers
 * registered with atexit before the call. On the normal path the cleanup runs directly and the
 * handlers then find nothing left to do.
 */
#include "run_command.h"

#include "log_follower.h"
#include "match_command.h"
#include "parameter_peek.h"
#include "vardelmotrix.h"

#include <CLI/CLI.hpp>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>

namespace vdx::cli {
namespace {

// The messages and help texts below spell out this 100 themselves, so a change here needs them
// changed too.
constexpr std::size_t param_path_length = 100;

bool file_exists(const std::string &path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0;
}

// An existing but empty file gives an empty string, not nothing; restore_kept_log relies on the
// difference to recreate an empty log instead of leaving none.
std::optional<std::string> read_whole(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The texts the run left in the exported state: the names it wrote under.
parameter_texts texts_of_last_run() {
    parameter_texts p;
    p.ext.assign(__input_module_MOD_ext, sizeof __input_module_MOD_ext);
    p.data_dir.assign(__input_module_MOD_data_dir, sizeof __input_module_MOD_data_dir);
    p.mmp_file.assign(__input_module_MOD_mmp_file, sizeof __input_module_MOD_mmp_file);
    p.exclusion_file.assign(__input_module_MOD_exclusion_file, sizeof __input_module_MOD_exclusion_file);
    return p;
}

std::string shown(const std::string &name) {
    return name.find(' ') == std::string::npos ? name : "\"" + name + "\"";
}

// `from` is zero-based. A line too short for the whole field gives 0, and so does a field without
// a number, because atoi returns 0 there.
std::int32_t field_int(const std::string &line, std::size_t from, std::size_t width) {
    if (line.size() < from + width) return 0;
    return std::atoi(line.substr(from, width).c_str());
}

template <class F>
void for_each_line(const std::string &path, F &&f) {
    // Binary mode leaves the CR of a CR LF line end in place, to be cut below; a file that cannot
    // be opened gives no calls of f.
    std::ifstream in(path, std::ios::binary);
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        f(line);
    }
}

// The follower of the current run, stopped when the library ends the
// process on a failure so that no thread outlives main's objects.
log_follower *active_follower = nullptr;
// Runs at process exit; the pointer is null once run_analysis has stopped the follower itself,
// which makes this a no-op.
void stop_active_follower() {
    if (active_follower != nullptr) active_follower->stop(false);
}

void print_summary(bool clusters) {
    const parameter_texts p = texts_of_last_run();
    const std::int32_t l_id = __input_module_MOD_l_id;
    const std::int32_t n_ind = __data_module_MOD_n_ind;
    const std::string vectors = output_name(p, "significant_eigenvector_", ".txt");
    const eigenvector_file_counts e = count_eigenvector_file(vectors, l_id);

    std::printf("individuals   %d in the MMp file, %lld in the analysis, %lld excluded\n", n_ind,
                static_cast<long long>(e.individuals), static_cast<long long>(n_ind - e.individuals));
    std::printf("SNPs          %d\n", __data_module_MOD_n_snp);
    std::printf("dimensions    %d significant eigenvectors besides the trivial one\n",
                __work_module_MOD_master_ev - 1);
    std::printf("status        %lld cases, %lld controls\n", static_cast<long long>(e.cases),
                static_cast<long long>(e.controls));
    std::vector<std::string> files{output_name(p, "VDX_log_", ".txt"), output_name(p, "eigen_gap_", ".txt"),
                                   output_name(p, "significant_eigenvalues_", ".txt"), vectors};
    if (clusters) {
        const std::string cluster_file = output_name(p, "clusters_", ".txt");
        const auto sizes = count_cluster_file(cluster_file, l_id);
        const std::int32_t min_cluster = __input_module_MOD_min_cluster;
        std::printf("clusters      %d (minimum size %d)\n", __work_module_MOD_n_cluster, min_cluster);
        for (const auto &[c, size] : sizes)
            std::printf("  cluster %3d %6lld individuals%s\n", c, static_cast<long long>(size),
                        size < min_cluster ? "  small" : "");
        files.push_back(cluster_file);
        files.push_back(output_name(p, "minimum_distance_", ".txt"));
    } else {
        // The smaller group forms the rows: 30 cases and 20 controls print as 20 controls by 30
        // cases, and equal groups keep the cases on the rows.
        const bool reversed = e.cases > e.controls;
        std::printf("matching      distance matrix of %lld %s (rows) by %lld %s (columns)\n",
                    static_cast<long long>(reversed ? e.controls : e.cases), reversed ? "controls" : "cases",
                    static_cast<long long>(reversed ? e.cases : e.controls), reversed ? "cases" : "controls");
        files.push_back(output_name(p, "distance_", ".matrix"));
    }
    std::printf("files written\n");
    for (const std::string &f : files)
        if (file_exists(f)) std::printf("  %s\n", shown(f).c_str());
}

int run_analysis(const std::string &params, const std::string &choice, bool quiet) {
    std::string problem;
    const std::string padded = padded_parameter_path(params, problem);
    if (padded.empty()) {
        std::fprintf(stderr, "vardelmotrix run: %s\n", problem.c_str());
        return 2;
    }
    if (choice.size() != 1) {
        std::fprintf(stderr, "vardelmotrix run: CHOICE is one character (C for clusters, M for matching), not \"%s\"\n",
                     choice.c_str());
        return 2;
    }
    const char c = choice[0];
    const bool clusters = c == 'C' || c == 'c';

    std::unique_ptr<log_follower> follower;
    const auto start = std::chrono::steady_clock::now();
    if (!quiet) {
        std::fprintf(stderr, "vardelmotrix run: %s, choice %c (%s)\n", params.c_str(), c,
                     clusters ? "ancestry clusters and outliers" : "case-control matching");
        if (const auto texts = peek_parameter_texts(params)) {
            follower = std::make_unique<log_follower>(
                output_name(*texts, "VDX_log_", ".txt"), start, [](double t, std::string_view heading) {
                    std::fprintf(stderr, "[%7.1f s] %.*s\n", t, static_cast<int>(heading.size()), heading.data());
                });
            active_follower = follower.get();
            // exit() does not destroy the locals of this frame, so this handler is what stops the
            // follower when the library ends the process during the call.
            std::atexit(stop_active_follower);
        }
    }

    genetic_distance_matching_(padded.data(), &c);

    if (follower) {
        follower->stop(true);
        // Cleared before `follower` is destroyed on return; otherwise the exit handler would call
        // stop through a dangling pointer.
        active_follower = nullptr;
    }
    if (!quiet) {
        const double t = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::fprintf(stderr, "[%7.1f s] run finished\n", t);
        print_summary(clusters);
    }
    return 0;
}

// rscripts opens a run log (read_input_data_ does) although it runs no
// analysis; the log of the analysis that the scripts belong to is put back
// afterwards, also when the library ends the process.
struct kept_log {
    std::string path;
    std::optional<std::string> bytes;  // nothing: there was no log
    // Set while a restore is still owed; it keeps the direct call and the exit handler from both
    // restoring.
    bool armed = false;
};
kept_log kept;

void restore_kept_log() {
    if (!kept.armed) return;
    kept.armed = false;
    ::unlink(kept.path.c_str());  // the library's descriptor keeps the unlinked file to itself
    if (kept.bytes) {
        std::ofstream out(kept.path, std::ios::binary | std::ios::trunc);
        out.write(kept.bytes->data(), static_cast<std::streamsize>(kept.bytes->size()));
        // Closed before the test so that a failure while flushing the last bytes is reported too.
        out.close();
        if (!out) std::fprintf(stderr, "vardelmotrix rscripts: could not put back the run log %s\n", kept.path.c_str());
    }
}

int write_rscripts(const std::string &params) {
    std::string problem;
    const std::string padded = padded_parameter_path(params, problem);
    if (padded.empty()) {
        std::fprintf(stderr, "vardelmotrix rscripts: %s\n", problem.c_str());
        return 2;
    }
    // Must come before read_input_data_, which opens the log: the bytes are saved under the name
    // peeked from the parameter file, and the handler is registered, while the old log is still
    // intact.
    if (const auto texts = peek_parameter_texts(params)) {
        kept.path = output_name(*texts, "VDX_log_", ".txt");
        kept.bytes = read_whole(kept.path);
        kept.armed = true;
        std::atexit(restore_kept_log);
    }
    read_input_data_(padded.data());
    const parameter_texts p = texts_of_last_run();
    // If the library resolved another log name than the one peeked, the saved file is not the one
    // it opened, so it is neither unlinked nor rewritten.
    if (kept.armed && output_name(p, "VDX_log_", ".txt") != kept.path) kept.armed = false;
    write_matching_r_();
    write_minimum_distance_r_();
    restore_kept_log();
    std::printf("%s\n%s\n", shown(output_name(p, "full_matching_", ".R")).c_str(),
                shown(output_name(p, "case_control_distance_", ".R")).c_str());
    return 0;
}

}  // namespace

// Gives the path filled with blanks to exactly 100 bytes, or an empty string with `problem` set;
// callers test for empty, which a success cannot be. "run.par", 7 bytes, gets 93 blanks; 100 bytes
// pass unpadded and 101 are refused.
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
    // After padding, a blank of the name itself could not be told from the fill.
    if (path.back() == ' ') {
        problem = "the parameter file path ends in a blank, which the library would drop";
        return {};
    }
    std::string padded = path;
    padded.resize(param_path_length, ' ');
    return padded;
}

// Each line counts as one individual; a status other than 1 or 2 enters only that total, so cases
// and controls need not add up to it.
eigenvector_file_counts count_eigenvector_file(const std::string &path, std::int32_t l_id) {
    eigenvector_file_counts c;
    // With l_id = 10 the field is at zero-based columns 13 and 14.
    const std::size_t dx_at = static_cast<std::size_t>(l_id) + 1 + 2;
    for_each_line(path, [&](const std::string &line) {
        ++c.individuals;
        const std::int32_t dx = field_int(line, dx_at, 2);
        if (dx == 2) ++c.cases;
        else if (dx == 1) ++c.controls;
    });
    return c;
}

// Keyed by cluster number, so the summary lists the clusters in ascending order. With l_id = 10
// the number is read from zero-based columns 19 to 24; a line too short for that is counted under
// 0.
std::map<std::int32_t, std::int64_t> count_cluster_file(const std::string &path, std::int32_t l_id) {
    std::map<std::int32_t, std::int64_t> sizes;
    const std::size_t cluster_at = static_cast<std::size_t>(l_id) + 9;
    for_each_line(path, [&](const std::string &line) { ++sizes[field_int(line, cluster_at, 6)]; });
    return sizes;
}

void add_run_command(CLI::App &app) {
    struct options {
        std::string params;
        std::string choice = "C";
        bool quiet = false;
        bool match = false;
    };
    // Parsing happens after this function has returned, and CLI11 writes through references into
    // these options; the callback's copy of the pointer keeps them alive for as long as the
    // callback exists.
    auto o = std::make_shared<options>();
    CLI::App *run = app.add_subcommand("run", "run one analysis through genetic_distance_matching_");
    run->add_option("PARAMS", o->params, "parameter file (at most 100 characters)")->required();
    run->add_option("CHOICE", o->choice,
                    "C or c: ancestry clusters and outliers; M or any other character: case-control matching")
        ->capture_default_str();
    run->add_flag("-q,--quiet", o->quiet, "no progress on standard error and no summary");
    run->add_flag("--match", o->match,
                  "after a matching run, the matched sets as `vardelmotrix match PARAMS` writes them");
    run->footer(
        "Progress: the step headings of the run log with the time elapsed, on standard error.\n"
        "Exit status: 0 when the run completed; 2 when the library ended the run on an error\n"
        "(message on standard error), 1 when it ran out of memory.\n");
    run->callback([o] {
        // Checked ahead of the run, so a contradictory request fails before the long computation;
        // both letters are the ones run_analysis takes as clusters.
        if (o->match && (o->choice == "C" || o->choice == "c")) {
            std::fprintf(stderr, "vardelmotrix run: --match needs a matching CHOICE such as M\n");
            throw CLI::RuntimeError(2);
        }
        int rc = run_analysis(o->params, o->choice, o->quiet);
        if (rc == 0 && o->match) rc = match_after_run(o->params, o->quiet);
        if (rc != 0) throw CLI::RuntimeError(rc);
    });
}

void add_rscripts_command(CLI::App &app) {
    auto params = std::make_shared<std::string>();
    CLI::App *r = app.add_subcommand(
        "rscripts", "write the R scripts full_matching_EXT.R and case_control_distance_EXT.R of a parameter file");
    r->add_option("PARAMS", *params, "parameter file (at most 100 characters)")->required();
    r->footer(
        "The scripts go to the output directory of the parameter file and are run there, with\n"
        "full_matched_set.R and case_control_distance.R beside them. The run log of an earlier\n"
        "analysis in that directory is left as it was.\n");
    r->callback([params] {
        const int rc = write_rscripts(*params);
        if (rc != 0) throw CLI::RuntimeError(rc);
    });
}

}  // namespace vdx::cli
