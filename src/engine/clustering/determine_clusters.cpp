// determine_clusters_: recursive ancestry clustering.
//
// Clusters are peeled off the still unassigned individuals one per pass. A
// pass decomposes the group spectrally; a group with a single significant
// eigenvalue is homogeneous and becomes the last cluster. Otherwise the
// group's row-normalised significant eigenvectors are clustered by Ward's
// method (hc_, iopt 1) and the tree is cut into k = 2, 3, ... clusters. At
// every cut the clusters new at that cut are examined from the largest down,
// in the order isort_ gives (ties as it leaves them); the first one that is
// smaller than the minimum size, or whose own Laplacian has a single
// significant eigenvalue, receives the next cluster number.
//
// State: reads ind (in_analysis), n_ind, min_cluster, output, master_ev and
// the decomposition left by determine_dimensions_; writes ind (in_subset,
// cluster) and n_cluster; list, id_list, eval and evec describe the set
// examined last on return.
#include "engine/clustering/clustering_codes.h"
#include "engine/clustering/tree_cuts.h"
#include "base/run_events.h"
#include "base/analysis_state.h"
#include "engine/step_order.h"
#include "base/failure.h"
#include "text/text_output.h"
#include "base/work_arrays.h"
#include "base/exported.h"
#include "abi/boundary.h"
#include "engine/steps.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <span>
#include <string_view>

namespace vdx {
namespace {

constexpr routine_name routine = "determine_clusters";
constexpr std::string_view small_text = "      Small cluster :: ";
constexpr std::string_view homogeneous_text = "Homogeneous cluster :: ";

template <class Pred>
std::int32_t count_if(Pred pred) {
    std::int32_t n = 0;
    for (const individual &p : table()) n += pred(p) ? 1 : 0;
    return n;
}

std::int32_t unassigned() {
    return count_if([](const individual &p) { return p.cluster == 0; });
}
// Those still in play once the marked set has been assigned.
std::int32_t remaining_after_marked() {
    return count_if([](const individual &p) { return p.cluster == 0 && p.in_subset == 0; });
}

// Every cluster is assigned right after this line: the log and the
// program's observer learn of it together.
void log_cluster(std::string_view text, std::int32_t members, std::int32_t remaining) {
    log_line(routine, {A, I(6), A, I(6), A, I(6)}, text, state::n_cluster + 1, " # individuals :: ",
             members, " remaining :: ", remaining);
    events::tell([&](run_observer &o) {
        o.cluster_assigned(cluster_event{state::n_cluster + 1, members, text == small_text, text == homogeneous_text,
                                         remaining});
    });
}

bool detail() { return state::output == 2; }

struct merge_history {
    work_array<std::int32_t> ia;
    work_array<std::int32_t> ib;
};

// The Ward merge history (hc_) of the n members of the group, from each
// member's row of evec scaled to unit length: Ward's method then groups by
// direction in the eigenvector space, not by degree.
merge_history ward_history(const work_array<std::int32_t> &members, std::int32_t n, std::int32_t nsig) {
    const std::int64_t pairs = (static_cast<std::int64_t>(n) - 1) * n / 2;
    if (pairs > std::numeric_limits<std::int32_t>::max()) {
        fail(routine, "the group is too large for the packed dissimilarities of the merge history");
    }
    merge_history h{work_array<std::int32_t>(n, routine, "ia"), work_array<std::int32_t>(n, routine, "ib")};
    work_array<double> coordinates(n, nsig, routine, "coordinates");
    const double *evec = evec_data();
    const std::int64_t ld = extent(state::evec, 0);
    for (std::int64_t i = 0; i < n; ++i) {
        double sum = 0.0;
        for (std::int64_t j = 0; j < nsig; ++j) sum += evec[at(i + j * ld)] * evec[at(i + j * ld)];
        const double length = std::sqrt(sum);
        if (!(length > 0.0) || !std::isfinite(length)) {
            // A member with no weight to the rest of its group has no
            // direction: say who, instead of clustering undefined numbers.
            const individual &who = individuals()[members[at(i)] - 1];
            fail(routine, message("individual \"", trim_trailing_blanks(view(who.id, id_length)),
                                  "\" has no significant eigenvector loading in the group being clustered"
                                  " (no positive weight to the other members); its coordinates are undefined"));
        }
        for (std::int64_t j = 0; j < nsig; ++j) coordinates[at(i + j * n)] = evec[at(i + j * ld)] / length;
    }
    work_array<double> crit(n, routine, "crit");
    work_array<double> membr(n, routine, "membr");
    work_array<double> disnn(n, routine, "disnn");
    work_array<std::int32_t> nn(n, routine, "nn");
    work_array<std::int32_t> flag(n, routine, "flag");
    work_array<double> diss(pairs, routine, "diss");
    const auto len = static_cast<std::int32_t>(pairs);
    const std::int32_t ward = code_of(hc_method::ward);
    steps::hc(&n, &nsig, &len, &ward, coordinates.data(), h.ia.data(), h.ib.data(), crit.data(), membr.data(),
              nn.data(), disnn.data(), flag.data(), diss.data());
    return h;
}

// The labels of the cut into k clusters in the order they are examined:
// iy[0 .. k), the largest first, ties as isort_ leaves them.
void order_by_size(const tree_cuts &cuts, std::int32_t k, work_array<std::int32_t> &ix, work_array<std::int32_t> &iy) {
    for (std::int32_t c = 1; c <= k; ++c) {
        ix[at(c - 1)] = cuts.size(c);
        iy[at(c - 1)] = c;
    }
    const std::int32_t order = code_of(sort_mode::decreasing_carried);
    steps::isort(ix.data(), iy.data(), &k, &order);
}

// Marks the members of the group that carry label c as the subset.
void mark_label(const tree_cuts &cuts, std::int32_t c, const work_array<std::int32_t> &members) {
    const std::span<const std::int32_t> labels = cuts.labels();
    for (individual &p : table()) p.in_subset = 0;
    for (std::size_t i = 0; i < labels.size(); ++i) {
        if (labels[i] == c) individuals()[members[i] - 1].in_subset = 1;
    }
}

// Whether the marked set becomes the next cluster: when it is smaller than
// the minimum size, or when its own Laplacian has a single significant
// eigenvalue. Logs the cluster it assigns.
bool marked_set_is_cluster(std::int32_t &nsig, std::int32_t min_size) {
    std::int32_t s = subset_size();
    if (s < min_size) {
        if (detail()) log_blank();
        log_cluster(small_text, s, remaining_after_marked());
        return true;
    }
    determine_eigenvalues_(&state::output);
    s = static_cast<std::int32_t>(extent(state::eval, 0));
    steps::significant_eigenvalues(eval_data(), &s, &nsig, &state::output);
    if (nsig != 1) return false;
    if (detail()) log_blank();
    log_cluster(homogeneous_text, s, remaining_after_marked());
    return true;
}

// Part of every pass from the hierarchical clustering on: cut the tree of
// the group marked now until a cluster is assigned. Returns false when no
// cut assigned one.
bool assign_cluster_from_cuts(std::int32_t &nsig, std::int32_t min_size) {
    const std::int32_t n = subset_size();
    if (extent(state::list, 0) != n || extent(state::evec, 0) != n || extent(state::evec, 1) < nsig) {
        fail(routine, "the eigenvectors do not belong to the group being clustered");
    }
    work_array<std::int32_t> members(n, routine, "master_list");
    std::copy_n(list_data(), n, members.data());
    if (n <= 1) return false;
    const merge_history history = ward_history(members, n, nsig);

    // The previous cut's labels and sizes; before the first cut everyone
    // carries label 0.
    work_array<std::int32_t> old_cluster(n, routine, "old_cluster");
    work_array<std::int32_t> old_count(n + 1, routine, "old_count");
    old_count[0] = n;
    work_array<std::int32_t> ix(n, routine, "ix");
    work_array<std::int32_t> iy(n, routine, "iy");
    tree_cuts cuts(n, history.ia.data(), history.ib.data(), routine);

    for (std::int32_t k = 2; k <= n; ++k) {
        cuts.split_next();
        order_by_size(cuts, k, ix, iy);
        for (std::int32_t j = 0; j < k; ++j) {
            const std::int32_t c = iy[at(j)];
            const std::int32_t q = old_cluster[at(cuts.lowest(c) - 1)];
            // A cluster of the previous cut that did not split has the same
            // members, hence the same count; both parts of the split one
            // are smaller than it was.
            if (cuts.size(c) == old_count[at(q)]) {
                if (detail()) {
                    log_text(routine, "cluster not divided");
                    log_line(routine, {A, I(6), A, I(6)}, "previous count :: ", cuts.size(c),
                             " new count :: ", old_count[at(q)]);
                }
                continue;
            }
            mark_label(cuts, c, members);
            if (marked_set_is_cluster(nsig, min_size)) return true;
        }
        std::copy(cuts.labels().begin(), cuts.labels().end(), old_cluster.begin());
        for (std::int32_t c = 1; c <= k; ++c) old_count[at(c)] = cuts.size(c);
    }
    return false;
}

}  // namespace
}  // namespace vdx

void vdx::steps::determine_clusters() {
    // It calls steps by their exported names.
    const vdx::inside_a_step inside;
    using namespace vdx;
    steps::require_run_log(routine);
    steps::require_individuals(routine);
    steps::require_cluster_file_width(routine);
    state::n_cluster = 0;
    const std::int32_t in_analysis = count_if([](const individual &p) { return p.in_analysis == 1; });
    log_blank();
    log_text(routine, "ASSIGN THE CLUSTERS TO THE INDIVIDUALS");
    events::heading(run_heading::assign_clusters);
    log_line(routine, {A, I(6)}, "minimum cluster size required                 :: ", state::min_cluster);
    log_line(routine, {A, I(6)}, "number of individuals to be clustered         :: ", in_analysis);
    log_line(routine, {A, I(6)}, "base number of significant eigenvalues        :: ", state::master_ev - 1);
    // Below 2 the passes never end: with 0 or less the test for the last
    // group never holds, and with 1 a single individual is neither small
    // nor homogeneous, so a pass can cut down to single individuals without
    // assigning any. With 2, the cut into single individuals always brings a
    // small cluster, so every pass assigns one.
    const std::int32_t min_size = state::min_cluster < 2 ? 2 : state::min_cluster;
    if (min_size != state::min_cluster) {
        log_line(routine, {A, I(6)}, "minimum cluster size below 2, clusters formed with minimum size :: ",
                 min_size);
    }

    std::int32_t nsig = state::master_ev;
    std::int32_t pass = 0;
    while (unassigned() >= min_size) {
        ++pass;
        events::tell([&](run_observer &o) { o.clustering_pass_began(clustering_pass_event{pass, unassigned()}); });
        if (unassigned() != in_analysis) {
            for (individual &p : table()) p.in_subset = (p.in_analysis == 1 && p.cluster == 0) ? 1 : 0;
            std::int32_t n = subset_size();
            if (detail()) log_line(routine, {A, I(6)}, "remaining number of individuals to be clustered :: ", n);
            determine_eigenvalues_(&state::output);
            steps::significant_eigenvalues(eval_data(), &n, &nsig, &state::output);
            if (nsig == 1) break;
            significant_eigenvectors_(&nsig, &state::output);
        }
        if (nsig == 1) {
            log_text(routine, "remaining group of individuals is HOMOGENEOUS");
            break;
        }
        // The first pass clusters by the decomposition of the whole analysis.
        if (unassigned() == in_analysis) steps::require_dimensions(routine);
        // With a minimum size of 2 or more a pass always assigns (see above).
        if (!assign_cluster_from_cuts(nsig, min_size)) continue;
        ++state::n_cluster;
        for (individual &p : table()) {
            if (p.in_subset == 1) p.cluster = state::n_cluster;
        }
        if (detail()) log_line(routine, {A, I(6)}, "number of individuals to be clustered  :: ", unassigned());
    }

    const std::int32_t r = unassigned();
    if (r > 0) {
        if (detail()) log_blank();
        if (nsig == 1 && r >= min_size) {
            log_cluster(homogeneous_text, subset_size(), remaining_after_marked());
        } else {
            log_cluster(small_text, remaining_after_marked(), 0);
        }
        ++state::n_cluster;
        for (individual &p : table()) {
            if (p.cluster == 0) p.cluster = state::n_cluster;
        }
    }
    log_blank();
    log_text(routine, "CLUSTERING COMPLETED");
    events::heading(run_heading::clustering_completed);
}

extern "C" void determine_clusters_(void) {
    vdx::at_boundary([&] { vdx::steps::determine_clusters(); });
}
