// Inputs that are well formed but extreme: they may end the run with a
// message, or finish, but never crash, abort, hang or fill the disk.
#include "reliability_support.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>
#include <sys/resource.h>
#include <sys/wait.h>

namespace vdx::reliability {
namespace {

// The run log may not grow past this (a few hundred lines of a normal run
// are some tens of kilobytes); beyond it the kernel stops the process with
// SIGXFSZ, which no death test below accepts.
constexpr rlim_t log_limit = 1 << 20;

void limit_file_size() {
    const rlimit r{log_limit, log_limit};
    setrlimit(RLIMIT_FSIZE, &r);
}

class DegenerateInputDeathTest : public scratch_run {};

// A group number read from the file is the largest group G; the group lines
// and the table of the log need one entry per group 1 .. G, and the table
// has room for 77. A G of two thousand million must end the run with a
// message at once, not after writing that many "number in group" lines.
TEST_F(DegenerateInputDeathTest, HugeGroupNumberEndsTheRunWithoutFloodingTheLog) {
    test::write_file(dir.file("groups.mmp"),
                     "2\n1000\nIND-0001 1 2 1\n1.0 0.5\nIND-0002 2 1 2147483647\n0.5 1.0\n");
    // Found by the MMp fuzz target: a group number of 1511113 in a garbled file.
    copy_in(corpus("mmp/fuzz_slow_group_number.mmp"), dir.file("found.mmp"));
    for (const char *mmp : {"groups.mmp", "found.mmp"}) {
        SCOPED_TRACE(mmp);
        test::write_file(dir.file("params.txt"), parameter_text(mmp, "no_exclusion.txt", 8));
        EXPECT_EXIT(
            {
                limit_file_size();
                genetic_distance_matching_(param_arg("params.txt").data(), "M");
            },
            testing::ExitedWithCode(2), "error in read_mmp_matrix.*End of record");
        expect_whole_lines(dir.file(log_name));
    }
}

// Whole runs on degenerate cohorts, on both choices: finishing and ending
// with the failure routine's status 2 are both acceptable; a signal (a
// crash, an abort, a sanitizer report, the file size limit) is not.
TEST_F(DegenerateInputDeathTest, WholeRunsOnDegenerateCohorts) {
    const struct {
        const char *what;
        std::string mmp;
    } rows[] = {
        {"no individuals", "0\n1000\n"},
        {"one individual", "1\n1000\nIND-0001 1 2 1\n1.0\n"},
        {"two individuals", "2\n1000\nIND-0001 1 2 1\n1.0 0.5\nIND-0002 2 1 1\n0.5 1.0\n"},
        {"zero SNPs", "3\n0\nA 1 2 1\n1 .5 .1\nB 2 1 1\n.5 1 .2\nC 1 1 2\n.1 .2 1\n"},
        {"negative SNPs", "3\n-5\nA 1 2 1\n1 .5 .1\nB 2 1 1\n.5 1 .2\nC 1 1 2\n.1 .2 1\n"},
        {"all weights zero", "3\n1000\nA 1 2 1\n0 0 0\nB 2 1 1\n0 0 0\nC 1 1 2\n0 0 0\n"},
        {"not-a-number everywhere", "3\n1000\nA 1 2 1\nnan nan nan\nB 2 1 1\nnan nan nan\nC 1 1 2\nnan nan nan\n"},
        {"infinite correlations", "3\n1000\nA 1 2 1\ninf 1 1\nB 2 1 1\n1 inf 1\nC 1 1 2\n1 1 inf\n"},
        {"only cases", "3\n1000\nA 1 2 1\n1 .5 .1\nB 2 2 1\n.5 1 .2\nC 1 2 2\n.1 .2 1\n"},
        {"no case or control", "3\n1000\nA 1 0 1\n1 .5 .1\nB 2 0 1\n.5 1 .2\nC 1 9 2\n.1 .2 1\n"},
        {"identical individuals", "4\n1000\nA 1 2 1\n1 1 1 1\nB 2 1 1\n1 1 1 1\nC 1 2 1\n1 1 1 1\nD 2 1 1\n1 1 1 1\n"},
        {"a cohort", cohort_mmp(30, 3, 11)},
    };
    const auto finished_or_failed = [](int status) {
        return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
    };
    for (const auto &r : rows) {
        for (const char *choice : {"C", "M"}) {
            SCOPED_TRACE(std::string(r.what) + ", choice " + choice);
            test::write_file(dir.file("cohort.mmp"), r.mmp);
            test::write_file(dir.file("params.txt"), parameter_text("cohort.mmp", "no_exclusion.txt", 8));
            EXPECT_EXIT(
                {
                    limit_file_size();
                    genetic_distance_matching_(param_arg("params.txt").data(), choice);
                    std::exit(0);
                },
                finished_or_failed, "");
            expect_whole_lines(dir.file(log_name));
        }
    }
}

// Parameters are used as read (only the maximum number of dimensions is
// range-checked, below): extreme ones must still end in a finished run or a
// message.
TEST_F(DegenerateInputDeathTest, WholeRunsWithExtremeParameters) {
    const struct {
        const char *what;
        const char *l_id, *min_cluster, *output, *max_sig_ev, *n_snp_use;
    } rows[] = {
        {"two dimensions, the trivial one included", "8", "3", "1", "2", "-1"},
        {"clusters of any size", "8", "0", "2", "-1", "-1"},
        {"negative cluster size", "8", "-4", "2", "-1", "-1"},
        {"clusters larger than the cohort", "8", "1000", "2", "-1", "-1"},
        {"empty identifiers", "0", "3", "1", "-1", "-1"},
        {"negative identifier length", "-7", "3", "1", "-1", "-1"},
        {"identifiers longer than their field", "2147483647", "3", "1", "-1", "-1"},
        {"negative SNP number", "8", "3", "1", "-1", "-2147483647"},
    };
    const auto finished_or_failed = [](int status) {
        return WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 2);
    };
    test::write_file(dir.file("cohort.mmp"), cohort_mmp(30, 3, 5));
    for (const auto &r : rows) {
        for (const char *choice : {"C", "M"}) {
            SCOPED_TRACE(std::string(r.what) + ", choice " + choice);
            test::write_file(dir.file("params.txt"), std::string("run01\n'./'\ncohort.mmp\nnone.txt\n") + r.l_id +
                                                         "\n" + r.min_cluster + "\n" + r.output + "\n" +
                                                         r.max_sig_ev + "\n" + r.n_snp_use + "\n");
            EXPECT_EXIT(
                {
                    limit_file_size();
                    genetic_distance_matching_(param_arg("params.txt").data(), choice);
                    std::exit(0);
                },
                finished_or_failed, "");
            expect_whole_lines(dir.file(log_name));
        }
    }
}

// A maximum number of dimensions that leaves no eigenvector besides the
// trivial one (it would give every distance 0, or fail in the eigenvector
// step without naming the parameter) ends the run as the parameters are
// read: status 2, the parameter file and line 8 named, and no file written,
// not even the run log.
TEST_F(DegenerateInputDeathTest, ABoundThatLeavesNoEigenvectorIsRefusedBeforeAnyFile) {
    test::write_file(dir.file("cohort.mmp"), cohort_mmp(30, 3, 5));
    for (const char *bound : {"0", "1", "-5"}) {
        for (const char *choice : {"C", "M"}) {
            SCOPED_TRACE(std::string(bound) + ", choice " + choice);
            test::write_file(dir.file("params.txt"),
                             std::string("run01\n'./'\ncohort.mmp\nnone.txt\n8\n3\n1\n") + bound + "\n-1\n");
            EXPECT_EXIT(genetic_distance_matching_(param_arg("params.txt").data(), choice), testing::ExitedWithCode(2),
                        failure_pattern("read_input_data", "params.txt", 8,
                                        std::string("the maximum number of significant dimensions is ") + bound +
                                            ", which leaves no eigenvector besides the trivial one"));
            std::vector<std::string> left;
            for (const auto &e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
            std::sort(left.begin(), left.end());
            EXPECT_EQ(left, (std::vector<std::string>{"cohort.mmp", "params.txt"}));
        }
    }
}

}  // namespace
}  // namespace vdx::reliability
