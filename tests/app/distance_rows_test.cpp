// VDX_DISTANCES=rows: the distances a row at a time instead of the m x m
// matrix, for cohorts whose matrix would not fit. Every file of either
// choice is the one the matrix gives; a value it does not know ends the run
// before any result.
#include "cli_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace {

using vdx::test::cli_result;
using vdx::test::read_file;
using vdx::test::run_cli;

std::vector<std::string> result_files(const std::string &dir) {
    std::vector<std::string> names;
    for (const auto &e : std::filesystem::directory_iterator(std::filesystem::path(dir) / "out")) {
        const std::string name = e.path().filename().string();
        // The manifest and the lock name the run's time and process.
        if (name.rfind("manifest_", 0) != 0 && name.rfind(".VDX_run_", 0) != 0) names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

TEST(DistanceRows, EveryFileOfBothChoicesIsTheMatrixOne) {
    vdx::test::scratch_dir dir;
    const std::string d = dir.path().string();
    ASSERT_EQ(vdx::test::simulate_small_cohort(d, 2).status, 0);
    for (const std::string choice : {"C", "M"}) {
        SCOPED_TRACE(choice);
        for (const std::string mode : {"exact", "fast"}) {
            SCOPED_TRACE(mode);
            std::vector<std::string> args = {"run", "-q", "cohort_params.txt", choice};
            if (mode == "fast") args.push_back("--fast");
            const cli_result matrix = run_cli(args, d, {{"OPENBLAS_NUM_THREADS", "1"}});
            ASSERT_EQ(matrix.status, 0) << matrix.err;
            const std::vector<std::string> names = result_files(d);
            std::vector<std::string> expected;
            for (const std::string &n : names) expected.push_back(read_file(dir.file("out/" + n)));
            const cli_result rows =
                run_cli(args, d, {{"OPENBLAS_NUM_THREADS", "1"}, {"VDX_DISTANCES", "rows"}, {"VDX_NUM_THREADS", "3"}});
            ASSERT_EQ(rows.status, 0) << rows.err;
            ASSERT_EQ(result_files(d), names);
            const std::string written = choice == "M" ? "distance_clu01.matrix" : "minimum_distance_clu01.txt";
            ASSERT_NE(std::find(names.begin(), names.end(), written), names.end());
            for (std::size_t k = 0; k < names.size(); ++k) {
                SCOPED_TRACE(names[k]);
                EXPECT_EQ(read_file(dir.file("out/" + names[k])), expected[k]);
            }
        }
    }
    const cli_result bad = run_cli({"run", "-q", "cohort_params.txt", "M"}, d, {{"VDX_DISTANCES", "some"}});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("VDX_DISTANCES is \"some\": it must be rows or matrix"), std::string::npos) << bad.err;
}

}  // namespace
