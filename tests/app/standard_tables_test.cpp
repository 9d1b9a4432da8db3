// The standard tables that `vardelmotrix run` writes beside the library's
// files: their contents against the library's own files and the truth of a
// simulated cohort, FID and IID restored from the identifier map, the
// outlier rule against the R example's, and PLINK reading the tables.
#include "cli_process.h"
#include "run/standard_tables.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdx::test::read_crlf_lines;
using vdx::test::read_file;
using vdx::test::run_cli;
using vdx::test::scratch_dir;
using vdx::test::write_file;

std::vector<std::vector<std::string>> read_table(const std::string &path) {
    const std::string bytes = read_file(path);
    EXPECT_EQ(bytes.find('\r'), std::string::npos) << path << " holds a CR";
    EXPECT_FALSE(bytes.empty() || bytes.back() != '\n') << path << " does not end with LF";
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(bytes);
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::size_t from = 0;
        for (std::size_t tab; (tab = line.find('\t', from)) != std::string::npos; from = tab + 1)
            f.push_back(line.substr(from, tab - from));
        f.push_back(line.substr(from));
        rows.push_back(std::move(f));
    }
    return rows;
}

std::string trim(const std::string &s) {
    const auto a = s.find_first_not_of(' ');
    return a == std::string::npos ? "" : s.substr(a, s.find_last_not_of(' ') - a + 1);
}

// The distances and the individuals the R example's rule flags: the median
// of the logs and R's mad() (1.4826 times the median absolute deviation).
TEST(DistanceOutliers, FollowTheRuleOfTheExampleScript) {
    struct row {
        const char *what;
        std::vector<double> distance;
        std::vector<bool> far, no_partner;
    };
    // logs of 1,1,1,1,e^4: median 0, mad 0 -> anything above 0 is far.
    const double e4 = std::exp(4.0);
    const std::vector<row> rows{
        {"one far away", {1, 1, 1, 1, e4}, {false, false, false, false, true}, {false, false, false, false, false}},
        {"no partner is flagged apart",
         {1, 2, 99999.0, 3},
         {false, false, false, false},
         {false, false, true, false}},
        // logs 0 .. ln16 and ln5000: median 1.733, mad 1.541, limit e^6.36 (about 580).
        {"spread keeps the bulk", {1, 2, 4, 8, 16, 5000}, {false, false, false, false, false, true},
         {false, false, false, false, false, false}},
        {"zero counts as the smallest positive distance", {0, 1, 1, 1}, {false, false, false, false},
         {false, false, false, false}},
        {"nothing positive: nobody flagged", {0, 0, 99999.0}, {false, false, false}, {false, false, true}},
    };
    for (const row &r : rows) {
        std::vector<bool> no_partner;
        EXPECT_EQ(vdx::cli::distance_outliers(r.distance, no_partner), r.far) << r.what;
        EXPECT_EQ(no_partner, r.no_partner) << r.what;
    }
}

class StandardTables : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = run_cli({"simulate", "-n", "90", "-s", "3000", "--fst", "0.1", "--exclude", "2",
                                "--outliers", "2", "--seed", "11", "--name", "cohort", "--ext", "tab01",
                                "--results", "out/", "--min-cluster", "10"},
                               dir_.path().string());
        ASSERT_EQ(r.status, 0) << r.err;
        std::filesystem::create_directory(dir_.path() / "out");
        for (const auto &[id, t] : vdx::test::read_truth_table(dir_.file("cohort_truth.txt"))) {
            if (t.excluded) excluded_.insert(id);
            else dx_[id] = t.dx;
        }
    }
    std::string out(const std::string &name) const { return dir_.file("out/" + name); }

    scratch_dir dir_;
    std::map<std::string, int> dx_;  // the individuals of the analysis
    std::set<std::string> excluded_;
};

TEST_F(StandardTables, ClusteringTablesAgreeWithTheLibrarysFiles) {
    // FID and IID come back from the identifier map beside the MMp file.
    std::string map = "ID\tFID\tIID\n";
    for (const auto &[id, dx] : dx_) map += id + "\tfam" + id.substr(2) + "\tind" + id.substr(2) + "\n";
    for (const std::string &id : excluded_) map += id + "\tfam" + id.substr(2) + "\tind" + id.substr(2) + "\n";
    write_file(dir_.file("cohort.mmp.idmap"), map);

    const auto r = run_cli({"run", "cohort_params.txt", "C"}, dir_.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    for (const char *name : {"pca_tab01.eigenvec", "pca_tab01.eigenval", "cluster_table_tab01.tsv",
                             "keep_tab01.txt", "remove_tab01.txt"})
        EXPECT_NE(r.out.find(std::string("  out/") + name + "\n"), std::string::npos) << name << " not listed";

    const auto fid = [](const std::string &id) { return "fam" + id.substr(2); };
    const auto iid = [](const std::string &id) { return "ind" + id.substr(2); };

    // The eigenvectors: the library's loadings without the trivial one.
    const auto vec = read_table(out("pca_tab01.eigenvec"));
    const std::vector<std::string> lib = read_crlf_lines(out("significant_eigenvector_tab01.txt"));
    ASSERT_EQ(vec.size(), lib.size() + 1);
    const std::size_t k = (lib[0].size() - 13) / 13 - 1;  // the trivial one is not a PC
    std::vector<std::string> header{"FID", "IID"};
    for (std::size_t j = 1; j <= k; ++j) header.push_back("PC" + std::to_string(j));
    EXPECT_EQ(vec[0], header);
    for (std::size_t i = 0; i < lib.size(); ++i) {
        const std::string id = lib[i].substr(0, 6);
        std::vector<std::string> expected{fid(id), iid(id)};
        for (std::size_t j = 1; j <= k; ++j) expected.push_back(trim(lib[i].substr(13 + 13 * j, 13)));
        EXPECT_EQ(vec[i + 1], expected);
    }
    const auto val = read_table(out("pca_tab01.eigenval"));
    ASSERT_EQ(val.size(), k + 1);
    EXPECT_EQ(val[0], (std::vector<std::string>{"PC", "EIGENVALUE", "LAPLACIAN_EIGENVALUE"}));
    const std::vector<std::string> values = read_crlf_lines(out("significant_eigenvalues_tab01.txt"));
    double previous = 2.0;
    for (std::size_t j = 1; j <= k; ++j) {
        const std::string laplacian = trim(values[j].substr(5, 13));
        ASSERT_EQ(val[j].size(), 3u);
        EXPECT_EQ(val[j][0], std::to_string(j));
        EXPECT_EQ(val[j][2], laplacian);
        // Larger for the stronger axes, as a PCA's eigenvalues: 1 - λ.
        const double weight = std::stod(val[j][1]);
        EXPECT_NEAR(weight, 1.0 - std::stod(laplacian), 1e-9);
        EXPECT_LE(weight, previous);
        previous = weight;
    }

    // The cluster table: every individual of the analysis with its cluster
    // from the cluster file, the sizes counted, and the status of the truth.
    const auto table = read_table(out("cluster_table_tab01.tsv"));
    EXPECT_EQ(table[0], (std::vector<std::string>{"ID", "FID", "IID", "STATUS", "CLUSTER", "SIZE", "KIND", "OUTLIER"}));
    std::map<std::string, std::string> cluster_of;
    std::map<std::string, int> size;
    for (const std::string &line : read_crlf_lines(out("clusters_tab01.txt"))) {
        cluster_of[line.substr(0, 6)] = trim(line.substr(15, 6));
        ++size[trim(line.substr(15, 6))];
    }
    ASSERT_EQ(table.size(), dx_.size() + 1);
    std::set<std::string> removed_in_analysis;
    for (std::size_t i = 1; i < table.size(); ++i) {
        const auto &t = table[i];
        ASSERT_EQ(t.size(), 8u);
        EXPECT_EQ(t[1], fid(t[0]));
        EXPECT_EQ(t[2], iid(t[0]));
        EXPECT_EQ(t[3], dx_.at(t[0]) == 2 ? "case" : "control");
        EXPECT_EQ(t[4], cluster_of.at(t[0]));
        EXPECT_EQ(t[5], std::to_string(size.at(t[4])));
        EXPECT_EQ(t[6], size.at(t[4]) < 10 ? "small" : "homogeneous");
        if (t[6] == "small" || t[7] != "no") removed_in_analysis.insert(t[0]);
    }
    // The two far outliers of the cohort are a small cluster or flagged.
    EXPECT_GE(removed_in_analysis.size(), 2u);

    // keep + remove: everyone of the analysis once, the excluded in remove.
    const auto keep = read_table(out("keep_tab01.txt"));
    const auto remove = read_table(out("remove_tab01.txt"));
    EXPECT_EQ(keep[0], (std::vector<std::string>{"FID", "IID"}));
    EXPECT_EQ(remove[0], (std::vector<std::string>{"FID", "IID", "REASON"}));
    EXPECT_EQ(keep.size() - 1, dx_.size() - removed_in_analysis.size());
    std::set<std::string> excluded_seen;
    for (std::size_t i = 1; i < remove.size(); ++i) {
        const std::string id = "ID" + remove[i][0].substr(3);
        EXPECT_EQ(remove[i][1], iid(id));
        if (remove[i][2] == "excluded") excluded_seen.insert(id);
        else EXPECT_EQ(removed_in_analysis.count(id), 1u) << id;
    }
    EXPECT_EQ(excluded_seen, excluded_);
    for (std::size_t i = 1; i < keep.size(); ++i)
        EXPECT_EQ(removed_in_analysis.count("ID" + keep[i][0].substr(3)), 0u);
}

TEST_F(StandardTables, MatchingWritesTheTablesOfTheEigenvectorsAndNoTablesWritesNone) {
    auto r = run_cli({"run", "--quiet", "cohort_params.txt", "M"}, dir_.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    // Without an identifier map FID and IID are the identifier.
    const auto keep = read_table(out("keep_tab01.txt"));
    ASSERT_EQ(keep.size(), dx_.size() + 1);
    for (std::size_t i = 1; i < keep.size(); ++i) EXPECT_EQ(keep[i][0], keep[i][1]);
    EXPECT_FALSE(std::filesystem::exists(out("cluster_table_tab01.tsv")));
    EXPECT_EQ(read_table(out("remove_tab01.txt")).size(), excluded_.size() + 1);

    scratch_dir other;
    for (const char *f : {"cohort_params.txt", "cohort.mmp", "cohort_exclude.txt"})
        std::filesystem::copy_file(dir_.file(f), other.file(f));
    std::filesystem::create_directory(other.path() / "out");
    r = run_cli({"run", "--quiet", "--no-tables", "cohort_params.txt", "M"}, other.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(std::filesystem::exists(other.file("out/distance_tab01.matrix")));
    for (const char *f : {"pca_tab01.eigenvec", "pca_tab01.eigenval", "keep_tab01.txt", "remove_tab01.txt"})
        EXPECT_FALSE(std::filesystem::exists(other.file(std::string("out/") + f))) << f;
}

TEST_F(StandardTables, ATableThatCannotBeWrittenEndsWithStatusTwoNamingIt) {
    std::filesystem::create_directory(dir_.path() / "out" / "keep_tab01.txt");  // in the way of the rename
    const auto r = run_cli({"run", "--quiet", "cohort_params.txt", "C"}, dir_.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("the run completed but its tables were not written: cannot rename"), std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("keep_tab01.txt"), std::string::npos) << r.err;
    // The library's files and the tables before it are whole; no partial table is left.
    EXPECT_TRUE(std::filesystem::exists(out("clusters_tab01.txt")));
    EXPECT_TRUE(std::filesystem::exists(out("pca_tab01.eigenvec")));
    for (const auto &entry : std::filesystem::directory_iterator(dir_.path() / "out"))
        EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
}

// PLINK 2 takes the keep list and the eigenvectors as they are written.
TEST_F(StandardTables, Plink2ReadsTheKeepListAndTheCovariates) {
    ASSERT_EQ(std::system("command -v plink2 > /dev/null 2>&1"), 0) << "plink2 is missing (scripts/setup installs it)";
    const auto r = run_cli({"run", "--quiet", "cohort_params.txt", "C"}, dir_.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    // A fileset of the cohort's individuals with one SNP, all heterozygous.
    std::string fam;
    for (const auto &[id, dx] : dx_) fam += id + " " + id + " 0 0 1 " + std::to_string(dx) + "\n";
    for (const std::string &id : excluded_) fam += id + " " + id + " 0 0 1 1\n";
    const std::size_t n = dx_.size() + excluded_.size();
    std::string bed{"\x6c\x1b\x01", 3};
    bed.append((n + 3) / 4, static_cast<char>(0xAA));
    write_file(dir_.file("g.bed"), bed);
    write_file(dir_.file("g.bim"), "1 s1 0 1 A G\n");
    write_file(dir_.file("g.fam"), fam);
    const std::string cmd = "cd '" + dir_.path().string() +
                            "' && plink2 --bfile g --keep out/keep_tab01.txt --covar out/pca_tab01.eigenvec "
                            "--write-covar --out kept > plink.txt 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << read_file(dir_.file("plink.txt"));
    const auto kept = read_table(out("keep_tab01.txt"));
    const std::string cov = read_file(dir_.file("kept.cov"));
    std::size_t lines = 0;
    for (char c : cov) lines += c == '\n';
    EXPECT_EQ(lines, kept.size()) << cov.substr(0, 200);  // header + every kept individual
    EXPECT_NE(cov.find("PC1"), std::string::npos);
}

TEST(IdentifierMap, MmpWritesTheFamilyAndIndividualOfEveryIdentifier) {
    scratch_dir dir;
    // Two SNPs, three individuals, genotypes 0/1/2 spread so both are usable.
    write_file(dir.file("g.bed"), std::string("\x6c\x1b\x01\x38\x38", 5));
    write_file(dir.file("g.bim"), "1 s1 0 1 A G\n1 s2 0 2 A G\n");
    write_file(dir.file("g.fam"), "F1 A 0 0 1 2\nF1 B 0 0 2 1\nF2 C 0 0 1 1\n");
    // Unique IIDs are the identifiers by default; the map keeps the FID.
    auto r = run_cli({"mmp", "--bfile", "g", "--out", "g.mmp"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("g.mmp.idmap")), "ID\tFID\tIID\nA\tF1\tA\nB\tF1\tB\nC\tF2\tC\n");
    r = run_cli({"mmp", "--bfile", "g", "--id", "fid_iid", "--out", "g.mmp"}, dir.path().string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir.file("g.mmp.idmap")), "ID\tFID\tIID\nF1_A\tF1\tA\nF1_B\tF1\tB\nF2_C\tF2\tC\n");
    const auto map = vdx::cli::read_identifier_map(dir.file("g.mmp.idmap"), 3);
    EXPECT_EQ(map.at("F1_").first, "F1");  // cut to l_id as the library cuts
}

// The pairs of a .fam file, in order.
std::vector<std::string> fam_pairs(const std::string &path) {
    std::vector<std::string> pairs;
    std::istringstream in(read_file(path));
    for (std::string fid, iid, rest; in >> fid >> iid && std::getline(in, rest);) pairs.push_back(fid + " " + iid);
    return pairs;
}

// Sets the genotypes of individual `who` of a SNP-major .bed of `n`
// individuals to missing at every SNP s for which missing(s) holds.
void make_missing(std::string &bed, std::size_t n, std::size_t who, const std::function<bool(std::size_t)> &missing) {
    const std::size_t per_snp = (n + 3) / 4;
    for (std::size_t s = 0; 3 + (s + 1) * per_snp <= bed.size(); ++s) {
        if (!missing(s)) continue;
        char &byte = bed[3 + s * per_snp + who / 4];
        const unsigned shift = static_cast<unsigned>(2 * (who % 4));
        byte = static_cast<char>((static_cast<unsigned char>(byte) & ~(3u << shift)) | (1u << shift));
    }
}

// The remove list holds everyone of the fileset who is not in the keep
// list, also those `mmp` left out: with no genotype, or by --mind; and an
// exclusion entry naming someone left out does not list them twice.
TEST(RemoveList, HoldsEveryIndividualOfTheFilesetNotKept) {
    const std::string toolkit = "/usr/bin/plink1.9";
    ASSERT_TRUE(std::filesystem::exists(toolkit)) << toolkit << " is missing (scripts/setup installs it)";
    scratch_dir dir;
    write_file(dir.file("sim.txt"), "2000 null 0.2 0.5 1 1\n");
    const std::string cd = "cd '" + dir.path().string() + "' && '" + toolkit + "' ";
    ASSERT_EQ(std::system((cd + "--simulate sim.txt --simulate-ncases 40 --simulate-ncontrols 40 --seed 5 "
                                "--make-bed --out sim >/dev/null 2>&1").c_str()), 0);
    const std::vector<std::string> everyone = fam_pairs(dir.file("sim.fam"));
    ASSERT_EQ(everyone.size(), 80u);
    std::string bed = read_file(dir.file("sim.bed"));
    make_missing(bed, 80, 3, [](std::size_t) { return true; });                // no genotype at all
    make_missing(bed, 80, 7, [](std::size_t s) { return s % 10 != 0; });       // 90% missing
    write_file(dir.file("sim.bed"), bed);
    std::filesystem::create_directory(dir.path() / "results");

    const struct {
        const char *what;
        std::vector<std::string> mmp_options;
        std::map<std::string, std::string> reasons;  // of the left out, by FID IID
    } cases[] = {
        {"without filters", {}, {{everyone[3], "no_genotype"}}},
        {"with --mind", {"--mind", "0.2"}, {{everyone[3], "low_call_rate"}, {everyone[7], "low_call_rate"}}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"mmp", "--bfile", "sim", "--params", "p.txt", "--out", "sim.mmp"};
        args.insert(args.end(), c.mmp_options.begin(), c.mmp_options.end());
        auto r = run_cli(args, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.err;
        // One individual of the analysis and the one with no genotype are
        // named in the exclusion list, by their identifiers (the IIDs).
        const std::string iid5 = everyone[5].substr(everyone[5].find(' ') + 1);
        const std::string iid3 = everyone[3].substr(everyone[3].find(' ') + 1);
        write_file(dir.file("exclude.txt"), iid5 + "\r\n" + iid3 + "\r\n");
        r = run_cli({"run", "--quiet", "p.txt", "C"}, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.err;

        std::set<std::string> kept, removed;
        const auto keep = read_table(dir.file("results/keep_run01.txt"));
        for (std::size_t i = 1; i < keep.size(); ++i) EXPECT_TRUE(kept.insert(keep[i][0] + " " + keep[i][1]).second);
        std::map<std::string, std::string> left_out;
        const auto remove = read_table(dir.file("results/remove_run01.txt"));
        for (std::size_t i = 1; i < remove.size(); ++i) {
            const std::string pair = remove[i][0] + " " + remove[i][1];
            EXPECT_TRUE(removed.insert(pair).second) << pair << " listed twice";
            EXPECT_EQ(kept.count(pair), 0u) << pair << " kept and removed";
            if (remove[i][2] == "no_genotype" || remove[i][2] == "low_call_rate") left_out[pair] = remove[i][2];
        }
        EXPECT_EQ(left_out, c.reasons);
        EXPECT_EQ(removed.count(everyone[5]), 1u);
        EXPECT_EQ(kept.size() + removed.size(), everyone.size());
        for (const std::string &p : everyone) EXPECT_EQ(kept.count(p) + removed.count(p), 1u) << p;
    }
}

}  // namespace
