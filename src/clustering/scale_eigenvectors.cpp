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
#include "run/work_arrays.h"
#include "run/analysis_state.h"
#include "run/text_output.h"
#include "run/exported.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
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
        line << std::string_view(p.id, id_chars()) << p.sex << p.dx << p.group << p.cluster;
        for (std::int64_t j = 0; j < nev; ++j) line << evec[at(row + j * rows)];
        line.finish();
        ++row;
    }
    file.close();
}

}  // namespace
}  // namespace vdx

extern "C" void scale_eigenvectors_(void) {
    using namespace vdx;
    log_blank();
    log_text(routine, "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS");

    // Sized by the largest number present as well as by n_cluster, so that a
    // table that does not match n_cluster cannot write out of bounds.
    std::int32_t clusters = std::max<std::int32_t>(state::n_cluster, 0);
    for (const individual &p : table()) clusters = std::max(clusters, p.cluster);
    work_array<std::int32_t> nind_c(clusters + 1, routine, "nind_c");
    for (const individual &p : table()) {
        if (p.cluster >= 1) ++nind_c[at(p.cluster)];
    }
    const auto large = [&](std::int32_t c) { return nind_c[at(c)] >= state::min_cluster; };
    std::int32_t present = 0, n_large = 0, n_small = 0, in_large = 0, in_small = 0;
    for (std::int32_t c = 1; c <= clusters; ++c) {
        present += nind_c[at(c)] > 0 ? 1 : 0;
        if (large(c)) {
            ++n_large;
            in_large += nind_c[at(c)];
        } else {
            ++n_small;
            in_small += nind_c[at(c)];
        }
    }
    std::int32_t total = 0;
    for (const individual &p : table()) total += p.in_analysis > 0 ? 1 : 0;
    log_line(routine, {A, I(6)}, "total number of clusters                      :: ", present);
    log_line(routine, {A, I(6)}, "number of HOMOGENEOUS clusters                :: ", n_large);
    log_line(routine, {A, I(6)}, "number of       SMALL clusters                :: ", n_small);
    log_blank();
    log_line(routine, {A, I(6)}, "total number of individuals                   :: ", total);
    log_line(routine, {A, I(6)}, "number of individuals in HOMOGENEOUS clusters :: ", in_large);
    log_line(routine, {A, I(6)}, "number of individuals in SMALL clusters       :: ", in_small);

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

    write_eigenvalue_decomposition_(&nev);

    log_blank();
    log_text(routine, "determine the average eigenvector loading for each cluster");
    const double *evec = evec_data();
    const std::int32_t *list = list_data();
    const std::int64_t rows = extent(state::evec, 0);
    const std::int64_t n = std::min<std::int64_t>(n_marked, std::min(rows, extent(state::list, 0)));
    const std::int64_t width = clusters + 1;
    work_array<double> avg(width, nev, routine, "avg");
    const auto cluster_of_row = [&](std::int64_t r) { return individuals()[list[at(r)] - 1].cluster; };
    for (std::int64_t r = 0; r < n; ++r) {
        const std::int32_t c = cluster_of_row(r);
        if (c < 1) continue;
        for (std::int64_t j = 0; j < nev; ++j) avg[at(c + j * width)] += evec[at(r + j * rows)];
    }
    for (std::int32_t c = 1; c <= clusters; ++c) {
        avg[at(c)] = 0.0;  // the trivial eigenvector is not centred
        for (std::int64_t j = 0; j < nev; ++j) avg[at(c + j * width)] /= nind_c[at(c)];
    }

    log_text(routine, "determine the standard deviation for the eigenvecor loading in the large clusters");
    reallocate_array(state::sd_ev, nev, 1, sizeof(double), routine, "sd_ev");
    double *sd_ev = sd_ev_data();
    for (std::int64_t j = 0; j < nev; ++j) sd_ev[at(j)] = 0.0;
    for (std::int64_t r = 0; r < n; ++r) {
        const std::int32_t c = cluster_of_row(r);
        if (c < 1 || !large(c)) continue;
        for (std::int64_t j = 0; j < nev; ++j) {
            const double d = evec[at(r + j * rows)] - avg[at(c + j * width)];
            sd_ev[at(j)] += d * d;
        }
    }
    const std::int32_t adj = in_large - n_large;

    log_blank();
    log_text(routine, "adjust the number of individuals for small groups and number of homogenous groups");
    log_line(routine, {A, I(10)}, "number of individuals                    :: ", n_marked);
    log_line(routine, {A, I(10)}, "number of indivdiuals in large clusters  :: ", in_large);
    log_line(routine, {A, I(10)}, "number of large clusters                 :: ", n_large);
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

    log_blank();
    calculate_distance_njw_(&nev, &level, &level);
}
