/*
 * Builds the closing report from the cohort counts passed in, the journal of library events and
 * values the library still holds from its last run, such as the SNP count and the minimum cluster
 * size. It therefore has to run after the library has returned and before another run replaces
 * those values. While printing, it collects the names of the output files expected for the chosen
 * mode, clusters or matching. That list is then checked against the paths the journal recorded as
 * closed, so an expected file that was never closed is not listed.
 */
#include "run/run_summary.h"

#include "commands/run_command.h"
#include "inputs/input_check.h"
#include "run/run_files.h"
#include "run/run_manifest.h"
#include "vardelmotrix.h"

#include <algorithm>
#include <cstdio>
#include <map>

namespace vdx::cli {
namespace {

// For display only: a name containing a space gets double quotes so that its end is visible in the
// list; other characters pass unchanged.
std::string shown(const std::string &name) {
    return name.find(' ') == std::string::npos ? name : "\"" + name + "\"";
}

std::string absolute_directory(const parameter_texts &p) {
    std::string s = absolute_path(directory_part(p.data_dir));
    // An empty path stays empty, since a lone slash would name the root directory.
    if (!s.empty() && s.back() != '/') s += '/';
    return s;
}

void print_dimensions(const run_journal &journal) {
    if (!journal.dimensions) return;
    std::printf("dimensions    %s\n", dimensions_text(*journal.dimensions).c_str());
}

// Without recorded dimensions the answer is false, so an unknown result is not reported as a lack
// of structure.
bool no_structure_found(const run_journal &journal) {
    return journal.dimensions && journal.dimensions->significant == 0;
}

// The clusters as the library assigned them, by number.
std::map<std::int32_t, std::int64_t> cluster_sizes(const run_journal &journal) {
    std::map<std::int32_t, std::int64_t> sizes;
    // A new number starts at zero and repeated ones add up: events of 30 and 12 for cluster 2 give
    // 42.
    for (const cluster_event &c : journal.clusters) sizes[c.cluster] += c.size;
    return sizes;
}

// The files the library closed, its own in the order a reader looks at
// them (whatever order the run closed them in), then any other it closed.
std::vector<std::string> closed_in_reading_order(const run_journal &journal, const std::vector<std::string> &order) {
    // Names must match exactly. With order A, B, C and closed C, X, A the result is A, C, X.
    const std::vector<std::string> closed = journal.closed_paths();
    std::vector<std::string> files;
    for (const std::string &f : order)
        if (std::find(closed.begin(), closed.end(), f) != closed.end()) files.push_back(f);
    for (const std::string &f : closed)
        if (std::find(order.begin(), order.end(), f) == order.end()) files.push_back(f);
    return files;
}

}  // namespace

void print_summary(bool clusters, const std::vector<std::string> &tables, const run_journal &journal,
                   const cohort_event &e, std::string_view input) {
    const parameter_texts p = texts_of_last_run();
    const std::string vectors = output_name(p, "significant_eigenvector_", ".txt");

    // The view need not end in a null character, so its length is passed as the precision, which
    // printf takes as an int.
    std::printf("individuals   %d in the %.*s, %d in the analysis, %d excluded\n", e.individuals,
                static_cast<int>(input.size()), input.data(), e.in_analysis, e.excluded);
    std::printf("SNPs          %d\n", __data_module_MOD_n_snp);
    print_dimensions(journal);
    if (e.other_status > 0)
        std::printf("status        %d cases, %d controls in the analysis; %d of another status (neither 2 nor 1: "
                    "unknown), in the decomposition but neither case nor control\n",
                    e.cases, e.controls, e.other_status);
    else
        std::printf("status        %d cases, %d controls in the analysis\n", e.cases, e.controls);
    std::vector<std::string> files{output_name(p, "VDX_log_", ".txt"), output_name(p, "eigen_gap_", ".txt"),
                                   output_name(p, "significant_eigenvalues_", ".txt"), vectors};
    if (clusters) {
        const std::string cluster_file = output_name(p, "clusters_", ".txt");
        const auto sizes = cluster_sizes(journal);
        const std::int32_t min_cluster = __input_module_MOD_min_cluster;
        std::printf("clusters      %zu (minimum size %d)%s\n", sizes.size(), min_cluster,
                    no_structure_found(journal) ? "; with no structure found they do not show ancestry structure"
                                                : "");
        // The map yields ascending cluster numbers. With a minimum of 50, a cluster of 49 is
        // marked small and one of 50 is not.
        for (const auto &[c, size] : sizes)
            std::printf("  cluster %3d %6lld individuals%s\n", c, static_cast<long long>(size),
                        size < min_cluster ? "  small" : "");
        // Outliers pull clusters apart until they are excluded.
        if (e.excluded == 0)
            std::printf("  these clusters are provisional until the exclusion round has run: nobody is excluded yet, "
                        "and outliers split a population into clusters of their own (rscripts, then "
                        "case_control_distance_%s.R and exclude, then run again)\n",
                        without_trailing_blanks(p.ext).c_str());
        files.push_back(cluster_file);
        files.push_back(output_name(p, "minimum_distance_", ".txt"));
    } else {
        // The smaller group forms the rows: 300 cases and 200 controls give 200 controls by 300
        // cases. Equal groups keep the cases as rows.
        const bool reversed = e.cases > e.controls;
        std::printf("matching      distance matrix of %d %s (rows) by %d %s (columns)\n",
                    reversed ? e.controls : e.cases, reversed ? "controls" : "cases",
                    reversed ? e.cases : e.controls, reversed ? "cases" : "controls");
        files.push_back(output_name(p, "distance_", ".matrix"));
    }
    files = closed_in_reading_order(journal, files);
    // Added after the filter, which would drop any table the journal did not record as closed.
    files.insert(files.end(), tables.begin(), tables.end());
    std::printf("files written in %s\n", absolute_directory(p).c_str());
    for (const std::string &f : files) std::printf("  %s\n", shown(f).c_str());
}

}  // namespace vdx::cli
