// Fifty runs in one process, alternating the two choices over changing
// cohorts: after every run each array of the state is unallocated (under the
// sanitizer build the leak checker sees the rest), and a run repeated on the
// same input writes the same bytes into every file.
#include "reliability_support.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <utility>

namespace vdx::reliability {
namespace {

using file_set = std::map<std::string, std::string>;

file_set files_in(const std::string &dir) {
    file_set files;
    for (const auto &f : std::filesystem::directory_iterator(dir)) {
        files[f.path().filename().string()] = test::read_file(f.path().string());
    }
    return files;
}

class RepeatedRuns : public scratch_run {};

TEST_F(RepeatedRuns, FiftyRunsLeaveNothingAllocatedAndRepeatTheirFiles) {
    struct cohort {
        int n, groups;
    };
    const cohort cohorts[] = {{20, 2}, {33, 3}, {40, 2}, {27, 3}, {36, 3}};
    std::map<std::pair<int, char>, file_set> first;
    for (int run = 0; run < 50; ++run) {
        const int c = (run / 2) % 5;
        const char choice = run % 2 == 0 ? 'M' : 'C';
        SCOPED_TRACE("run " + std::to_string(run) + ", cohort " + std::to_string(c) + ", choice " + choice);
        // One output directory per input and choice: its files are replaced
        // by every run on that input.
        const std::string out = "out_" + std::to_string(c) + choice + "/";
        std::filesystem::create_directories(dir.file(out));
        const std::string mmp = "cohort" + std::to_string(c) + ".mmp";
        test::write_file(dir.file(mmp), cohort_mmp(cohorts[c].n, cohorts[c].groups, static_cast<std::uint64_t>(c)));
        std::string params = parameter_text(mmp, "no_exclusion.txt", 8);
        params.replace(params.find("'./'"), 4, "'" + out + "'");
        test::write_file(dir.file("params.txt"), params);

        genetic_distance_matching_(param_arg("params.txt").data(), &choice);

        ASSERT_TRUE(all_arrays_unallocated());
        EXPECT_EQ(state::n_ind, cohorts[c].n);
        const file_set files = files_in(dir.file(out));
        ASSERT_GE(files.size(), 2u);  // the log and at least one result file
        const auto [it, is_first] = first.emplace(std::make_pair(c, choice), files);
        if (is_first) continue;
        ASSERT_EQ(files.size(), it->second.size());
        for (const auto &[name, bytes] : files) {
            const auto was = it->second.find(name);
            ASSERT_NE(was, it->second.end()) << name << " was not written by the first run";
            EXPECT_TRUE(bytes == was->second) << name << " differs from the first run's";
        }
    }
}

}  // namespace
}  // namespace vdx::reliability
