// A member of a group whose row of significant eigenvectors is zero has no
// direction to cluster by; the run ends naming that individual.
#include "base/analysis_state.h"
#include "text/text_output.h"
#include "test_support.h"
#include "vardelmotrix.h"
#include "engine/steps.h"

#include <gtest/gtest.h>

#include <string>

namespace vdx {
namespace {

TEST(ClustersFailure, AZeroEigenvectorRowEndsTheRunNamingTheIndividual) {
    test::scratch_dir dir;
    test::reset_state();
    const std::string d = dir.dir();
    vdx::test::set_output_dir(d, "zr001");
    state::l_id = 4;
    state::min_cluster = 2;
    state::output = 1;
    state::n_ind = 4;
    state::master_ev = 2;
    allocate_array(state::ind, 4, 1, sizeof(individual), "test", "ind");
    allocate_array(state::list, 4, 1, sizeof(std::int32_t), "test", "list");
    allocate_array(state::evec, 4, 2, sizeof(double), "test", "evec");
    const char *ids[] = {"p001", "p002", "p003", "p004"};
    for (int i = 0; i < 4; ++i) {
        individual &who = individuals()[i];
        assign_text(who.id, id_length, ids[i]);
        who.in_analysis = who.in_subset = 1;
        who.cluster = 0;
        list_data()[i] = i + 1;
    }
    // Column-major 4 x 2; row 3 (individual p003) is zero in both columns.
    const double loadings[] = {0.5, 0.5, 0.0, 0.5, 0.6, -0.6, 0.0, 0.1};
    std::copy(loadings, loadings + 8, evec_data());
    EXPECT_RUN_ERROR(
        {
            open_run_log("test");
            steps::determine_clusters();
        },
        2, "determine_clusters: individual \"p003\" has no significant eigenvector loading");
    close_run_log();
}

}  // namespace
}  // namespace vdx
