// scale_eigenvectors_: cluster summary, cluster file, and the scale factors
// sd_ev by which the spectral distances are measured.
//
// sd_ev(j), j >= 2, is the pooled within-cluster standard deviation of the
// loadings of eigenvector j over the large clusters (at least min_cluster
// members), times sqrt(N): the loadings of N individuals have unit length
// per eigenvector, so this brings the spread to the scale of one individual.
// sd_ev(1) is 1: the trivial eigenvector is never rescaled.
//
// State: reads ind, n_ind, n_cluster, min_cluster, master_ev, data_dir,
// l_dir, ext, l_id; marks everyone in the analysis in in_subset; replaces
// list, id_list, eval, evec (significant_eigenvectors_), allocates sd_ev,
// and through calculate_distance_njw_ fills dist and min_distance.
#include "base/work_arrays.h"
#include "base/run_events.h"
#include "base/analysis_state.h"
#include "engine/step_order.h"
#include "text/text_output.h"
#include "base/exported.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace vdx {
namespace {

constexpr routine_name routine = "scale_eigenvectors";

void write_cluster_file(const std::string &name, std::int32_t nev) {
    static constexpr layout_entry cluster_line[] = {A, I(3), I(3), I(3), I(6), {100, F(10, 6)}};
    const double *evec = evec_data();
    const std::int64_t rows = extent(state::evec, 0);
    output_file file(name, routine);
    std::int64_t row = 0;
    for (const individual &p : table()) {
        if (p.cluster < 0) continue;
        if (row >= rows) fail(routine, name, "more individuals with a cluster than rows of eigenvectors");
        line_composer line(file, cluster_line, routine);
        line << std::string_view(p.id, id_chars()) << separated{p.sex} << separated{p.dx} << separated{p.group}
             << separated{p.cluster};
        for (std::int64_t j = 0; j < nev; ++j) line << evec[at(row + j * rows)];
        line.finish();
        ++row;
    }
    file.close();
}

// Members of each cluster, by cluster number (index 0 unused), with the
// numbers of large (at least min_cluster members) and small clusters.
struct cluster_sizes {
    std::int32_t clusters = 0;  // the largest cluster number
    work_array<std::int32_t> members;
    std::int32_t present = 0, n_large = 0, n_small = 0, in_large = 0, in_small = 0;

    bool large(std::int32_t c) const { return members[at(c)] >= state::min_cluster; }
};

// Sized by the largest number present as well as by n_cluster, so that a
// table that does not match n_cluster cannot write out of bounds.
cluster_sizes count_clusters() {
    std::int32_t clusters = std::max<std::int32_t>(state::n_cluster, 0);
    for (const individual &p : table()) clusters = std::max(clusters, p.cluster);
    cluster_sizes z{clusters, work_array<std::int32_t>(clusters + 1, routine, "nind_c")};
    for (const individual &p : table()) {
        if (p.cluster >= 1) ++z.members[at(p.cluster)];
    }
    for (std::int32_t c = 1; c <= clusters; ++c) {
        z.present += z.members[at(c)] > 0 ? 1 : 0;
        if (z.large(c)) {
            ++z.n_large;
            z.in_large += z.members[at(c)];
        } else {
            ++z.n_small;
            z.in_small += z.members[at(c)];
        }
    }
    return z;
}

void log_cluster_summary(const cluster_sizes &z) {
    std::int32_t total = 0;
    for (const individual &p : table()) total += p.in_analysis > 0 ? 1 : 0;
    log_line(routine, {A, I(6)}, "total number of clusters                      :: ", z.present);
    log_line(routine, {A, I(6)}, "number of HOMOGENEOUS clusters                :: ", z.n_large);
    log_line(routine, {A, I(6)}, "number of       SMALL clusters                :: ", z.n_small);
    log_blank();
    log_line(routine, {A, I(6)}, "total number of individuals                   :: ", total);
    log_line(routine, {A, I(6)}, "number of individuals in HOMOGENEOUS clusters :: ", z.in_large);
    log_line(routine, {A, I(6)}, "number of individuals in SMALL clusters       :: ", z.in_small);
}

// avg(c, j): the mean loading on eigenvector j of the members of cluster c
// among the first n rows of evec, (clusters + 1) x nev; the trivial
// eigenvector (j = 1) is not centred.
work_array<double> average_loadings(const cluster_sizes &z, std::int64_t n, std::int32_t nev) {
    const double *evec = evec_data();
    const std::int32_t *list = list_data();
    const std::int64_t rows = extent(state::evec, 0);
    const std::int64_t width = z.clusters + 1;
    work_array<double> avg(width, nev, routine, "avg");
    for (std::int64_t r = 0; r < n; ++r) {
        const std::int32_t c = individuals()[list[at(r)] - 1].cluster;
        if (c < 1) continue;
        for (std::int64_t j = 0; j < nev; ++j) avg[at(c + j * width)] += evec[at(r + j * rows)];
    }
    for (std::int32_t c = 1; c <= z.clusters; ++c) {
        avg[at(c)] = 0.0;
        for (std::int64_t j = 0; j < nev; ++j) avg[at(c + j * width)] /= z.members[at(c)];
    }
    return avg;
}

// sd_ev(j): the squared deviations of the loadings from their cluster's
// mean, summed over the members of the large clusters among the first n
// rows of evec; not yet divided.
void sum_squared_deviations(const cluster_sizes &z, const work_array<double> &avg, std::int64_t n,
                            std::int32_t nev) {
    const double *evec = evec_data();
    const std::int32_t *list = list_data();
    const std::int64_t rows = extent(state::evec, 0);
    const std::int64_t width = z.clusters + 1;
    reallocate_array(state::sd_ev, nev, 1, sizeof(double), routine, "sd_ev");
    double *sd_ev = sd_ev_data();
    for (std::int64_t j = 0; j < nev; ++j) sd_ev[at(j)] = 0.0;
    for (std::int64_t r = 0; r < n; ++r) {
        const std::int32_t c = individuals()[list[at(r)] - 1].cluster;
        if (c < 1 || !z.large(c)) continue;
        for (std::int64_t j = 0; j < nev; ++j) {
            const double d = evec[at(r + j * rows)] - avg[at(c + j * width)];
            sd_ev[at(j)] += d * d;
        }
    }
}

// The pooled spread: sqrt(sum * n_marked / adj) with adj = members of large
// clusters less their number; sd_ev(1) is 1.
void pool_spread(const cluster_sizes &z, std::int32_t n_marked, std::int32_t nev) {
    double *sd_ev = sd_ev_data();
    const std::int32_t adj = z.in_large - z.n_large;
    log_blank();
    log_text(routine, "adjust the number of individuals for small groups and number of homogenous groups");
    log_line(routine, {A, I(10)}, "number of individuals                    :: ", n_marked);
    log_line(routine, {A, I(10)}, "number of indivdiuals in large clusters  :: ", z.in_large);
    log_line(routine, {A, I(10)}, "number of large clusters                 :: ", z.n_large);
    log_line(routine, {A, I(10)}, "adjusted number of ind in large clusters :: ", adj);
    if (adj > 0) {
        for (std::int64_t j = 0; j < nev; ++j) {
            sd_ev[at(j)] = std::sqrt(sd_ev[at(j)] * static_cast<double>(n_marked) / static_cast<double>(adj));
        }
    } else {
        // Without a degree of freedom in the large clusters the pooled spread
        // is 0/0: the distances stay those of the unit-length rows.
        for (std::int64_t j = 0; j < nev; ++j) sd_ev[at(j)] = 1.0;
        log_text(routine, "no large cluster to measure the spread: the distances are not rescaled");
    }
    if (nev >= 1) sd_ev[0] = 1.0;
}

}  // namespace
}  // namespace vdx

void vdx::steps::scale_eigenvectors() {
    // It calls steps by their exported names.
    const vdx::inside_a_step inside;
    using namespace vdx;
    steps::require_run_log(routine);
    steps::require_clusters(routine);
    steps::require_cluster_file_width(routine);
    log_blank();
    log_text(routine, "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS");
    events::heading(run_heading::rescale_eigenvectors);
    const cluster_sizes sizes = count_clusters();
    log_cluster_summary(sizes);

    std::int32_t n_marked = 0;
    for (individual &p : table()) {
        p.in_subset = p.in_analysis == 1 ? 1 : 0;
        n_marked += p.in_subset;
    }
    log_line(routine, {A, I(6)}, "number of individuals for which eigenvectors are to be rescaled :: ", n_marked);

    const std::int32_t nev = state::master_ev;
    const std::int32_t level = 2;
    significant_eigenvectors_(&nev, &level);

    log_blank();
    log_text(routine, "write the file with cluster assignments");
    const std::string name = output_file_name("clusters_", ".txt");
    write_cluster_file(name, nev);
    log_text(routine, "cluster assignments can be found in file (format: id, sex, dx, cluster, eigenvectors) :: ");
    log_line(routine, {X(8), A}, name);

    steps::write_eigenvalue_decomposition(&nev);

    log_blank();
    log_text(routine, "determine the average eigenvector loading for each cluster");
    const std::int64_t rows = extent(state::evec, 0);
    const std::int64_t n = std::min<std::int64_t>(n_marked, std::min(rows, extent(state::list, 0)));
    const work_array<double> avg = average_loadings(sizes, n, nev);

    log_text(routine, "determine the standard deviation for the eigenvecor loading in the large clusters");
    sum_squared_deviations(sizes, avg, n, nev);
    pool_spread(sizes, n_marked, nev);

    log_blank();
    calculate_distance_njw_(&nev, &level, &level);
}

extern "C" void scale_eigenvectors_(void) {
    vdx::at_boundary([&] { vdx::steps::scale_eigenvectors(); });
}
