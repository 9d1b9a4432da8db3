// The cluster determination against its passes written out literally: the
// memberships of every cut taken from hcass_ with lev = k, every count made
// by walking the table, and the clusters examined in the order isort_ leaves
// with control -2. Both run from the same decomposition of the whole
// analysis; their logs, clusters and n_cluster must agree line for line.
#include "cohort_fixture.h"
#include "hc_workspace.h"
#include "base/analysis_state.h"
#include "text/text_output.h"
#include "test_support.h"
#include "vardelmotrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace vdx {
namespace {

using ints = std::vector<std::int32_t>;

constexpr const char *routine = "determine_clusters";

// The table is walked afresh on each call, so a result reflects the marks and cluster numbers as
// they stand at that moment. The order of marking, logging and assigning therefore decides the
// numbers in the log.
std::int32_t count(const std::function<bool(const individual &)> &pred) {
    std::int32_t n = 0;
    for (std::int32_t i = 0; i < state::n_ind; ++i) n += pred(individuals()[i]) ? 1 : 0;
    return n;
}
std::int32_t unassigned() {
    return count([](const individual &p) { return p.cluster == 0; });
}
std::int32_t marked() {
    return count([](const individual &p) { return p.in_subset == 1; });
}
// Leaves out a group that is marked but not yet numbered. With 120 unassigned and 30 of them
// marked, the result is 90. Excluded individuals carry cluster -1 and are not counted.
std::int32_t remaining() {
    return count([](const individual &p) { return p.cluster == 0 && p.in_subset == 0; });
}
// Prints the number the cluster is about to get, so it must be called before n_cluster is raised.
void cluster_line(const char *text, std::int32_t a, std::int32_t b) {
    log_line(routine, {A, I(6), A, I(6), A, I(6)}, text, state::n_cluster + 1, " # individuals :: ", a,
             " remaining :: ", b);
}

// One cut: true when a cluster of it was assigned (marked in in_subset).
bool examine_cut(std::int32_t n, std::int32_t k, const ints &ia, const ints &ib, const ints &master_list,
                 ints &old_cluster, std::int32_t &nsig) {
    const bool detail = state::output == 2;
    ints iclass(static_cast<std::size_t>(n) * static_cast<std::size_t>(k));
    ints hvals(static_cast<std::size_t>(k));
    std::vector<double> crit(static_cast<std::size_t>(n));
    hcass_(&n, ia.data(), ib.data(), crit.data(), &k, iclass.data(), hvals.data());
    // The cut into k clusters is column k - 2, counted from zero. With n = 120 and k = 3 it covers
    // elements 120 to 239.
    const ints iclus(iclass.begin() + static_cast<std::ptrdiff_t>(n) * (k - 2),
                     iclass.begin() + static_cast<std::ptrdiff_t>(n) * (k - 1));
    ints nclus(static_cast<std::size_t>(k), 0);
    for (const std::int32_t c : iclus) ++nclus[static_cast<std::size_t>(c - 1)];
    // iy carries the labels along while the sizes in ix are sorted. Sizes 60, 30, 30 for labels 2,
    // 1, 3 give the examination order 2, 1, 3. Ties are left to isort_ itself, because the order
    // among equal sizes decides which cluster is numbered first.
    ints ix = nclus, iy(static_cast<std::size_t>(k));
    for (std::int32_t c = 1; c <= k; ++c) iy[static_cast<std::size_t>(c - 1)] = c;
    const std::int32_t decreasing = -2;
    isort_(ix.data(), iy.data(), &k, &decreasing);

    for (const std::int32_t c : iy) {
        std::size_t p = 0;
        while (iclus[p] != c) ++p;
        // Labels can change from one cut to the next, so a cluster is traced back through its
        // first member. Cuts are nested, so equal counts mean equal membership. At k = 2 the old
        // labels are all 0, before equals n, and neither cluster passes for undivided.
        const std::int32_t q = old_cluster[p];
        std::int32_t now = 0, before = 0;
        for (std::size_t i = 0; i < iclus.size(); ++i) {
            now += iclus[i] == c ? 1 : 0;
            before += old_cluster[i] == q ? 1 : 0;
        }
        if (now == before) {
            if (detail) {
                log_text(routine, "cluster not divided");
                log_line(routine, {A, I(6), A, I(6)}, "previous count :: ", now, " new count :: ", before);
            }
            continue;
        }
        for (std::int32_t i = 0; i < state::n_ind; ++i) individuals()[i].in_subset = 0;
        for (std::size_t i = 0; i < iclus.size(); ++i) {
            // Row i of the cut belongs to individual master_list[i], a number starting at 1, hence
            // the - 1 for the table index.
            if (iclus[i] == c) individuals()[master_list[i] - 1].in_subset = 1;
        }
        std::int32_t s = marked();
        // The size is tested before any decomposition, so a small cluster is assigned whatever its
        // structure. On return true the marks stay in place, and the caller numbers exactly those
        // individuals.
        if (s < state::min_cluster) {
            if (detail) log_blank();
            cluster_line("      Small cluster :: ", s, remaining());
            return true;
        }
        determine_eigenvalues_(&state::output);
        s = static_cast<std::int32_t>(extent(state::eval, 0));
        // nsig belongs to the caller and is overwritten for each cluster that gets this far, so
        // after the cut it describes the last cluster decomposed, not the whole group.
        significant_eigenvalues_(eval_data(), &s, &nsig, &state::output);
        if (nsig == 1) {
            if (detail) log_blank();
            cluster_line("Homogeneous cluster :: ", s, remaining());
            return true;
        }
    }
    // Reached only when nothing was assigned; this cut is then what the one at k + 1 is compared
    // with.
    old_cluster = iclus;
    return false;
}

void plain_cluster_determination() {
    const bool detail = state::output == 2;
    state::n_cluster = 0;
    const std::int32_t in_analysis = count([](const individual &p) { return p.in_analysis == 1; });
    log_blank();
    log_text(routine, "ASSIGN THE CLUSTERS TO THE INDIVIDUALS");
    log_line(routine, {A, I(6)}, "minimum cluster size required                 :: ", state::min_cluster);
    log_line(routine, {A, I(6)}, "number of individuals to be clustered         :: ", in_analysis);
    log_line(routine, {A, I(6)}, "base number of significant eigenvalues        :: ", state::master_ev - 1);
    std::int32_t nsig = state::master_ev;
    for (;;) {
        if (unassigned() < state::min_cluster) break;
        // Equality holds only in the first pass, which uses the decomposition left by
        // determine_dimensions_. Each later pass marks the individuals still without a cluster and
        // decomposes them anew.
        if (unassigned() != in_analysis) {
            for (std::int32_t i = 0; i < state::n_ind; ++i) {
                individual &p = individuals()[i];
                p.in_subset = p.in_analysis == 1 && p.cluster == 0 ? 1 : 0;
            }
            std::int32_t n = marked();
            if (detail) log_line(routine, {A, I(6)}, "remaining number of individuals to be clustered :: ", n);
            determine_eigenvalues_(&state::output);
            significant_eigenvalues_(eval_data(), &n, &nsig, &state::output);
            if (nsig == 1) break;
            significant_eigenvectors_(&nsig, &state::output);
        }
        // Only a first pass with master_ev of 1 gets here with nsig 1. Later passes leave at the
        // break above, without this text.
        if (nsig == 1) {
            log_text(routine, "remaining group of individuals is HOMOGENEOUS");
            break;
        }
        std::int32_t n = marked();
        // A copy, because examine_cut marks and decomposes other subsets while the rows of this
        // pass must keep their individuals.
        const ints master_list(list_data(), list_data() + n);
        const std::size_t un = static_cast<std::size_t>(n);
        std::vector<double> coordinates(un * static_cast<std::size_t>(nsig));
        // Scales each row of the column-major eigenvectors to length 1, so that only its direction
        // counts in the clustering. A row (3, 4) becomes (0.6, 0.8).
        for (std::size_t i = 0; i < un; ++i) {
            double sum = 0.0;
            for (std::int32_t j = 0; j < nsig; ++j) {
                const double v = evec_data()[i + un * static_cast<std::size_t>(j)];
                sum += v * v;
            }
            for (std::int32_t j = 0; j < nsig; ++j) {
                coordinates[i + un * static_cast<std::size_t>(j)] =
                    evec_data()[i + un * static_cast<std::size_t>(j)] / std::sqrt(sum);
            }
        }
        test::hc_workspace w(n, nsig);
        w.run(coordinates.data(), 1);  // Ward
        const ints &ia = w.ia;
        const ints &ib = w.ib;
        ints old_cluster(un, 0);
        bool assigned = false;
        // One merge history serves all cuts of the pass. At k = n everyone is single, and the pair
        // split last gives clusters of size 1, below a minimum of 2, so the loop assigns by then.
        for (std::int32_t k = 2; k <= n && !assigned; ++k) {
            assigned = examine_cut(n, k, ia, ib, master_list, old_cluster, nsig);
        }
        // A failed assertion returns from this function, which also leaves the enclosing endless
        // loop.
        ASSERT_TRUE(assigned) << "a pass with a minimum size of 2 or more always assigns";
        ++state::n_cluster;
        for (std::int32_t i = 0; i < state::n_ind; ++i) {
            if (individuals()[i].in_subset == 1) individuals()[i].cluster = state::n_cluster;
        }
        if (detail) log_line(routine, {A, I(6)}, "number of individuals to be clustered  :: ", unassigned());
    }
    const std::int32_t r = unassigned();
    if (r > 0) {
        if (detail) log_blank();
        // nsig may still be 1 from a homogeneous cluster assigned in the pass before, so the size
        // is tested too. In the homogeneous case the rest is marked, so marked() is its size and
        // remaining() is 0.
        if (nsig == 1 && r >= state::min_cluster) {
            cluster_line("Homogeneous cluster :: ", marked(), remaining());
        } else {
            // After a pass the marks are still on the cluster just numbered, so remaining() counts
            // the whole rest. When no pass was made, everyone is still marked and it gives 0.
            cluster_line("      Small cluster :: ", remaining(), 0);
        }
        ++state::n_cluster;
        for (std::int32_t i = 0; i < state::n_ind; ++i) {
            if (individuals()[i].cluster == 0) individuals()[i].cluster = state::n_cluster;
        }
    }
    log_blank();
    log_text(routine, "CLUSTERING COMPLETED");
}

struct outcome {
    std::vector<std::string> log;
    ints clusters;
    std::int32_t n_cluster = 0;
};

// Every call rebuilds the state and repeats the decomposition, since a step overwrites marks,
// eigenvalues and clusters. The second run thus starts where the first did.
outcome run(const test::cohort &c, std::int32_t min_cluster, std::int32_t output, const ints &excluded,
            const std::function<void()> &step) {
    test::reset_state();
    test::scratch_dir dir;
    const std::string d = dir.dir();
    vdx::test::set_output_dir(d, "rv");
    state::l_id = 6;
    state::min_cluster = min_cluster;
    state::output = output;
    test::load_cohort(c);
    for (const std::int32_t i : excluded) {
        // Both fields are needed: in_analysis keeps the individual out of the total, and cluster
        // -1 out of the unassigned count. The two must be equal at the start for the first pass to
        // be recognised.
        individuals()[i - 1].in_analysis = 0;
        individuals()[i - 1].cluster = -1;
    }
    open_run_log("test");
    determine_dimensions_();
    close_run_log();
    open_run_log("test");
    step();
    close_run_log();
    outcome o;
    // The run name is padded with blanks to five characters in the file name.
    o.log = test::read_crlf_lines(dir.file("VDX_log_rv   .txt"));
    for (std::int32_t i = 0; i < state::n_ind; ++i) o.clusters.push_back(individuals()[i].cluster);
    o.n_cluster = state::n_cluster;
    return o;
}

TEST(ClustersLiteralPasses, AgreeWithCutsTakenFromHcassAndCountsFromTheTable) {
    struct row {
        const char *name;
        ints sizes;
        std::vector<double> divergence;
        ints branch;
        double branch_divergence;
        std::int32_t min_cluster;
        ints excluded;
        std::uint64_t seed;
    };
    const std::vector<row> rows{
        // Two branches of two populations.
        {"branches", {30, 30, 30, 30}, {0.04, 0.04, 0.02, 0.02}, {0, 0, 1, 1}, 0.15, 10, {}, 21},
        // Far individuals below the minimum size, and exclusions.
        {"far few", {25, 25, 4}, {0.03, 0.03, 0.3}, {}, 0.0, 6, {3, 40}, 14},
        // Equal populations and small minimum sizes.
        {"equal halves", {20, 20}, {0.06}, {}, 0.0, 3, {}, 5},
        {"many close", {12, 12, 12, 12, 12}, {0.02}, {}, 0.0, 4, {7}, 9},
        // One population: later cuts leave clusters undivided, and the last
        // group is small.
        {"one population", {40}, {0.05}, {}, 0.0, 8, {}, 3},
        {"weak structure", {15, 15, 15}, {0.01}, {}, 0.0, 5, {}, 17},
        {"tiny minimum", {10, 10, 10}, {0.2}, {}, 0.0, 2, {}, 23},
    };
    for (const row &r : rows) {
        const test::cohort c = test::draw_cohort(r.sizes, r.divergence, 1500, r.seed, r.branch, r.branch_divergence);
        // Level 2 adds the detail lines; level 1 checks that the library leaves them out as well.
        for (const std::int32_t output : {1, 2}) {
            SCOPED_TRACE(testing::Message() << r.name << ", output " << output);
            const outcome plain = run(c, r.min_cluster, output, r.excluded, plain_cluster_determination);
            const outcome library = run(c, r.min_cluster, output, r.excluded, [] { determine_clusters_(); });
            EXPECT_EQ(library.log, plain.log);
            EXPECT_EQ(library.clusters, plain.clusters);
            EXPECT_EQ(library.n_cluster, plain.n_cluster);
            // Keeps two runs that both formed no cluster from counting as agreement.
            EXPECT_GE(plain.n_cluster, 1);
        }
    }
}

}  // namespace
}  // namespace vdx
