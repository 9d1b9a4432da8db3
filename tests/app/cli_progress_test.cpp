// The progress of `vardelmotrix run` on a small cohort, both choices, as a
// pipe (or file) and as a terminal receive it: the permanent lines, the
// line redrawn in place, --verbose, and the solver times measured once per
// machine. The runs use the fixed solver times of cli_cache_dir(), so the
// estimates are known; the times taken are not, and are replaced by T.
#include "cli_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdx::test::run_cli;
using vdx::test::run_cli_on_terminal;

std::vector<std::string> lines_of(const std::string &text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
}

// Without the elapsed-time stamps and the measured durations.
std::vector<std::string> normalised(const std::vector<std::string> &lines) {
    static const std::regex stamp(R"(^\[ *[0-9]+\.[0-9] s\] )");
    static const std::regex took(R"(: (< 0\.01 s|[0-9.]+ s|[0-9]+ min [0-9]+ s) \(estimated)");
    static const std::regex pass(R"(\(pass ([0-9]+): [^)]*\))");
    std::vector<std::string> out;
    for (std::string l : lines) {
        l = std::regex_replace(l, stamp, "");
        l = std::regex_replace(l, took, ": T (estimated");
        out.push_back(std::regex_replace(l, pass, "(pass $1: T)"));
    }
    return out;
}

const std::vector<std::string> opening = {
    "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION",
    "CONSTRUCT WEIGHT MATRIX FROM MMp",
    "TRANSFORMATION COMPLETED",
    "CHECK IF ANY INDIVIDUALS NEED TO BE EXCLUDED FROM THE ANALYSIS",
    "COUNTS AFTER EXCLUSION OF INDIVIDUALS",
    "DETERMINE THE DIMENSION OF THE PROBLEM",
    "DETERMINE THE EIGENVALUES",
    // 4 s * (88/100)^3 for the eigenvalues, half of that for the eigenvectors.
    "  eigenvalues, 88 x 88: about 2.7 s",
    "  eigenvalues, 88 x 88: T (estimated 2.7 s)",
    "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES",
    "USING THE EIGENGAP HEURISTIC",
    "NUMBER OF SIGNIFICANT EIGENVALUES ::      2",
    "DETERMINE THE SIGNIFICANT EIGENVECTORS",
    "  2 significant eigenvectors, 88 x 88: about 1.4 s",
    "  2 significant eigenvectors, 88 x 88: T (estimated 1.4 s)",
};

std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string> &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

const struct choice_case {
    const char *choice;
    const char *title;
    std::vector<std::string> progress;  // after the title, as a pipe gets it
} choices[] = {
    {"C", "vardelmotrix run: cohort_params.txt, choice C (ancestry clusters and outliers)",
     joined(opening,
            {
                "CONTINUING WITH DETERMINING CLUSTERS and outliers",
                "ASSIGN THE CLUSTERS TO THE INDIVIDUALS",
                "  clustering pass 1: 88 individuals not yet assigned",
                "  cluster 1: 30 individuals, homogeneous, 58 remaining (pass 1: T)",
                // Between 50 and 100 the fixed times are cubic, below 50 quadratic.
                "  clustering pass 2: 58 individuals not yet assigned; the decompositions of the group about 1.2 s",
                "  cluster 2: 29 individuals, homogeneous, 29 remaining (pass 2: T)",
                "  clustering pass 3: 29 individuals not yet assigned; the decompositions of the group about 0.25 s",
                "  cluster 3: 29 individuals, homogeneous, 0 remaining (pass 3: T)",
                "CLUSTERING COMPLETED",
                "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS",
                "DETERMINE THE SIGNIFICANT EIGENVECTORS",
                // The library keeps the first decomposition: no estimate.
                "  2 significant eigenvectors, 88 x 88: kept from the earlier decomposition",
                "  2 significant eigenvectors, 88 x 88: T (estimated < 0.01 s)",
                "SIGNIFICANT PART OF THE EIGENVALUE DECOMPOSITION FOR THIS STEP IS STORED IN ::",
                "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS USING THE NJW ALGORITHM",
                "MINIMUM DISTANCES ARE STORED IN ::",
                "run finished",
            })},
    {"M", "vardelmotrix run: cohort_params.txt, choice M (case-control matching)",
     joined(opening,
            {
                "WRITE THE FILE THAT IS USED FOR THE MATCHING STEP",
                "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS USING THE NJW ALGORITHM",
                "DETERMINE THE SIGNIFICANT EIGENVECTORS",
                "  2 significant eigenvectors, 88 x 88: kept from the earlier decomposition",
                "  2 significant eigenvectors, 88 x 88: T (estimated < 0.01 s)",
                "SIGNIFICANT PART OF THE EIGENVALUE DECOMPOSITION FOR THIS STEP IS STORED IN ::",
                "run finished",
            })},
};

class CliProgress : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = vdx::test::simulate_small_cohort(dir());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string dir() const { return dir_.path().string(); }
    // Each run starts without the result files of the other choice, whose
    // replacement the command warns about (tested with the run guard).
    void forget_results() const {
        for (const char *f : {"out/clusters_clu01.txt", "out/minimum_distance_clu01.txt", "out/distance_clu01.matrix"})
            std::filesystem::remove(dir_.file(f));
    }

    vdx::test::scratch_dir dir_;
};

TEST_F(CliProgress, APipeGetsPlainLinesOfEveryStepDecompositionPassAndCluster) {
    for (const choice_case &c : choices) {
        SCOPED_TRACE(c.choice);
        forget_results();
        const auto r = run_cli({"run", "cohort_params.txt", c.choice}, dir());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find_first_of("\r\x1b"), std::string::npos);
        EXPECT_EQ(normalised(lines_of(r.err)), joined({c.title}, c.progress));
    }
}

TEST(CliProgressDetailed, WithOutputLevel2EveryDecompositionOfThePassesIsReported) {
    vdx::test::scratch_dir dir;
    ASSERT_EQ(vdx::test::simulate_small_cohort(dir.path().string(), 2).status, 0);
    const auto r = run_cli({"run", "cohort_params.txt", "C"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> clustering;
    bool inside = false;
    for (const std::string &l : normalised(lines_of(r.err))) {
        if (l == "ASSIGN THE CLUSTERS TO THE INDIVIDUALS") inside = true;
        if (inside && l.rfind("  ", 0) == 0 && l.find(": about ") == std::string::npos) clustering.push_back(l);
        if (l == "CLUSTERING COMPLETED") break;
    }
    // Pass 1 examines the two parts of the cut into two (30 and 58), the
    // first of them homogeneous; pass 2 takes its group of 58 (decomposed
    // as pass 1's candidate) and examines the halves of its cut.
    EXPECT_EQ(clustering, (std::vector<std::string>{
                              "  clustering pass 1: 88 individuals not yet assigned",
                              "  eigenvalues of a candidate cluster, 58 x 58: T (estimated 0.78 s)",
                              "  eigenvalues of a candidate cluster, 30 x 30: T (estimated 0.18 s)",
                              "  cluster 1: 30 individuals, homogeneous, 58 remaining (pass 1: T)",
                              "  clustering pass 2: 58 individuals not yet assigned",
                              // The candidate of pass 1 was this group: the library kept its eigenvalues.
                              "  eigenvalues of the group, 58 x 58: kept from the earlier decomposition",
                              "  eigenvalues of the group, 58 x 58: T (estimated < 0.01 s)",
                              "  1 significant eigenvector of the group, 58 x 58: T (estimated 0.39 s)",
                              "  eigenvalues of a candidate cluster, 29 x 29: T (estimated 0.17 s)",
                              "  cluster 2: 29 individuals, homogeneous, 29 remaining (pass 2: T)",
                              "  clustering pass 3: 29 individuals not yet assigned",
                              "  eigenvalues of the group, 29 x 29: T (estimated 0.17 s)",
                              "  cluster 3: 29 individuals, homogeneous, 0 remaining (pass 3: T)",
                          }))
        << r.err;
}

TEST_F(CliProgress, ATerminalKeepsTheFinishedStepsAndRedrawsOneLine) {
    for (const choice_case &c : choices) {
        SCOPED_TRACE(c.choice);
        forget_results();
        const auto piped = run_cli({"run", "cohort_params.txt", c.choice}, dir());
        forget_results();
        const auto r = run_cli_on_terminal({"run", "cohort_params.txt", c.choice}, dir());
        ASSERT_EQ(r.status, 0) << r.out;
        // The line in place: drawn, cleared to its end, the cursor sent back.
        EXPECT_NE(r.out.find("\x1b[K\r"), std::string::npos);
        EXPECT_NE(r.out.find("DETERMINE THE DIMENSION OF THE PROBLEM: "), std::string::npos);
        EXPECT_NE(r.out.find("] 2 significant eigenvectors, 88 x 88: kept from the earlier decomposition\x1b[K\r"),
                  std::string::npos);
        // What stays on the screen: the pipe's lines without the starts of
        // decompositions and passes, which were shown in the redrawn line,
        // then the summary.
        const std::regex started("(: about |clustering pass |: kept from the earlier decomposition$)");
        std::vector<std::string> expected{c.title};
        for (const std::string &l : c.progress)
            if (!std::regex_search(l, started)) expected.push_back(l);
        for (const std::string &l : lines_of(piped.out)) expected.push_back(l);
        EXPECT_EQ(normalised(vdx::test::terminal_screen(r.out)), expected);
    }
}

TEST_F(CliProgress, QuietPrintsNothingVerboseEveryLineOfTheLog) {
    auto r = run_cli({"run", "--quiet", "cohort_params.txt", "C"}, dir());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, "");

    r = run_cli({"run", "--verbose", "cohort_params.txt", "C"}, dir());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> log = vdx::test::read_crlf_lines(dir_.file("out/VDX_log_clu01.txt"));
    const std::vector<std::string> err = normalised(lines_of(r.err));
    // Every line of the log in its order (as written, without the one
    // trailing blank), with the progress lines between them.
    std::size_t at = 0;
    for (const std::string &line : log) {
        const std::string shown = line.substr(0, line.find_last_not_of(' ') + 1);
        while (at < err.size() && err[at] != shown) ++at;
        ASSERT_LT(at, err.size()) << "log line missing or out of order: \"" << shown << "\"";
        ++at;
    }
    EXPECT_NE(std::find(err.begin(), err.end(), "  cluster 1: 30 individuals, homogeneous, 58 remaining (pass 1: T)"),
              err.end());

    r = run_cli({"run", "--quiet", "--verbose", "cohort_params.txt", "C"}, dir());
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.err.find("excludes"), std::string::npos) << r.err;
}

TEST_F(CliProgress, TheSolversAreMeasuredOncePerMachineAndKept) {
    vdx::test::scratch_dir cache;
    // Smaller and on one thread, so that the measurement takes a moment
    // also on a busy machine.
    const vdx::test::environment env{{"XDG_CACHE_HOME", cache.path().string()},
                                     {"OPENBLAS_NUM_THREADS", "1"},
                                     {"VDX_SOLVER_CALIBRATION", "100 300"}};
    auto r = run_cli({"run", "cohort_params.txt", "M"}, dir(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<std::string> first = lines_of(r.err);
    ASSERT_GE(first.size(), 3u);
    const std::string kept_in = "measuring the eigen-solvers of this machine once (kept in " + cache.path().string() +
                                "/vardelmotrix/solver-times-";
    EXPECT_NE(first[1].find(kept_in), std::string::npos) << first[1];
    EXPECT_TRUE(std::regex_search(first[2], std::regex(R"(measured: eigenvalues of 300 x 300 in [0-9.]+ s, )"
                                                       R"(eigenvectors in [0-9.]+ s, a reduction step of 900 x 900)")))
        << first[2];
    std::vector<std::filesystem::path> files;
    for (const auto &e : std::filesystem::directory_iterator(cache.path() / "vardelmotrix")) files.push_back(e.path());
    ASSERT_EQ(files.size(), 1u);
    const std::vector<std::string> kept = lines_of(vdx::test::read_file(files[0].string()));
    ASSERT_GE(kept.size(), 6u);
    EXPECT_EQ(kept[1].rfind("machine host=", 0), 0u);
    EXPECT_NE(kept[1].find(";OPENBLAS_NUM_THREADS=1;"), std::string::npos) << kept[1];
    EXPECT_EQ(kept[2].rfind("calibration eigenvalues 100 ", 0), 0u);
    EXPECT_EQ(kept[3].rfind("calibration eigenvectors 100 ", 0), 0u);
    // The steps of the reductions at half to three times the larger size.
    const std::regex steps(R"(steps eigen(values|vectors) 150 \S+ 300 \S+ 450 \S+ 600 \S+ 900 \S+)");
    EXPECT_TRUE(std::regex_match(kept[4], steps)) << kept[4];
    EXPECT_TRUE(std::regex_match(kept[5], steps)) << kept[5];

    r = run_cli({"run", "cohort_params.txt", "M"}, dir(), env);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("measuring"), std::string::npos) << r.err;
}

}  // namespace
