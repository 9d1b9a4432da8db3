// A host may call the exported step routines itself. Called in another
// order than the run's, every routine either does its work or ends the run
// with status 2 naming the routine to call first: it never crashes, hangs
// or reads arrays that are not there.
#include "reliability_support.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <functional>
#include <regex>
#include <string>
#include <vector>

namespace vdx::reliability {
namespace {

struct step {
    const char *name;
    std::function<void()> call;
};

std::int32_t eigenvectors() { return state::master_ev >= 1 ? state::master_ev : 3; }

const std::string &param() {
    static const std::string p = test::padded("params.txt", 100);
    return p;
}

// The steps of a choice C run in their order, then the matching steps.
const std::vector<step> &pipeline() {
    static const std::vector<step> s = {
        {"read_input_data_", [] { read_input_data_(param().data()); }},
        {"read_mmp_matrix_", [] { read_mmp_matrix_(); }},
        {"transform_mmp_matrix_", [] { transform_mmp_matrix_(); }},
        {"exclude_individuals_", [] { exclude_individuals_(); }},
        {"determine_dimensions_", [] { determine_dimensions_(); }},
        {"determine_clusters_", [] { determine_clusters_(); }},
        {"scale_eigenvectors_", [] { scale_eigenvectors_(); }},
        {"write_minimum_distance_data_", [] { write_minimum_distance_data_(); }},
    };
    return s;
}

// Every exported routine that reads the shared state.
const std::vector<step> &routines() {
    static const std::vector<step> s = [] {
        std::vector<step> r(pipeline().begin() + 1, pipeline().end());
        r.push_back({"determine_eigenvalues_", [] {
                         const std::int32_t level = 2;
                         determine_eigenvalues_(&level);
                     }});
        r.push_back({"significant_eigenvectors_", [] {
                         const std::int32_t nev = eigenvectors(), level = 2;
                         significant_eigenvectors_(&nev, &level);
                     }});
        r.push_back({"write_eigenvalue_decomposition_", [] {
                         const std::int32_t nev = eigenvectors();
                         write_eigenvalue_decomposition_(&nev);
                     }});
        r.push_back({"calculate_distance_njw_", [] {
                         const std::int32_t nev = eigenvectors(), level = 2, store = 1;
                         calculate_distance_njw_(&nev, &level, &store);
                     }});
        r.push_back({"write_matching_files_", [] {
                         const std::int32_t nev = eigenvectors();
                         write_matching_files_(&nev);
                     }});
        return r;
    }();
    return s;
}

class StepOrder : public scratch_run {
protected:
    void SetUp() override {
        scratch_run::SetUp();
        test::write_file(dir.file("cohort.mmp"), cohort_mmp(24, 2, 3));
        test::write_file(dir.file("exclude.txt"), "G1-0002\n");
        test::write_file(dir.file("params.txt"), parameter_text("cohort.mmp", "exclude.txt", 7));
    }
    // The first `done` steps of the run, then `r`, in a child.
    static child_outcome after(std::size_t done, const step &r) {
        return run_in_child(
            [&] {
                for (std::size_t k = 0; k < done; ++k) pipeline()[k].call();
                r.call();
            },
            30);
    }
};

// On a fresh state and after every step of the run, each routine does its
// work or names the step that must run first; the table holds the orders
// that crashed or never returned before the routines checked their state.
TEST_F(StepOrder, EveryRoutineAfterEveryEarlierStepEndsCleanly) {
    const struct {
        std::size_t done;
        const char *routine;
        const char *first;
    } named[] = {
        {0, "read_mmp_matrix_", "read_input_data_"},
        {0, "determine_clusters_", "read_input_data_"},
        {1, "exclude_individuals_", "read_mmp_matrix_"},
        {1, "write_eigenvalue_decomposition_", "read_mmp_matrix_"},
        {1, "write_minimum_distance_data_", "read_mmp_matrix_"},
        {1, "scale_eigenvectors_", "read_mmp_matrix_"},
        {1, "calculate_distance_njw_", "read_mmp_matrix_"},
        {4, "write_eigenvalue_decomposition_", "significant_eigenvectors_"},
        {4, "determine_clusters_", "determine_dimensions_"},
        {4, "scale_eigenvectors_", "determine_clusters_"},
        {4, "write_minimum_distance_data_", "significant_eigenvectors_"},
        {5, "write_minimum_distance_data_", "calculate_distance_njw_"},
        {2, "read_mmp_matrix_", "deallocate_arrays_"},
    };
    // A subset that nobody marked (no exclusion applied, so nobody in the
    // analysis) is reported as the empty subset it is.
    const std::regex empty_subset("error in significant_eigenvectors: [0-9]+ eigenvectors .* were asked of a "
                                  "subset of 0 individuals");
    const std::regex call_first("error in ([a-z_]+): .*: call ([a-z_]+) first\n");
    for (std::size_t done = 0; done <= pipeline().size(); ++done) {
        for (const step &r : routines()) {
            SCOPED_TRACE(std::string(r.name) + " after " + std::to_string(done) + " steps");
            const child_outcome o = after(done, r);
            ASSERT_TRUE(o.exited) << "signal " << o.status << "\n" << o.err;
            std::smatch m;
            if (o.status != 0) {
                EXPECT_EQ(o.status, 2) << o.err;
                EXPECT_TRUE(std::regex_search(o.err, m, call_first) || std::regex_search(o.err, empty_subset))
                    << o.err;
            }
            for (const auto &n : named) {
                if (n.done != done || r.name != std::string(n.routine)) continue;
                EXPECT_EQ(o.status, 2) << o.err;
                EXPECT_EQ(m.size() == 3 ? m[2].str() : o.err, n.first);
                EXPECT_EQ(m.size() == 3 ? m[1].str() + "_" : o.err, r.name);
            }
        }
    }
}

// After a whole run the scalars keep their values (n_ind among them) while
// every array is released: each routine then names what to call first
// instead of reading n_ind entries of arrays that are gone.
TEST_F(StepOrder, EveryRoutineAfterAWholeRunNamesWhatToCallFirst) {
    const std::regex call_first("error in ([a-z_]+): .*: call ([a-z_]+) first\n");
    for (const step &r : routines()) {
        SCOPED_TRACE(r.name);
        const child_outcome o = run_in_child(
            [&] {
                genetic_distance_matching_(param().data(), "C");
                r.call();
            },
            30);
        ASSERT_TRUE(o.exited) << "signal " << o.status << "\n" << o.err;
        EXPECT_EQ(o.status, 2);
        std::smatch m;
        ASSERT_TRUE(std::regex_search(o.err, m, call_first)) << o.err;
        EXPECT_EQ(m[1].str() + "_", r.name);
        // The run log is closed after a run: every step that logs asks for
        // the parameters first, the others for the table.
        EXPECT_TRUE(m[2] == "read_input_data_" || m[2] == "read_mmp_matrix_") << o.err;
    }
}

// The run's own order passes every check: the whole run as a host would do
// it step by step writes the files of a run by the entry routine.
TEST_F(StepOrder, TheRunsOwnOrderWritesWhatTheEntryWrites) {
    const child_outcome entry =
        run_in_child([] { genetic_distance_matching_(param().data(), "C"); }, 30);
    ASSERT_TRUE(entry.exited && entry.status == 0) << entry.err;
    const std::string expected = test::read_file(dir.file("minimum_distance_run01.txt"));
    std::filesystem::remove(dir.file("minimum_distance_run01.txt"));
    const child_outcome steps = after(pipeline().size() - 1, pipeline().back());
    ASSERT_TRUE(steps.exited && steps.status == 0) << steps.err;
    EXPECT_EQ(test::read_file(dir.file("minimum_distance_run01.txt")), expected);
}

}  // namespace
}  // namespace vdx::reliability
