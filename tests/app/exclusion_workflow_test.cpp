// From a clustering run's outliers to the next run's exclusion list, end to
// end on a simulated cohort with earlier exclusions: run C, the generated
// outlier script with the example rule in R, `vardelmotrix exclude`, and the
// next run, which must leave out every earlier exclusion and every outlier.
#include "cli_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

namespace {

std::string stopped(const std::string &list) {
    return "no new outlier: the exclusion round has ended; the clusters of this run are final and " + list +
           " is the exclusion list of the matching run\n";
}

using vdx::test::read_crlf_lines;
using vdx::test::run_cli;

std::vector<std::string> lines_of(const std::string &path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

TEST(ExclusionWorkflow, TheNextRunKeepsEveryEarlierExclusionAndAddsTheOutliers) {
    ASSERT_EQ(std::system("command -v Rscript >/dev/null 2>&1"), 0) << "Rscript is missing (scripts/setup installs it)";
    vdx::test::scratch_dir dir;
    const auto run = [&](const std::vector<std::string> &args) {
        const auto r = run_cli(args, dir.path().string());
        EXPECT_EQ(r.status, 0) << r.err;
        return r;
    };
    run({"simulate", "-n", "200", "-s", "3000", "-k", "2", "--outliers", "4", "--exclude", "3", "--seed", "5",
         "--name", "c", "--ext", "run01", "--results", "out/"});
    run({"run", "-q", "c_params.txt", "C"});
    run({"rscripts", "c_params.txt"});
    // The example rule, a little stricter than its default so that this
    // small cohort has outliers.
    vdx::test::write_file(dir.file("out/case_control_distance.R"),
                          "outlier_mads <- 1\nsource('" + std::string(VDX_SOURCE_DIR) +
                              "/examples/R/case_control_distance.R')\n");
    ASSERT_EQ(std::system(("cd '" + dir.file("out") + "' && Rscript --vanilla case_control_distance_run01.R "
                           ">/dev/null 2>&1")
                              .c_str()),
              0);

    const std::vector<std::string> earlier = lines_of(dir.file("c_exclude.txt"));
    std::vector<std::string> outliers = lines_of(dir.file("out/exclude_dist_run01.txt"));
    ASSERT_EQ(earlier.size(), 3u);
    ASSERT_FALSE(outliers.empty());
    ASSERT_EQ(outliers.back(), "run01");  // the generated script closes the list with the extension
    outliers.pop_back();
    ASSERT_GT(outliers.size(), 0u);

    const auto r = run({"exclude", "c_params.txt", "--out", "next_exclude.txt", "--next-params", "next_params.txt",
                        "--ext", "run02"});
    EXPECT_EQ(r.out, "3 earlier exclusion(s) kept (c_exclude.txt), " + std::to_string(outliers.size()) +
                         " outlier(s) added, 0 already excluded; wrote next_exclude.txt (" +
                         std::to_string(3 + outliers.size()) +
                         " identifiers)\nwrote next_params.txt: the parameters of c_params.txt with the exclusion "
                         "file next_exclude.txt and the extension run02\n");
    std::vector<std::string> expected = earlier;
    expected.insert(expected.end(), outliers.begin(), outliers.end());
    EXPECT_EQ(read_crlf_lines(dir.file("next_exclude.txt")), expected);

    run({"run", "-q", "next_params.txt", "C"});
    const auto log = read_crlf_lines(dir.file("out/VDX_log_run02.txt"));
    const std::string count_line = "Number of individuals excluded             :: " + [&] {
        char field[8];
        std::snprintf(field, sizeof field, "%6zu", expected.size());
        return std::string(field);
    }() + " ";
    EXPECT_NE(std::find(log.begin(), log.end(), count_line), log.end());
    const std::set<std::string> gone(expected.begin(), expected.end());
    const auto analysed = read_crlf_lines(dir.file("out/significant_eigenvector_run02.txt"));
    EXPECT_EQ(analysed.size(), 200 - gone.size());
    for (const std::string &line : analysed) EXPECT_EQ(gone.count(line.substr(0, 6)), 0u) << line;

    // An outlier that the earlier list already names is not listed twice.
    vdx::test::write_file(dir.file("more.txt"), earlier[1] + "\nID0199\nrun02\n");
    const auto again = run({"exclude", "next_params.txt", "--outliers", "more.txt", "--out", "third.txt"});
    const bool new_one = gone.count("ID0199") == 0;
    EXPECT_EQ(again.out, std::to_string(expected.size()) + " earlier exclusion(s) kept (next_exclude.txt), " +
                             (new_one ? "1" : "0") + " outlier(s) added, " + (new_one ? "1" : "2") +
                             " already excluded; wrote third.txt (" +
                             std::to_string(expected.size() + (new_one ? 1 : 0)) + " identifiers)\n" +
                             (new_one ? "" : stopped("third.txt")));

    // A round that finds only outliers excluded already has ended, and says so.
    vdx::test::write_file(dir.file("known.txt"), earlier[1] + "\nrun02\n");
    const auto last = run({"exclude", "next_params.txt", "--outliers", "known.txt", "--out", "fourth.txt"});
    ASSERT_EQ(last.status, 0) << last.err;
    EXPECT_EQ(last.out, std::to_string(expected.size()) + " earlier exclusion(s) kept (next_exclude.txt), 0 outlier(s) "
                            "added, 1 already excluded; wrote fourth.txt (" + std::to_string(expected.size()) +
                            " identifiers)\n" + stopped("fourth.txt"));
}

}  // namespace

namespace {

// The robust z of every individual on eigenvector column k of the
// eigenvector file (identifier and a blank, three codes, then the values),
// by the median and the scaled median absolute deviation.
std::vector<std::pair<std::string, double>> robust_z(const std::string &path, std::size_t k) {
    std::vector<std::string> ids;
    std::vector<double> v;
    for (const std::string &line : vdx::test::read_crlf_lines(path)) {
        ids.push_back(line.substr(0, 6));
        std::istringstream in(line.substr(7));
        int code = 0;
        in >> code >> code >> code;
        double x = 0;
        for (std::size_t j = 0; j <= k; ++j) in >> x;
        v.push_back(x);
    }
    const auto median = [](std::vector<double> s) {
        std::sort(s.begin(), s.end());
        return s.size() % 2 ? s[s.size() / 2] : (s[s.size() / 2 - 1] + s[s.size() / 2]) / 2;
    };
    const double centre = median(v);
    std::vector<double> dev;
    for (const double x : v) dev.push_back(std::fabs(x - centre));
    const double spread = 1.4826 * median(dev);
    std::vector<std::pair<std::string, double>> z;
    for (std::size_t i = 0; i < v.size(); ++i) z.emplace_back(ids[i], (v[i] - centre) / spread);
    return z;
}

// With one significant dimension and two used, an outlier that stands out
// only along the second is noise: exclude says so, and counts only those.
// With every dimension used significant it says nothing of the kind.
TEST(ExclusionRound, OutliersOnNoiseDimensionsAreToldApart) {
    using vdx::test::run_cli;
    vdx::test::scratch_dir dir;
    const std::string d = dir.path().string();
    for (const char *k : {"2", "3"}) {
        SCOPED_TRACE(std::string(k) + " populations");
        const std::string ext = std::string("nz0") + k;
        auto r = run_cli({"simulate", "-n", "300", "-s", "3000", "-k", k, "--fst", "0.1", "--seed", "4", "--name",
                          "c" + std::string(k), "--ext", ext, "--results", "out" + std::string(k) + "/"},
                         d);
        ASSERT_EQ(r.status, 0) << r.err;
        std::filesystem::create_directories(dir.path() / ("out" + std::string(k)));
        const std::string params = "c" + std::string(k) + "_params.txt";
        ASSERT_EQ(run_cli({"run", "-q", params, "C"}, d).status, 0);
        const std::string vectors = dir.file("out" + std::string(k) + "/significant_eigenvector_" + ext + " .txt");
        const auto z1 = robust_z(vectors, 1), z2 = robust_z(vectors, 2);
        // The individual farthest out along the second dimension, and one
        // near the middle of every dimension.
        std::size_t far = 0, plain = 0;
        for (std::size_t i = 0; i < z2.size(); ++i) {
            if (std::fabs(z2[i].second) > std::fabs(z2[far].second)) far = i;
            if (std::fabs(z1[i].second) + std::fabs(z2[i].second) < std::fabs(z1[plain].second) +
                                                                        std::fabs(z2[plain].second))
                plain = i;
        }
        ASSERT_GT(std::fabs(z2[far].second), 3.0);
        ASSERT_LE(std::fabs(z1[far].second), 3.0);
        vdx::test::write_file(dir.file("list" + std::string(k) + ".txt"),
                              z2[far].first + "\n" + z2[plain].first + "\n");
        r = run_cli({"exclude", params, "--outliers", "list" + std::string(k) + ".txt", "--out",
                     "next" + std::string(k) + ".txt"},
                    d);
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string told = "1 of the 2 new outlier(s) stand out only along the 1 dimension(s) the run used but "
                                 "the eigengap heuristic did not call significant (1 significant, 2 used)";
        if (std::string(k) == "2")
            EXPECT_NE(r.out.find(told), std::string::npos) << r.out;
        else
            EXPECT_EQ(r.out.find("stand out only along"), std::string::npos) << r.out;
    }
}

}  // namespace
