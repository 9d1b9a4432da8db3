// `vardelmotrix run --single` and the fast mode's choice of single-precision
// weights where the double ones would not fit: the same clusters as double
// weights, the partial solver's products in single precision, and the
// choice by the memory available.
#include "cli_process.h"
#include "test_support.h"
#include "run/run_journal.h"
#include "run/weight_precision.h"

#include <unistd.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdx::test::read_crlf_lines;
using vdx::test::run_cli;

// The precision chosen for every combination that decides it.
TEST(WeightPrecision, ChosenBySingleOrByTheMemoryOfAFastRun) {
    constexpr std::size_t gb = std::size_t{1} << 30;
    // 20,000 individuals: 3.2 GB of double weights, as much beside them.
    const std::size_t need = vdx::cli::double_run_bytes(20000);
    EXPECT_EQ(need, 2 * std::size_t{20000} * 20000 * 8 + (std::size_t{512} << 20));
    struct choice_case {
        const char *name;
        bool fast, single, forbid, preset;
        std::optional<std::int64_t> n;
        std::optional<std::size_t> available;
        bool chosen_single, for_memory;
    };
    const std::vector<choice_case> cases = {
        {"--single", false, true, false, false, 20000, 64 * gb, true, false},
        {"--fast, room enough", true, false, false, false, 20000, need, false, false},
        {"--fast, a byte short", true, false, false, false, 20000, need - 1, true, true},
        {"--fast --no-single, short", true, false, true, false, 20000, 1 * gb, false, false},
        {"--fast, VDX_WEIGHTS already set", true, false, false, true, 20000, 1 * gb, false, false},
        {"exact mode, short", false, false, false, false, 20000, 1 * gb, false, false},
        {"--fast, size unknown", true, false, false, false, std::nullopt, 1 * gb, false, false},
        {"--fast, memory unknown", true, false, false, false, 20000, std::nullopt, false, false},
    };
    for (const choice_case &c : cases) {
        SCOPED_TRACE(c.name);
        const vdx::cli::precision_choice p =
            vdx::cli::choose_precision(c.fast, c.single, c.forbid, c.preset, c.n, c.available);
        EXPECT_EQ(p.single, c.chosen_single);
        EXPECT_EQ(p.for_memory, c.for_memory);
    }
}

// A fallback from single weights is told as such on standard error and in
// the events; one from double weights in the words it always had.
TEST(WeightPrecision, TheJournalTellsAFallbackFromSingleWeights) {
    struct told_case {
        const char *name;
        bool single, tightened;
        const char *stderr_text;
        bool single_key;
    };
    const std::vector<told_case> cases = {
        {"double", false, true,
         "vardelmotrix run: partial spectrum (eigenvalues) of 5000 individuals, 100 eigenpairs beside the trivial "
         "one: not certified, even tightened (largest residual 1.00e-08, orthonormality 2.00e-14, smallest margin "
         "1.50e-08); the dense solver answered\n",
         false},
        {"single", true, false,
         "vardelmotrix run: partial spectrum (eigenvalues) of 5000 individuals, 100 eigenpairs beside the trivial "
         "one: not certified (largest residual 1.00e-08, orthonormality 2.00e-14, smallest margin 1.50e-08); the "
         "dense solver answered from the single-precision weights, its Laplacian built in double\n",
         true},
    };
    for (const told_case &c : cases) {
        SCOPED_TRACE(c.name);
        int fds[2];
        ASSERT_EQ(::pipe(fds), 0);
        vdx::partial_spectrum_event e;
        e.n = 5000;
        e.nev = 101;
        e.dense = vdx::dense_reason::not_certified;
        e.tightened = c.tightened;
        e.largest_residual = 1e-8;
        e.orthonormality = 2e-14;
        e.smallest_margin = 1.5e-8;
        e.products = 900;
        e.single_precision = c.single;
        testing::internal::CaptureStderr();
        {
            vdx::cli::run_journal journal(fds[1]);
            journal.partial_spectrum(e);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), c.stderr_text);
        ::close(fds[1]);
        std::string events;
        char buffer[4096];
        for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) > 0;)
            events.append(buffer, static_cast<std::size_t>(got));
        ::close(fds[0]);
        EXPECT_NE(events.find("\"dense\":\"not_certified\""), std::string::npos) << events;
        EXPECT_EQ(events.find("\"single_precision\":true") != std::string::npos, c.single_key) << events;
    }
}

class CliSingle : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = vdx::test::simulate_small_cohort(dir_.path().string());
        ASSERT_EQ(r.status, 0) << r.err;
    }

    // Identifier and cluster of every line of the cluster file.
    std::vector<std::string> clusters() const {
        std::vector<std::string> rows;
        for (const std::string &line : read_crlf_lines(dir_.file("out/clusters_clu01.txt"))) {
            std::istringstream in(line);
            std::string id, cluster;
            in >> id >> cluster;
            rows.push_back(id + " " + cluster);
        }
        return rows;
    }

    vdx::test::scratch_dir dir_;
};

// The partial solver on every subset from 10 individuals, its products on
// single weights: the clusters of double weights, and the events say single.
TEST_F(CliSingle, SingleWeightsGiveTheClustersOfDoubleWeights) {
    const vdx::test::environment partial{{"VDX_PARTIAL_FROM", "10"}};
    const auto twice = run_cli({"run", "--quiet", "--fast", "--events", "2", "cohort_params.txt", "C"},
                               dir_.path().string(), partial);
    ASSERT_EQ(twice.status, 0) << twice.err;
    EXPECT_EQ(twice.err.find("single_precision"), std::string::npos);
    const std::vector<std::string> expected = clusters();
    ASSERT_FALSE(expected.empty());
    const auto single = run_cli({"run", "--quiet", "--single", "--events", "2", "cohort_params.txt", "C"},
                                dir_.path().string(), partial);
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_NE(single.err.find("\"dense\":\"none\",\"tightened\":false"), std::string::npos) << single.err;
    EXPECT_NE(single.err.find("\"single_precision\":true"), std::string::npos) << single.err;
    EXPECT_EQ(clusters(), expected);
    // Chosen by hand, it is not announced as a choice for the memory.
    EXPECT_EQ(single.err.find("held in single precision"), std::string::npos);
}

TEST_F(CliSingle, SingleAndNoSingleExcludeEachOther) {
    const auto r = run_cli({"run", "--quiet", "--single", "--no-single", "cohort_params.txt", "C"},
                           dir_.path().string());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
    // A host's malformed choice ends the run before any file.
    const auto bad = run_cli({"run", "--quiet", "cohort_params.txt", "C"}, dir_.path().string(),
                             {{"VDX_WEIGHTS", "half"}});
    EXPECT_EQ(bad.status, 2);
    EXPECT_NE(bad.err.find("VDX_WEIGHTS is \"half\""), std::string::npos) << bad.err;
}

}  // namespace

namespace {

// The block solver, named, on single weights: every result certified at its
// first solve, and the clusters of double weights.
TEST_F(CliSingle, TheBlockSolverOnSingleWeightsGivesTheClustersOfDoubleWeights) {
    const vdx::test::environment partial{{"VDX_PARTIAL_FROM", "10"}, {"VDX_PARTIAL_SOLVER", "block"},
                                         {"VDX_PARTIAL_BLOCK", "4"}};
    const auto twice = run_cli({"run", "--quiet", "--fast", "cohort_params.txt", "C"}, dir_.path().string(), partial);
    ASSERT_EQ(twice.status, 0) << twice.err;
    const std::vector<std::string> expected = clusters();
    ASSERT_FALSE(expected.empty());
    const auto single = run_cli({"run", "--quiet", "--single", "--events", "2", "cohort_params.txt", "C"},
                                dir_.path().string(), partial);
    ASSERT_EQ(single.status, 0) << single.err;
    EXPECT_NE(single.err.find("\"dense\":\"none\",\"tightened\":false"), std::string::npos) << single.err;
    EXPECT_EQ(single.err.find("\"dense\":\"not_certified\""), std::string::npos) << single.err;
    EXPECT_EQ(clusters(), expected);
}

}  // namespace
