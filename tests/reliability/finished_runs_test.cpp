// Runs that finish must be right, and runs that cannot be right must not
// finish: what the result files of whole runs contain on cohorts at the
// edges of the input rules.
#include "reliability_support.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace vdx::reliability {
namespace {

const std::vector<std::string> result_files = {
    "eigen_gap_run01.txt",  "significant_eigenvalues_run01.txt",  "significant_eigenvector_run01.txt",
    "clusters_run01.txt",   "minimum_distance_run01.txt",         "distance_run01.matrix"};

// A line split at blanks, as R's read.table splits it.
std::vector<std::string> fields(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> out;
    for (std::string f; in >> f;) out.push_back(f);
    return out;
}

class FinishedRuns : public scratch_run {
protected:
    child_outcome run(const cohort_matrix &c, const std::string &choice, const std::string &exclusion = {}) {
        test::write_file(dir.file("cohort.mmp"), c.text());
        if (!exclusion.empty()) test::write_file(dir.file("exclude.txt"), exclusion);
        test::write_file(dir.file("params.txt"), parameter_text("cohort.mmp", "exclude.txt", 7));
        const std::string param = param_arg("params.txt");
        return run_in_child([&] { genetic_distance_matching_(param.data(), choice.c_str()); });
    }
    std::vector<std::string> lines(const std::string &name) const { return test::read_crlf_lines(dir.file(name)); }
    // Every number of the file's lines from `first_line` on is finite.
    void expect_finite_numbers(const std::string &name, std::size_t first_line, std::size_t first_number) const {
        const auto all = lines(name);
        for (std::size_t l = first_line; l < all.size(); ++l) {
            const std::string &line = all[l];
            const auto f = fields(line);
            for (std::size_t k = first_number; k < f.size(); ++k) {
                EXPECT_TRUE(std::isfinite(std::stod(f[k]))) << name << ": " << line;
            }
        }
    }
};

// An individual whose weights are all 0 (its MMp row at or below 1e-16, as
// for a sample without an observed genotype) or one with an infinite
// correlation has no degree: every eigenvalue and distance would be NaN.
// The run ends naming every such individual before any result file, and
// runs once they are excluded.
TEST_F(FinishedRuns, IndividualsWithoutAPositiveWeightEndTheRunNamingAllOfThem) {
    const struct {
        const char *what;
        void (*change)(cohort_matrix &);
        const char *names;
        const char *exclusion;
    } rows[] = {
        {"two samples without genotypes",
         [](cohort_matrix &c) {
             for (int j = 0; j < c.n; ++j) {
                 c.set(5, j, 0.0);
                 c.set(13, j, 1e-17);
             }
         },
         "2 individuals have .*: G1-0006, G2-0014; list them in the exclusion file", "G1-0006\nG2-0014\n"},
        {"an infinite correlation",
         [](cohort_matrix &c) { c.set(20, 5, std::numeric_limits<double>::infinity()); },
         "2 individuals have .*: G1-0006, G3-0021; list them in the exclusion file", "G1-0006\nG3-0021\n"},
    };
    for (const auto &r : rows) {
        cohort_matrix c = draw_cohort_matrix(30, 3, 17);
        r.change(c);
        for (const char *choice : {"C", "M"}) {
            SCOPED_TRACE(std::string(r.what) + ", choice " + choice);
            for (const std::string &f : result_files) std::filesystem::remove(dir.file(f));
            const child_outcome o = run(c, choice, "NOBODY\n");
            EXPECT_TRUE(o.exited);
            EXPECT_EQ(o.status, 2);
            EXPECT_TRUE(std::regex_search(o.err, std::regex(std::string("error in determine_eigenvalues: ") + r.names)))
                << o.err;
            for (const std::string &f : result_files) EXPECT_FALSE(std::filesystem::exists(dir.file(f))) << f;
            expect_whole_lines(dir.file(log_name));

            // Excluded, they leave a cohort whose every distance is a number.
            const child_outcome excluded = run(c, choice, r.exclusion);
            EXPECT_TRUE(excluded.exited && excluded.status == 0) << excluded.err;
            EXPECT_EQ(lines("significant_eigenvector_run01.txt").size(), 28u);
            if (std::string(choice) == "C") expect_finite_numbers("minimum_distance_run01.txt", 0, 4);
            else expect_finite_numbers("distance_run01.matrix", 1, 1);
        }
    }
}

// Group numbers of 10 and more, a status of -9 and a sex of 10 fill their
// two-column fields; every field of every line must still be a field of its
// own for a reader that splits at blanks.
TEST_F(FinishedRuns, CodesThatFillTheirFieldsStayColumnsOfTheirOwn) {
    cohort_matrix c = draw_cohort_matrix(30, 3, 23);
    for (int i = 0; i < c.n; ++i) c.group[static_cast<std::size_t>(i)] += 9;  // groups 10, 11, 12
    c.dx[4] = -9;
    c.dx[17] = -9;
    c.sex[8] = 10;
    // Every line of the file: `width` fields, the identifier and codes first.
    const auto expect_file = [&](const std::string &name, std::size_t width) {
        const auto all = lines(name);
        ASSERT_EQ(all.size(), 30u) << name;
        for (std::size_t row = 0; row < all.size(); ++row) {
            const auto f = fields(all[row]);
            ASSERT_EQ(f.size(), width) << name << ": " << all[row];
            EXPECT_EQ(f[0], c.ids[row]);
            EXPECT_EQ(f[1], std::to_string(c.sex[row]));
            EXPECT_EQ(f[2], std::to_string(c.dx[row]));
            EXPECT_EQ(f[3], std::to_string(c.group[row]));
        }
    };
    for (const char *choice : {"C", "M"}) {
        SCOPED_TRACE(std::string("choice ") + choice);
        const child_outcome o = run(c, choice, "NOBODY\n");
        ASSERT_TRUE(o.exited && o.status == 0) << o.err;
        const std::size_t nev = lines("significant_eigenvalues_run01.txt").size();
        expect_file("significant_eigenvector_run01.txt", 4 + nev);
        // Values that fit, and a value that fills its field after a blank, keep
        // their columns.
        const auto vectors = lines("significant_eigenvector_run01.txt");
        for (const auto &[row, start] : {std::pair<std::size_t, std::string>{0, "G1-0001  1 1 10 "},
                                         {4, "G1-0005  1 -9 10 "},
                                         {8, "G1-0009 10 1 10 "}}) {
            EXPECT_EQ(vectors[row].substr(0, start.size()), start);
        }
        if (std::string(choice) != "C") continue;
        expect_file("minimum_distance_run01.txt", 6);
        expect_file("clusters_run01.txt", 5 + nev);
        // R's read.table, as the generated scripts read the files.
        if (std::system("command -v Rscript >/dev/null 2>&1") != 0) continue;
        test::write_file(dir.file("codes.R"),
                         "m <- read.table('minimum_distance_run01.txt')\n"
                         "stopifnot(ncol(m) == 6, all(m$V4 %in% 10:12), m$V3[c(5, 18)] == -9, m$V2[9] == 10)\n"
                         "v <- read.table('significant_eigenvector_run01.txt')\n"
                         "stopifnot(all(v$V4 %in% 10:12), is.numeric(v$V5))\n"
                         "k <- read.table('clusters_run01.txt')\n"
                         "stopifnot(all(k$V4 %in% 10:12), all(k$V5 >= 1))\n");
        const std::string r = "Rscript --vanilla codes.R >r_output.txt 2>&1";
        EXPECT_EQ(std::system(r.c_str()), 0) << test::read_file(dir.file("r_output.txt"));
    }
}

// A header SNP count of 1 makes nearly every eigenvalue significant. Choice
// C ends before the clustering, which the clusters file could not hold;
// choice M writes every loading of an individual on its one line.
TEST_F(FinishedRuns, MoreThanAHundredEigenvectorsEndChoiceCBeforeTheClustering) {
    cohort_matrix c = draw_cohort_matrix(150, 3, 29);
    c.snps = 1;
    const child_outcome clusters = run(c, "C", "NOBODY\n");
    EXPECT_TRUE(clusters.exited);
    EXPECT_EQ(clusters.status, 2);
    EXPECT_TRUE(std::regex_search(clusters.err,
                                  std::regex("error in determine_clusters: [0-9]+ significant eigenvectors besides "
                                             "the trivial one, more than the 99 the clusters file holds")))
        << clusters.err;
    EXPECT_FALSE(std::filesystem::exists(dir.file("clusters_run01.txt")));
    for (const std::string &line : lines(log_name)) EXPECT_NE(line, "ASSIGN THE CLUSTERS TO THE INDIVIDUALS ");

    const child_outcome matching = run(c, "M", "NOBODY\n");
    ASSERT_TRUE(matching.exited && matching.status == 0) << matching.err;
    const std::size_t nev = lines("significant_eigenvalues_run01.txt").size();
    EXPECT_GT(nev, 101u);
    const auto vectors = lines("significant_eigenvector_run01.txt");
    ASSERT_EQ(vectors.size(), 150u);
    for (const std::string &line : vectors) EXPECT_EQ(fields(line).size(), 4 + nev);
}

}  // namespace
}  // namespace vdx::reliability
