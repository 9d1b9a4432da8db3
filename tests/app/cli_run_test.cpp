// `vardelmotrix run` and `rscripts` from end to end on a simulated cohort of
// three well separated populations: progress, summary, exit status, and the
// run log left as it was by rscripts.
#include "cli_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdx::test::read_crlf_lines;
using vdx::test::read_file;
using vdx::test::run_cli;

// What the truth table says of one individual, which the expected summary is counted from. A dx of
// 2 counts as a case and any other value as a control; excluded individuals are left out of both
// counts.
struct person {
    int population = 0, dx = 0;
    bool excluded = false;
};

// GoogleTest builds a new fixture for each test, so each one simulates its own cohort in its own
// scratch directory. Files that one test writes or replaces cannot reach another.
class CliRun : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = vdx::test::simulate_small_cohort(dir_.path().string());
        // A fatal failure here leaves SetUp before the truth table is read, and GoogleTest then
        // skips the test body, so a failed simulation is reported once with its standard error.
        ASSERT_EQ(r.status, 0) << r.err;
        for (const auto &[id, t] : vdx::test::read_truth_table(dir_.file("cohort_truth.txt")))
            truth_[id] = person{t.population, t.dx, t.excluded};
    }

    vdx::test::cli_result run(const std::vector<std::string> &args) { return run_cli(args, dir_.path().string()); }

    std::string out(const std::string &name) const { return dir_.file("out/" + name); }

    // Standard error without the elapsed times of the progress lines, and
    // without the indented lines of decompositions and clusters (their own
    // tests look at those).
    static std::vector<std::string> progress_lines(const std::string &err) {
        // Matches a prefix such as "[  0.4 s] " at the start of a line only, with one digit after
        // the point. Lines without it pass through unchanged.
        static const std::regex elapsed(R"(^\[ *[0-9]+\.[0-9] s\] )");
        std::vector<std::string> lines;
        std::istringstream in(err);
        for (std::string l; std::getline(in, l);) {
            // The time has to go before the indentation is tested: "[  0.4 s]   x" becomes "  x"
            // and is then dropped, whereas the untouched line starts with a bracket and would be
            // kept.
            l = std::regex_replace(l, elapsed, "");
            if (l.rfind("  ", 0) != 0) lines.push_back(l);
        }
        return lines;
    }

    vdx::test::scratch_dir dir_;
    // Keyed by the identifier as written in the truth table, which must equal the first six
    // characters of a cluster file line for the lookup in the clustering test.
    std::map<std::string, person> truth_;
};

TEST_F(CliRun, ClusteringShowsEveryStepAndSummarisesTheClusters) {
    const auto r = run({"run", "cohort_params.txt", "C"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The whole sequence is compared, so a missing, extra or reordered heading fails. The
    // eigenvector heading is expected twice, before the clustering and again after the rescaling.
    EXPECT_EQ(progress_lines(r.err),
              (std::vector<std::string>{
                  "vardelmotrix run: cohort_params.txt, choice C (ancestry clusters and outliers)",
                  "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION",
                  "CONSTRUCT WEIGHT MATRIX FROM MMp",
                  "TRANSFORMATION COMPLETED",
                  "CHECK IF ANY INDIVIDUALS NEED TO BE EXCLUDED FROM THE ANALYSIS",
                  "COUNTS AFTER EXCLUSION OF INDIVIDUALS",
                  "DETERMINE THE DIMENSION OF THE PROBLEM",
                  "DETERMINE THE EIGENVALUES",
                  "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES",
                  "USING THE EIGENGAP HEURISTIC",
                  "NUMBER OF SIGNIFICANT EIGENVALUES ::      2",
                  "DETERMINE THE SIGNIFICANT EIGENVECTORS",
                  "CONTINUING WITH DETERMINING CLUSTERS and outliers",
                  "ASSIGN THE CLUSTERS TO THE INDIVIDUALS",
                  "CLUSTERING COMPLETED",
                  "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS",
                  "DETERMINE THE SIGNIFICANT EIGENVECTORS",
                  "SIGNIFICANT PART OF THE EIGENVALUE DECOMPOSITION FOR THIS STEP IS STORED IN ::",
                  "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS USING THE NJW ALGORITHM",
                  "MINIMUM DISTANCES ARE STORED IN ::",
                  "run finished",
              }));

    // The expected summary, from the truth table; each population is one
    // cluster, numbered as the cluster file numbers it.
    int cases = 0, controls = 0;
    std::map<int, int> in_population;
    for (const auto &[id, p] : truth_) {
        if (p.excluded) continue;
        ++in_population[p.population];
        (p.dx == 2 ? cases : controls)++;
    }
    std::map<int, int> cluster_size;
    for (const std::string &line : read_crlf_lines(out("clusters_clu01.txt"))) {
        // The identifier takes the first 6 characters and the next 9 are skipped, so the cluster
        // number is read from offset 15, 6 wide. std::stoi ignores the leading blanks; a line
        // shorter than 15 characters makes substr throw.
        const int cluster = std::stoi(line.substr(6 + 9, 6));
        const person &p = truth_.at(line.substr(0, 6));
        // Each line stores the full size of its member's population instead of adding one. The
        // expected size thus comes from the truth table, and a cluster that lost a member would
        // disagree with it in the summary.
        cluster_size[cluster] = in_population.at(p.population);
    }
    ASSERT_EQ(cluster_size.size(), 3u);
    std::ostringstream expected;
    expected << "individuals   90 in the MMp file, 88 in the analysis, 2 excluded\n"
             << "SNPs          3000\n"
             << "dimensions    2 significant by the eigengap heuristic, 2 used\n"
             << "status        " << cases << " cases, " << controls << " controls in the analysis\n"
             << "clusters      3 (minimum size 10)\n";
    // The map runs in ascending cluster number, which is the order the summary has to print.
    for (const auto &[c, size] : cluster_size) {
        char line[64];
        // Cluster 1 with 30 members gives "  cluster   1     30 individuals". Even the longest int
        // values stay below the 64 bytes of the buffer.
        std::snprintf(line, sizeof line, "  cluster %3d %6d individuals\n", c, size);
        expected << line;
    }
    // The summary is expected to name the resolved directory, so symbolic links in the scratch
    // path are resolved here too; otherwise the texts would differ on systems whose temporary
    // directory is a link.
    expected << "files written in " << std::filesystem::canonical(dir_.path()).string() << "/out/\n"
             << "  out/VDX_log_clu01.txt\n  out/eigen_gap_clu01.txt\n  out/significant_eigenvalues_clu01.txt\n"
             << "  out/significant_eigenvector_clu01.txt\n  out/clusters_clu01.txt\n"
             << "  out/minimum_distance_clu01.txt\n"
             << "  out/pca_clu01.eigenvec\n  out/pca_clu01.eigenval\n  out/cluster_table_clu01.tsv\n"
             << "  out/keep_clu01.txt\n  out/remove_clu01.txt\n  out/events_clu01.jsonl\n";
    EXPECT_EQ(r.out, expected.str());
}

TEST_F(CliRun, QuietMatchingPrintsNothingAndWritesTheMatrix) {
    const auto r = run({"run", "--quiet", "cohort_params.txt", "M"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "");
    // With both streams silent, the files are the evidence that the run did its work: choice M
    // leaves a distance matrix and no cluster file.
    EXPECT_TRUE(std::filesystem::exists(out("distance_clu01.matrix")));
    EXPECT_FALSE(std::filesystem::exists(out("clusters_clu01.txt")));
}

TEST_F(CliRun, TheLibrarysFailureStatusAndMessagePassThrough) {
    // No test step creates missing.mmp, so the run has to fail when it reads the matrix.
    vdx::test::write_file(dir_.file("bad_params.txt"),
                          "bad01\n\"out/\"\n\"missing.mmp\"\n\"none.txt\"\n6\n10\n1\n-1\n-1\n");
    // No choice is given on the command line; the first progress line checked below shows that C
    // is then used.
    const auto r = run({"run", "bad_params.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    const std::vector<std::string> lines = progress_lines(r.err);
    // Keeps front() from being called on an empty vector.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "vardelmotrix run: bad_params.txt, choice C (ancestry clusters and outliers)");
    // The progress thread may still print a heading after the library's
    // message: the two write to standard error independently.
    const auto error = std::find_if(lines.begin(), lines.end(), [](const std::string &l) {
        // Searching backwards from position 0 can match only at position 0, so this tests for a
        // prefix.
        return l.rfind("vardelmotrix: error in read_mmp_matrix", 0) == 0;
    });
    // Has to be fatal, because the next check dereferences the iterator.
    ASSERT_NE(error, lines.end()) << r.err;
    EXPECT_NE(error->find("missing.mmp"), std::string::npos) << *error;
}

TEST_F(CliRun, RscriptsWritesBothScriptsAndLeavesTheRunLogAsItWas) {
    // Without an earlier run there is no log afterwards either.
    auto r = run({"rscripts", "cohort_params.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The two scripts named after the run come first, then the two shared ones that they source.
    EXPECT_EQ(r.out,
              "out/full_matching_clu01.R\nout/case_control_distance_clu01.R\n"
              "out/full_matched_set.R\nout/case_control_distance.R\n");
    // The scripts they source are put beside them, as the examples are.
    EXPECT_EQ(read_file(out("full_matched_set.R")), read_file(VDX_SOURCE_DIR "/examples/R/full_matched_set.R"));
    EXPECT_EQ(r.err, "");
    EXPECT_FALSE(std::filesystem::exists(out("VDX_log_clu01.txt")));
    // File names inside the script carry no "out/", so it has to be started from the output
    // directory.
    EXPECT_EQ(read_crlf_lines(out("full_matching_clu01.R")),
              (std::vector<std::string>{
                  "data=read.table(\"distance_clu01.matrix\",check.names=FALSE,na.strings=character(0))",
                  "source(\"full_matched_set.R\")",
                  "write.table(matches,file=\"fullmatch_clu01.txt\",col.names=FALSE,quote=FALSE,sep=\" \")",
              }));
    // Reading V1 as character keeps identifiers as text, so leading zeros survive, and the empty
    // na.strings stops an identifier "NA" from turning into a missing value.
    EXPECT_EQ(read_crlf_lines(out("case_control_distance_clu01.R")),
              (std::vector<std::string>{
                  "data=read.table(\"minimum_distance_clu01.txt\",header=FALSE,colClasses=c(V1=\"character\"),na.strings=character(0))",
                  "source(\"case_control_distance.R\")",
                  "write.table(c(exclude,\"clu01\"),file=\"exclude_dist_clu01.txt\",row.names=FALSE,col.names="
                  "FALSE,quote=FALSE)",
              }));

    // The second half needs a real log to compare, which this run writes; its content is taken
    // before rscripts is called again.
    r = run({"run", "--quiet", "cohort_params.txt", "M"});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string log = read_file(out("VDX_log_clu01.txt"));
    // Stands in for a script the user has edited. The other shared script is still there from the
    // first call, so neither may be listed in the second call's output.
    vdx::test::write_file(out("case_control_distance.R"), "exclude <- character(0)\n");
    r = run({"rscripts", "cohort_params.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out("VDX_log_clu01.txt")), log);
    // A user's own scripts stay as they are.
    EXPECT_EQ(r.out, "out/full_matching_clu01.R\nout/case_control_distance_clu01.R\n");
    EXPECT_EQ(read_file(out("case_control_distance.R")), "exclude <- character(0)\n");
}

}  // namespace
