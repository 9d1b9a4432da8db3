// Eigenvector rescaling: the cluster summary, the cluster file and the
// pooled within-cluster factors sd_ev, on clusters of sizes 10, 10 and 3.
#include "cohort_fixture.h"
#include "base/analysis_state.h"
#include "text/text_output.h"
#include "test_support.h"
#include "vardelmotrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vdx {
namespace {

using test::read_crlf_lines;
using test::scratch_dir;

// Three populations of 10, 10 and 3 and one more individual, 24, who is
// excluded; each individual's cluster is its population. The extension "ab"
// is shorter than five characters, so the file names hold three blanks.
class rescale_run {
public:
    // The order of the steps matters. The exclusion flags are set before determine_dimensions_,
    // which is why evec is expected to have 23 rows. The clusters and n_cluster are then set by
    // hand just before scale_eigenvectors_, so the tests know the partition exactly. The log is
    // opened a second time for the rescaling, and the tests expect its first line to be the first
    // line of that step. It is read back only after it is closed.
    explicit rescale_run(std::int32_t min_cluster) {
        test::reset_state();
        const std::string d = dir_.dir();
        vdx::test::set_output_dir(d, "ab");
        state::l_id = 6;
        state::min_cluster = min_cluster;
        state::output = 1;
        test::load_cohort(test::draw_cohort({10, 10, 3, 1}, {0.1}, 1500, 51));
        individual *ind = individuals();
        ind[23].in_analysis = 0;
        ind[23].in_subset = 0;
        ind[23].cluster = -1;
        open_run_log("test");
        determine_dimensions_();
        close_run_log();
        // The loop stops before index 23, so individual 24 keeps cluster -1 and belongs to none of
        // the three clusters.
        for (std::int32_t i = 0; i < 23; ++i) ind[i].cluster = ind[i].group;
        state::n_cluster = 3;
        open_run_log("test");
        scale_eigenvectors_();
        close_run_log();
        log = read_crlf_lines(dir_.file("VDX_log_ab   .txt"));
    }
    std::string file(std::string_view name) const { return dir_.file(name); }
    std::string dir() const { return dir_.dir(); }

    // Lines of the rescaling log without their line ends. The blank that closes a line is kept, so
    // expected strings must end in it too.
    std::vector<std::string> log;

private:
    scratch_dir dir_;
};

// Element of evec, stored column by column with one column per eigenvector. Both arguments count
// from zero: with 23 rows, row 2 of eigenvector 1 is at 2 + 1 * 23 = 25.
double loading(std::int64_t row, std::int64_t j) { return evec_data()[row + j * extent(state::evec, 0)]; }

// Pooled within-cluster sum of squares of eigenvector j over the clusters
// listed, each centred on its own mean.
double within_sum_of_squares(std::int64_t j, const std::vector<std::int32_t> &clusters) {
    double total = 0;
    for (const std::int32_t c : clusters) {
        double mean = 0;
        int members = 0;
        for (std::int64_t r = 0; r < 23; ++r) {
            // Rows of evec follow list_data, which holds individual numbers counted from 1, hence
            // the subtraction. The second pass must use the same mapping, or deviations would be
            // taken from another cluster's mean.
            if (individuals()[list_data()[r] - 1].cluster == c) {
                mean += loading(r, j);
                ++members;
            }
        }
        mean /= members;
        for (std::int64_t r = 0; r < 23; ++r) {
            if (individuals()[list_data()[r] - 1].cluster == c) total += std::pow(loading(r, j) - mean, 2);
        }
    }
    // An empty cluster list gives 0, the case in which no cluster is large.
    return total;
}

// Returns the index of the first line that matches exactly, closing blank included. When there is
// none it records a failure but does not stop the test, and returns log.size(), so callers must
// check the bound before they index the log.
std::size_t find_line(const std::vector<std::string> &log, const std::string &line) {
    for (std::size_t i = 0; i < log.size(); ++i) {
        if (log[i] == line) return i;
    }
    ADD_FAILURE() << "no line \"" << line << "\"";
    return log.size();
}

// The adjusted count is the members of large clusters less one for each such cluster. With
// min_cluster 5 or 10 the two clusters of 10 count, giving 20 - 2 = 18; with 3 all of them count,
// giving 23 - 3 = 20; with 11 none does, giving 0.
TEST(Rescale, SummaryCountsAndFactorsByClusterSize) {
    struct row {
        std::int32_t min_cluster;
        std::int32_t homogeneous, small, in_homogeneous, in_small, adj;
        std::vector<std::int32_t> large;
    };
    // A cluster of exactly min_cluster members is large; with no large
    // cluster at all nothing is rescaled.
    for (const row &r : {row{5, 2, 1, 20, 3, 18, {1, 2}}, row{10, 2, 1, 20, 3, 18, {1, 2}},
                        row{3, 3, 0, 23, 0, 20, {1, 2, 3}}, row{11, 0, 3, 0, 23, 0, {}}}) {
        SCOPED_TRACE(testing::Message() << "min_cluster " << r.min_cluster);
        rescale_run run(r.min_cluster);
        // The two helpers differ only in field width, 6 for the opening summary and 10 for the
        // adjustment block. 23 is printed as four blanks, the number and a closing blank in the
        // first.
        const auto count6 = [](const char *text, int v) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "%s%6d ", text, v);
            return std::string(buf);
        };
        const auto count10 = [](const char *text, int v) {
            char buf[128];
            std::snprintf(buf, sizeof buf, "%s%10d ", text, v);
            return std::string(buf);
        };
        const std::vector<std::string> head{
            " ",
            "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS ",
            count6("total number of clusters                      :: ", 3),
            count6("number of HOMOGENEOUS clusters                :: ", r.homogeneous),
            count6("number of       SMALL clusters                :: ", r.small),
            " ",
            count6("total number of individuals                   :: ", 23),
            count6("number of individuals in HOMOGENEOUS clusters :: ", r.in_homogeneous),
            count6("number of individuals in SMALL clusters       :: ", r.in_small),
            count6("number of individuals for which eigenvectors are to be rescaled :: ", 23),
        };
        ASSERT_GE(run.log.size(), head.size());
        EXPECT_EQ(std::vector<std::string>(run.log.begin(), run.log.begin() + 10), head);
        const std::size_t adjust =
            find_line(run.log, "adjust the number of individuals for small groups and number of homogenous groups ");
        // Also catches the log.size() that find_line returns for a missing line, before the four
        // lines after it are copied.
        ASSERT_LT(adjust + 4, run.log.size());
        EXPECT_EQ(std::vector<std::string>(run.log.begin() + static_cast<std::ptrdiff_t>(adjust) + 1,
                                           run.log.begin() + static_cast<std::ptrdiff_t>(adjust) + 5),
                  (std::vector<std::string>{
                      count10("number of individuals                    :: ", 23),
                      count10("number of indivdiuals in large clusters  :: ", r.in_homogeneous),
                      count10("number of large clusters                 :: ", r.homogeneous),
                      count10("adjusted number of ind in large clusters :: ", r.adj),
                  }));
        const bool rescaled = r.adj > 0;
        EXPECT_EQ(run.log[adjust + 5],
                  rescaled ? " " : "no large cluster to measure the spread: the distances are not rescaled ");

        const std::int32_t nev = state::master_ev;
        // The factor loop starts at the second eigenvector, so with a single one it would check
        // nothing.
        ASSERT_GE(nev, 3);
        ASSERT_EQ(extent(state::sd_ev, 0), nev);
        ASSERT_EQ(extent(state::evec, 0), 23);
        // The first eigenvector is outside the formula below: its factor is exactly 1 in every
        // case.
        EXPECT_EQ(sd_ev_data()[0], 1.0);
        for (std::int32_t j = 1; j < nev; ++j) {
            // The small cluster's members add nothing to the spread.
            const double expected = rescaled ? std::sqrt(23.0 * within_sum_of_squares(j, r.large) / r.adj) : 1.0;
            EXPECT_NEAR(sd_ev_data()[j], expected, 1e-12 * expected) << "eigenvector " << j + 1;
            EXPECT_TRUE(std::isfinite(sd_ev_data()[j]));
        }
        for (std::int32_t i = 0; i < 23; ++i) {
            EXPECT_TRUE(std::isfinite(min_distance_data()[i])) << "individual " << i + 1;
        }
    }
}

TEST(Rescale, ClusterFileHoldsTheRawLoadingsOfEveryoneInTheAnalysis) {
    rescale_run run(5);
    const std::string name = run.file("clusters_ab   .txt");
    const std::vector<std::string> lines = read_crlf_lines(name);
    ASSERT_EQ(lines.size(), 23u);  // individual 24 is excluded
    const std::int32_t nev = state::master_ev;
    for (std::int64_t r = 0; r < 23; ++r) {
        // Row r can be paired with individual r directly because the only excluded individual is
        // the last one.
        const individual &p = individuals()[r];
        char buf[64];
        // The identifier is six characters long, such as ID0001, which matches the l_id of 6 set
        // in rescale_run.
        std::snprintf(buf, sizeof buf, "ID%04d%3d%3d%3d%6d", static_cast<int>(r + 1), p.sex, p.dx, p.group, p.cluster);
        std::string expected = buf;
        for (std::int32_t j = 0; j < nev; ++j) {
            // The loading is expected as it stands in evec, without the sd_ev factor applied.
            std::snprintf(buf, sizeof buf, "%10.6f", loading(r, j));
            expected += buf;
        }
        EXPECT_EQ(lines[static_cast<std::size_t>(r)], expected) << "line " << r + 1;
    }
    const std::size_t at = find_line(
        run.log, "cluster assignments can be found in file (format: id, sex, dx, cluster, eigenvectors) :: ");
    // The file name is logged on the line after the announcement, so that line has to exist before
    // it is read.
    ASSERT_LT(at + 1, run.log.size());
    EXPECT_EQ(run.log[at + 1], "        " + name + " ");
}

}  // namespace
}  // namespace vdx
