// The speed settings: every count of worker threads writes the bytes of the
// run on the caller's thread alone, in both choices and with the detailed
// log; the fast solver finds the same dimensions and the same clusters; a
// malformed setting ends the run before any file is written.
#include "reliability_support.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

// OpenBLAS only: its solvers' thread count, which the runs compared here
// share.
extern "C" int openblas_get_num_threads(void) __attribute__((weak));
extern "C" void openblas_set_num_threads(int) __attribute__((weak));

namespace vdx::reliability {
namespace {

using file_set = std::map<std::string, std::string>;

class SpeedSettings : public scratch_run {
protected:
    void SetUp() override {
        scratch_run::SetUp();
        // One solver thread: on a loaded machine OpenBLAS's own threads would
        // take most of the time of these small runs.
        if (openblas_get_num_threads != nullptr && openblas_set_num_threads != nullptr) {
            blas_threads_ = openblas_get_num_threads();
            openblas_set_num_threads(1);
        }
        // 203 individuals: tiles, blocks and chunks of every size the work is
        // split into end part-way.
        test::write_file(dir.file("cohort.mmp"), cohort_mmp(203, 3, 7));
    }
    void TearDown() override {
        unsetenv("VDX_NUM_THREADS");
        unsetenv("VDX_SOLVER");
        if (blas_threads_ > 0) openblas_set_num_threads(blas_threads_);
        scratch_run::TearDown();
    }
    int blas_threads_ = 0;

    // One run into its own output directory, with output level `level`;
    // returns its files.
    file_set run(const std::string &out, char choice, int level) {
        std::filesystem::create_directories(dir.file(out));
        std::string params = parameter_text("cohort.mmp", "no_exclusion.txt", 8);
        params.replace(params.find("'./'"), 4, "'" + out + "/'");
        params.replace(params.find("\n1\n-1\n"), 6, "\n" + std::to_string(level) + "\n-1\n");
        test::write_file(dir.file("params.txt"), params);
        genetic_distance_matching_(param_arg("params.txt").data(), &choice);
        file_set files;
        for (const auto &f : std::filesystem::directory_iterator(dir.file(out))) {
            std::string bytes = test::read_file(f.path().string());
            // The log names the output directory; nothing else may differ.
            for (std::size_t at = bytes.find(out + "/"); at != std::string::npos; at = bytes.find(out + "/", at)) {
                bytes.replace(at, out.size(), "OUT");
            }
            files[f.path().filename().string()] = bytes;
        }
        return files;
    }
};

TEST_F(SpeedSettings, EveryThreadCountWritesTheBytesOfOneThread) {
    struct choice_level {
        char choice;
        int level;
    };
    for (const choice_level c : {choice_level{'M', 1}, choice_level{'C', 2}}) {
        SCOPED_TRACE(std::string("choice ") + c.choice + ", output level " + std::to_string(c.level));
        unsetenv("VDX_NUM_THREADS");
        const file_set alone = run(std::string("alone_") + c.choice + std::to_string(c.level), c.choice, c.level);
        ASSERT_GE(alone.size(), 4u);
        for (const char *threads : {"1", "3", "64"}) {
            SCOPED_TRACE(std::string("VDX_NUM_THREADS=") + threads);
            ASSERT_EQ(setenv("VDX_NUM_THREADS", threads, 1), 0);
            const file_set shared = run(std::string("threads") + threads + c.choice + std::to_string(c.level),
                                        c.choice, c.level);
            ASSERT_EQ(shared.size(), alone.size());
            for (const auto &[name, bytes] : alone) {
                const auto other = shared.find(name);
                ASSERT_NE(other, shared.end()) << name;
                EXPECT_TRUE(other->second == bytes) << name << " differs from the run on one thread";
            }
        }
    }
}

// Cluster number of every line of the cluster file (identifier in 8
// columns, three codes in three columns each, then the cluster in six).
std::string cluster_column(const std::string &cluster_file) {
    std::string clusters;
    std::size_t start = 0;
    while (start < cluster_file.size()) {
        const std::size_t end = cluster_file.find("\r\n", start);
        clusters += cluster_file.substr(start, 8) + cluster_file.substr(start + 17, 6) + "\n";
        start = end + 2;
    }
    return clusters;
}

TEST_F(SpeedSettings, FastSolverFindsTheSameDimensionsAndClusters) {
    const file_set exact = run("exact", 'C', 1);
    ASSERT_EQ(setenv("VDX_SOLVER", "fast", 1), 0);
    const file_set fast = run("fast", 'C', 1);
    const std::string values = "significant_eigenvalues_run01.txt";
    const std::string clusters = "clusters_run01.txt";
    ASSERT_TRUE(exact.count(values) && fast.count(values) && exact.count(clusters) && fast.count(clusters));
    EXPECT_EQ(test::read_crlf_lines(dir.file("fast/" + values)).size(),
              test::read_crlf_lines(dir.file("exact/" + values)).size());
    EXPECT_EQ(cluster_column(fast.at(clusters)), cluster_column(exact.at(clusters)));
    // Three groups of about 68: the assignment checked is not a trivial one.
    EXPECT_NE(cluster_column(exact.at(clusters)).find("     3\n"), std::string::npos);
}

TEST_F(SpeedSettings, MalformedSettingsEndTheRunBeforeAnyFile) {
    struct setting {
        const char *name, *value, *message;
    };
    const setting cases[] = {
        {"VDX_NUM_THREADS", "0", "VDX_NUM_THREADS is \"0\": it must be a whole number from 1 to 4096"},
        {"VDX_NUM_THREADS", "4 ", "VDX_NUM_THREADS is \"4 \": it must be a whole number from 1 to 4096"},
        {"VDX_NUM_THREADS", "all", "VDX_NUM_THREADS is \"all\": it must be a whole number from 1 to 4096"},
        {"VDX_SOLVER", "quick", "VDX_SOLVER is \"quick\": it must be exact or fast"},
    };
    test::write_file(dir.file("params.txt"), parameter_text("cohort.mmp", "no_exclusion.txt", 8));
    for (const setting &c : cases) {
        SCOPED_TRACE(std::string(c.name) + "=" + c.value);
        ASSERT_EQ(setenv(c.name, c.value, 1), 0);
        EXPECT_EXIT(genetic_distance_matching_(param_arg("params.txt").data(), "M"), testing::ExitedWithCode(2),
                    regex_quoted(c.message));
        unsetenv(c.name);
        EXPECT_FALSE(std::filesystem::exists(dir.file(log_name)));
    }
}

}  // namespace
}  // namespace vdx::reliability
