// hc_ and hcass_ against an independent peer: R's hclust and cutree on the
// same points. Ward's method is given the half squared Euclidean distances
// with method "ward.D", the other methods the squared distances. On point
// sets without ties every merge height must agree, and every cut must give
// the same partition (labels may differ).
#include "hc_workspace.h"
#include "vardelmotrix.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using ints = std::vector<std::int32_t>;
using reals = std::vector<double>;

// For each input file the script writes one block to a file of the same name plus .out. Each
// method gives a line with its name and n-1 heights, then n-1 lines of memberships for k = 2 to n.
// read_peer_output depends on this exact layout. The format %.17g keeps every double unchanged
// through the text.
constexpr const char *r_script = R"(args <- commandArgs(trailingOnly = TRUE)
for (f in args) {
  x <- as.matrix(read.table(f))
  d2 <- dist(x)^2
  out <- file(paste0(f, ".out"), "w")
  for (method in c("ward.D", "single", "complete", "average", "mcquitty")) {
    d <- if (method == "ward.D") d2 / 2 else d2
    h <- hclust(d, method = method)
    writeLines(paste(method, paste(sprintf("%.17g", h$height), collapse = " ")), out)
    for (k in 2:nrow(x)) writeLines(paste(cutree(h, k = k), collapse = " "), out)
  }
  close(out)
}
)";

struct point_set {
    std::int32_t n, m;
    reals data;  // n x m, column-major
};

// Coordinates are multiples of 1/64 written with all their digits, so both
// sides read exactly the same binary values; groups give the tree structure.
point_set make_points(std::mt19937 &gen, std::int32_t n, std::int32_t m) {
    // Steps of 1/64 span -312.5 to 312.5, while the first coordinate's group offsets are 1000
    // apart, so neighbouring groups keep a gap of at least 375 there.
    std::uniform_int_distribution<int> step(-20000, 20000);
    point_set p{n, m, reals(static_cast<std::size_t>(n * m))};
    for (std::int32_t i = 0; i < n; ++i)
        for (std::int32_t k = 0; k < m; ++k)
            p.data[i + n * k] = step(gen) / 64.0 + (k == 0 ? 1000.0 * (i % 4) : 0.0);
    return p;
}

// Coordinates are multiples of 1/64 and small enough for the sums to be exact in a double, so
// exact comparison finds true ties. Only the initial distances are checked, not those updated
// during merging.
bool all_squared_distances_differ(const point_set &p) {
    std::set<double> seen;
    for (std::int32_t i = 0; i < p.n; ++i)
        for (std::int32_t j = i + 1; j < p.n; ++j) {
            double sum = 0.0;
            for (std::int32_t k = 0; k < p.m; ++k) {
                const double d = p.data[i + p.n * k] - p.data[j + p.n * k];
                sum += d * d;
            }
            if (!seen.insert(sum).second) return false;
        }
    return true;
}

struct peer_result {
    reals heights;
    std::vector<ints> cuts;  // cuts[k - 2]: membership for k clusters
};

// The caller's n must match the points R read, because it alone tells how many membership lines
// follow each heights line. A file that cannot be opened gives an empty map, which the test's size
// check catches.
std::map<std::string, peer_result> read_peer_output(const std::string &path, std::int32_t n) {
    std::map<std::string, peer_result> result;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream head(line);
        std::string method;
        head >> method;
        peer_result &r = result[method];
        double h = 0.0;
        while (head >> h) r.heights.push_back(h);
        for (std::int32_t k = 2; k <= n; ++k) {
            std::getline(in, line);
            std::istringstream fields(line);
            ints cut(static_cast<std::size_t>(n));
            for (auto &v : cut) fields >> v;
            r.cuts.push_back(cut);
        }
    }
    return result;
}

// Same partition up to relabelling: the label maps both ways are functions.
bool same_partition(const ints &a, const ints &b) {
    // Both directions are needed: with a = {1,1,2} and b = {1,1,1}, the map from a to b is
    // consistent, but b's label 1 would have to mean both 1 and 2.
    std::map<std::int32_t, std::int32_t> ab, ba;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (ab.emplace(a[i], b[i]).first->second != b[i]) return false;
        if (ba.emplace(b[i], a[i]).first->second != a[i]) return false;
    }
    return true;
}

TEST(HcPeer, AgreesWithRHclustOnHeightsAndEveryCut) {
    ASSERT_EQ(std::system("Rscript --version > /dev/null 2>&1"), 0) << "Rscript is missing (scripts/setup installs it)";
    vdx::test::scratch_dir scratch;
    vdx::test::write_file(scratch.file("peer.R"), r_script);

    // One generator feeds all the sets in turn, so changing the size of one set also changes the
    // points of those after it.
    std::mt19937 gen(2718);
    std::vector<point_set> sets;
    std::string command = "Rscript --vanilla " + scratch.file("peer.R");
    for (const auto &[n, m] : std::vector<std::pair<std::int32_t, std::int32_t>>{{12, 2}, {41, 3}, {90, 5}}) {
        sets.push_back(make_points(gen, n, m));
        ASSERT_TRUE(all_squared_distances_differ(sets.back())) << "the seed gave tied distances";
        std::ostringstream text;
        text.precision(17);
        for (std::int32_t i = 0; i < n; ++i) {
            // Writes one object per line, turning the column-major data into the rows that
            // read.table expects.
            for (std::int32_t k = 0; k < m; ++k) text << (k ? " " : "") << sets.back().data[i + n * k];
            text << '\n';
        }
        // The set is already stored, so file numbers start at 1, matching the s + 1 used when
        // reading the results.
        const std::string file = scratch.file("points" + std::to_string(sets.size()) + ".txt");
        vdx::test::write_file(file, text.str());
        command += " " + file;
    }
    command += " > " + scratch.file("peer.log") + " 2>&1";
    ASSERT_EQ(std::system(command.c_str()), 0) << vdx::test::read_file(scratch.file("peer.log"));

    const std::map<std::string, std::int32_t> methods = {
        {"ward.D", 1}, {"single", 2}, {"complete", 3}, {"average", 4}, {"mcquitty", 5}};
    for (std::size_t s = 0; s < sets.size(); ++s) {
        const point_set &p = sets[s];
        const auto peer = read_peer_output(scratch.file("points" + std::to_string(s + 1) + ".txt.out"), p.n);
        ASSERT_EQ(peer.size(), methods.size());
        for (const auto &[name, iopt_value] : methods) {
            // With lev = n, the columns of iclass used below reach from 2 clusters up to n.
            std::int32_t n = p.n, lev = n;
            const auto nz = static_cast<std::size_t>(n);
            ints iclass(nz * nz), hvals(nz);
            vdx::test::hc_workspace w(n, p.m);
            w.run(p.data.data(), iopt_value);
            const reals &crit = w.crit;
            hcass_(&n, w.ia.data(), w.ib.data(), crit.data(), &lev, iclass.data(), hvals.data());

            const peer_result &r = peer.at(name);
            ASSERT_EQ(r.heights.size(), nz - 1) << name;
            // The tolerance is relative: a height of 1e6 may differ by 1e-6. The last element of
            // crit is no merge and is left out.
            for (std::size_t step = 0; step + 1 < nz; ++step)
                EXPECT_NEAR(crit[step], r.heights[step], 1e-12 * std::fabs(r.heights[step]))
                    << name << ", n = " << n << ", merge " << step + 1;
            for (std::int32_t k = 2; k <= n; ++k) {
                // Column k - 2 holds the cut into k clusters: for n = 12 and k = 3, elements 12 to
                // 23.
                const ints ours(iclass.begin() + n * (k - 2), iclass.begin() + n * (k - 1));
                EXPECT_TRUE(same_partition(ours, r.cuts[k - 2])) << name << ", n = " << n << ", " << k << " clusters";
            }
        }
    }
}

}  // namespace
