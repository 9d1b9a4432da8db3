// Recursive cluster determination: the planted populations of synthetic
// cohorts come back as the clusters, and the log says how.
#include "cohort_fixture.h"
#include "base/analysis_state.h"
#include "text/text_output.h"
#include "test_support.h"
#include "vardelmotrix.h"
#include "engine/steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace vdx {
namespace {

using test::cohort;
using test::draw_cohort;
using test::load_cohort;
using test::read_crlf_lines;
using test::scratch_dir;

constexpr const char *log_name = "VDX_log_clu01.txt";

// The state of a run up to determine_clusters_: the parameters, the cohort,
// the exclusions and, when `decompose`, the problem dimension. The log of
// determine_clusters_ alone goes to a log of its own.
class cluster_run {
public:
    cluster_run(const cohort &c, std::int32_t min_cluster, std::int32_t output,
                const std::vector<std::int32_t> &excluded, bool decompose) {
        test::reset_state();
        const std::string d = dir_.dir();
        vdx::test::set_output_dir(d, "clu01");
        state::l_id = 6;
        state::min_cluster = min_cluster;
        state::output = output;
        load_cohort(c);
        for (const std::int32_t i : excluded) {
            individuals()[i - 1].in_analysis = 0;
            individuals()[i - 1].in_subset = 0;
            individuals()[i - 1].cluster = -1;
        }
        if (decompose) {
            open_run_log("test");
            determine_dimensions_();
            close_run_log();
        }
    }
    // Runs the step; returns its log.
    std::vector<std::string> determine() {
        open_run_log("test");
        determine_clusters_();
        close_run_log();
        return read_crlf_lines(dir_.file(log_name));
    }
    std::vector<std::int32_t> clusters() const {
        std::vector<std::int32_t> c;
        for (std::int32_t i = 0; i < state::n_ind; ++i) c.push_back(individuals()[i].cluster);
        return c;
    }

private:
    scratch_dir dir_;
};

// Clusters and populations are the same partition when cluster -> population
// and population -> cluster are both functions.
void expect_same_partition(const std::vector<std::int32_t> &clusters, const std::vector<std::int32_t> &population,
                           const std::vector<std::int32_t> &excluded) {
    std::map<std::int32_t, std::int32_t> to_population, to_cluster;
    for (std::size_t i = 0; i < clusters.size(); ++i) {
        const std::int32_t person = static_cast<std::int32_t>(i) + 1;
        if (std::find(excluded.begin(), excluded.end(), person) != excluded.end()) {
            EXPECT_EQ(clusters[i], -1) << "excluded individual " << person;
            continue;
        }
        const auto [pc, new_c] = to_population.emplace(clusters[i], population[i]);
        const auto [cp, new_p] = to_cluster.emplace(population[i], clusters[i]);
        EXPECT_EQ(pc->second, population[i]) << "cluster " << clusters[i] << " mixes populations at " << person;
        EXPECT_EQ(cp->second, clusters[i]) << "population " << population[i] << " split at " << person;
    }
}

std::vector<std::string> lines_starting_with(const std::vector<std::string> &log,
                                             const std::vector<std::string> &prefixes) {
    std::vector<std::string> out;
    for (const std::string &l : log) {
        for (const std::string &p : prefixes) {
            if (l.rfind(p, 0) == 0) {
                out.push_back(l);
                break;
            }
        }
    }
    return out;
}

TEST(ClustersDetermine, PlantedPopulationsAreRecovered) {
    struct row {
        const char *name;
        std::vector<std::int32_t> sizes;
        std::vector<double> divergence;
        std::int32_t min_cluster;
        std::uint64_t seed;
    };
    const std::vector<row> rows{
        {"two populations", {40, 40}, {0.05}, 10, 11},
        {"three populations of unequal sizes", {50, 35, 25}, {0.05}, 10, 12},
        {"four populations", {30, 30, 30, 30}, {0.08}, 10, 13},
        // The far population is smaller than min_cluster: it must come out as
        // a cluster of its own, assigned as small.
        {"two populations and a few far individuals", {40, 40, 3}, {0.03, 0.03, 0.3}, 5, 14},
    };
    const std::vector<std::int32_t> excluded{2};
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        const cohort c = draw_cohort(r.sizes, r.divergence, 2000, r.seed);
        cluster_run run(c, r.min_cluster, 1, excluded, true);
        const std::vector<std::string> log = run.determine();
        EXPECT_EQ(state::n_cluster, static_cast<std::int32_t>(r.sizes.size()));
        expect_same_partition(run.clusters(), c.population, excluded);
        const auto small = lines_starting_with(log, {"      Small cluster :: "});
        const bool has_small_population =
            std::any_of(r.sizes.begin(), r.sizes.end(), [&](std::int32_t s) { return s < r.min_cluster; });
        ASSERT_EQ(small.size(), has_small_population ? 1u : 0u);
        if (has_small_population) {
            EXPECT_NE(small[0].find(" # individuals ::      3 remaining :: "), std::string::npos);
        }
    }
}

// Branches {A, B} and {C, D}, A and B further apart than C and D: the first
// cut gives two groups of 60 that are neither small nor homogeneous; the next
// cut splits {A, B} (its merge came last), and {C, D}, unchanged, is only
// reported. isort_ then puts {C, D} (label 2) first, A (label 1, it holds
// individual 1) before B (label 3), so A is cluster 1. In the next pass
// (B, {C, D}) the larger {C, D} comes first again and B is cluster 2; of the
// two equal halves C and D, label 1 (C) is examined first.
TEST(ClustersDetermine, DetailLinesFollowThePassesAndCuts) {
    const cohort c = draw_cohort({30, 30, 30, 30}, {0.04, 0.04, 0.02, 0.02}, 3000, 21, {0, 0, 1, 1}, 0.15);
    cluster_run run(c, 10, 2, {}, true);
    const std::vector<std::string> log = run.determine();
    std::vector<std::int32_t> expected_clusters;
    for (const std::int32_t p : c.population) expected_clusters.push_back(p + 1);
    EXPECT_EQ(run.clusters(), expected_clusters);
    const std::vector<std::string> expected{
        "ASSIGN THE CLUSTERS TO THE INDIVIDUALS ",
        "minimum cluster size required                 ::     10 ",
        "number of individuals to be clustered         ::    120 ",
        "base number of significant eigenvalues        ::      3 ",
        "cluster not divided ",
        "previous count ::     60 new count ::     60 ",
        "Homogeneous cluster ::      1 # individuals ::     30 remaining ::     90 ",
        "number of individuals to be clustered  ::     90 ",
        "remaining number of individuals to be clustered ::     90 ",
        "Homogeneous cluster ::      2 # individuals ::     30 remaining ::     60 ",
        "number of individuals to be clustered  ::     60 ",
        "remaining number of individuals to be clustered ::     60 ",
        "Homogeneous cluster ::      3 # individuals ::     30 remaining ::     30 ",
        "number of individuals to be clustered  ::     30 ",
        "remaining number of individuals to be clustered ::     30 ",
        "Homogeneous cluster ::      4 # individuals ::     30 remaining ::      0 ",
        "CLUSTERING COMPLETED ",
    };
    EXPECT_EQ(lines_starting_with(log, {"ASSIGN", "minimum cluster", "number of individuals to be clustered", "base number",
                                        "cluster not", "previous count", "Homogeneous", "      Small",
                                        "remaining", "CLUSTERING"}),
              expected);
    // Every cluster line comes after an empty line.
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i].rfind("Homogeneous cluster", 0) == 0) {
            EXPECT_EQ(log[i - 1], " ") << "line " << i + 1;
        }
    }
}

// Runs that make no pass or stop at once: the whole log of the step.
TEST(ClustersDetermine, RunsWithoutCutsLogExactly) {
    struct row {
        const char *name;
        std::int32_t individuals;
        std::int32_t min_cluster;
        std::int32_t master_ev;
        std::int32_t output;
        std::vector<std::string> log;
    };
    const std::string start = "ASSIGN THE CLUSTERS TO THE INDIVIDUALS ";
    const std::vector<row> rows{
        // Everyone unassigned is still marked by the decomposition of the
        // whole analysis, so the closing line counts 0 individuals.
        {"fewer individuals than min_cluster", 5, 5, 3, 1,
         {" ", start, "minimum cluster size required                 ::      5 ",
          "number of individuals to be clustered         ::      4 ",
          "base number of significant eigenvalues        ::      2 ",
          "      Small cluster ::      1 # individuals ::      0 remaining ::      0 ", " ",
          "CLUSTERING COMPLETED "}},
        {"fewer individuals than min_cluster, detailed", 5, 5, 3, 2,
         {" ", start, "minimum cluster size required                 ::      5 ",
          "number of individuals to be clustered         ::      4 ",
          "base number of significant eigenvalues        ::      2 ", " ",
          "      Small cluster ::      1 # individuals ::      0 remaining ::      0 ", " ",
          "CLUSTERING COMPLETED "}},
        {"one significant eigenvalue", 11, 5, 1, 1,
         {" ", start, "minimum cluster size required                 ::      5 ",
          "number of individuals to be clustered         ::     10 ",
          "base number of significant eigenvalues        ::      0 ",
          "remaining group of individuals is HOMOGENEOUS ",
          "Homogeneous cluster ::      1 # individuals ::     10 remaining ::      0 ", " ",
          "CLUSTERING COMPLETED "}},
        {"one significant eigenvalue, detailed", 11, 5, 1, 2,
         {" ", start, "minimum cluster size required                 ::      5 ",
          "number of individuals to be clustered         ::     10 ",
          "base number of significant eigenvalues        ::      0 ",
          "remaining group of individuals is HOMOGENEOUS ", " ",
          "Homogeneous cluster ::      1 # individuals ::     10 remaining ::      0 ", " ",
          "CLUSTERING COMPLETED "}},
        // A minimum size below 2 is taken as 2, and the log says so.
        {"min_cluster 0", 11, 0, 1, 1,
         {" ", start, "minimum cluster size required                 ::      0 ",
          "number of individuals to be clustered         ::     10 ",
          "base number of significant eigenvalues        ::      0 ",
          "minimum cluster size below 2, clusters formed with minimum size ::      2 ",
          "remaining group of individuals is HOMOGENEOUS ",
          "Homogeneous cluster ::      1 # individuals ::     10 remaining ::      0 ", " ",
          "CLUSTERING COMPLETED "}},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.name);
        // Individual 3 is excluded; the decomposition of the rest is what
        // determine_dimensions_ would have left (in_subset = in_analysis).
        const cohort c = draw_cohort({r.individuals}, {0.05}, 50, 31);
        cluster_run run(c, r.min_cluster, r.output, {3}, false);
        state::master_ev = r.master_ev;
        EXPECT_EQ(run.determine(), r.log);
        EXPECT_EQ(state::n_cluster, 1);
        std::vector<std::int32_t> expected(static_cast<std::size_t>(r.individuals), 1);
        expected[2] = -1;
        EXPECT_EQ(run.clusters(), expected);
    }
}

// With min_cluster 1, two individuals are cut into two single ones, neither
// small nor homogeneous: the passes would never end. Taken as 2, the first
// one is a small cluster and the second closes the run.
TEST(ClustersDetermine, MinimumSizeOneEndsOnAGroupOfTwo) {
    const cohort c = draw_cohort({2}, {0.05}, 200, 41);
    cluster_run run(c, 1, 1, {}, true);
    const std::vector<std::string> log = run.determine();
    EXPECT_EQ(run.clusters(), (std::vector<std::int32_t>{1, 2}));
    EXPECT_EQ(state::n_cluster, 2);
    EXPECT_EQ(lines_starting_with(log, {"minimum cluster size below", "      Small"}),
              (std::vector<std::string>{
                  "minimum cluster size below 2, clusters formed with minimum size ::      2 ",
                  "      Small cluster ::      1 # individuals ::      1 remaining ::      1 ",
                  "      Small cluster ::      2 # individuals ::      1 remaining ::      0 ",
              }));
}

}  // namespace
}  // namespace vdx

namespace vdx {
namespace {

// Called without the decomposition of the whole analysis (a host that skips
// determine_dimensions_), the step ends the run instead of reading
// eigenvectors that are not there.
TEST(ClustersDetermineFailure, MissingDecompositionEndsTheRun) {
    const cohort c = draw_cohort({12}, {0.05}, 50, 61);
    cluster_run run(c, 5, 1, {}, false);
    state::master_ev = 3;
    EXPECT_RUN_ERROR(
        {
            open_run_log("test");
            steps::determine_clusters();
        },
        2,
        "determine_clusters: list does not belong to the subset marked now: call determine_dimensions_ first");
    close_run_log();
}

}  // namespace
}  // namespace vdx
