// A genotype fileset reaches the run without MMp text: `mmp --bfile X
// --grm-out G` writes the relationship matrix, sex and status the MMp file
// would hold, and `run P --grm G --fam G.fam` gives the files a run of the
// same matrix as MMp text gives, byte for byte, on both choices; a matrix
// the run cannot use stops it before any file is written, with status 3 and
// a message naming the file.
#include "cli_process.h"
#include "formats/grm_binary.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdx::test::cli_result;
using vdx::test::read_file;
using vdx::test::run_cli;
using vdx::test::scratch_dir;
using vdx::test::write_file;
namespace fs = std::filesystem;
namespace grm = vdx::grm;

const char *const toolkit = "/usr/bin/plink1.9";

// 90 simulated people (40 cases, 50 controls) at 3000 SNPs, with the
// MMp file, the relationship matrix and a parameter file made from them.
class GrmRun : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(toolkit)) << toolkit << " is missing (scripts/setup installs it)";
        write_file(dir.file("sim.txt"), "3000 null 0.1 0.5 1 1\n");
        const std::string cd = "cd '" + dir.path().string() + "' && '" + toolkit + "' ";
        ASSERT_EQ(std::system((cd + "--simulate sim.txt --simulate-ncases 40 --simulate-ncontrols 50 --seed 5 "
                                    "--make-bed --out sim >/dev/null 2>&1").c_str()),
                  0);
        // Sexes of both kinds and a status the MMp file must carry: the
        // toolkit makes everyone of one sex.
        std::istringstream fam(read_file(dir.file("sim.fam")));
        std::string text;
        int k = 0;
        for (std::string fid, iid, pat, mat, sex, status; fam >> fid >> iid >> pat >> mat >> sex >> status; ++k)
            text += fid + " " + iid + " 0 0 " + std::to_string(1 + k % 2) + " " + (k % 7 == 3 ? "-9" : status) + "\n";
        write_file(dir.file("sim.fam"), text);
        const cli_result m = mmp({"--bfile", "sim", "--id", "fid_iid", "--out", "sim.mmp", "--grm-out", "g",
                                  "--params", "p.txt"});
        ASSERT_EQ(m.status, 0) << m.err;
        fs::create_directories(dir.file("results"));
    }

    cli_result mmp(std::vector<std::string> args) const {
        args.insert(args.begin(), "mmp");
        return run_cli(args, dir.dir(), {{"OPENBLAS_NUM_THREADS", "1"}});
    }
    cli_result run(std::vector<std::string> args) const {
        args.insert(args.begin(), "run");
        return run_cli(args, dir.dir(), {{"OPENBLAS_NUM_THREADS", "1"}});
    }

    scratch_dir dir;
};

std::vector<float> floats_of(const std::string &path) {
    const std::string bytes = read_file(path);
    std::vector<float> v(bytes.size() / sizeof(float));
    std::memcpy(v.data(), bytes.data(), v.size() * sizeof(float));
    return v;
}

// Records of an MMp file written by `mmp`: identifier, sex, status, group
// and the row, one line each after the two counts.
struct mmp_record {
    std::string id;
    int sex = 0, dx = 0;
    std::vector<double> row;
};
std::vector<mmp_record> mmp_records(const std::string &path, long &n_snp) {
    std::istringstream in(read_file(path));
    long n = 0;
    in >> n >> n_snp;
    std::vector<mmp_record> records(static_cast<std::size_t>(n));
    int group = 0;
    for (mmp_record &r : records) {
        in >> r.id >> r.sex >> r.dx >> group;
        r.row.resize(records.size());
        for (double &v : r.row) in >> v;
    }
    return records;
}

TEST_F(GrmRun, TheRelationshipMatrixHoldsWhatTheMmpFileHolds) {
    long n_snp = 0;
    const std::vector<mmp_record> records = mmp_records(dir.file("sim.mmp"), n_snp);
    ASSERT_EQ(records.size(), 90u);
    const std::size_t n = records.size();
    const std::vector<float> values = floats_of(dir.file("g.grm.bin"));
    const std::vector<float> counts = floats_of(dir.file("g.grm.N.bin"));
    ASSERT_EQ(values.size(), n * (n + 1) / 2);
    ASSERT_EQ(counts.size(), values.size());
    std::size_t k = 0;
    for (std::size_t i = 0; i < n; ++i)
        for (std::size_t j = 0; j <= i; ++j, ++k) {
            ASSERT_EQ(values[k], static_cast<float>(records[i].row[j])) << i << "," << j;
            ASSERT_EQ(counts[k], static_cast<float>(n_snp)) << i << "," << j;
        }
    const std::vector<grm::grm_identity> ids = grm::read_grm_ids(dir.file("g.grm.id"));
    std::istringstream fam(read_file(dir.file("g.fam")));
    ASSERT_EQ(ids.size(), n);
    for (std::size_t i = 0; i < n; ++i) {
        EXPECT_EQ(ids[i].fid + "_" + ids[i].iid, records[i].id);
        std::string fid, iid, pat, mat;
        int sex = -1;
        std::string status;
        fam >> fid >> iid >> pat >> mat >> sex >> status;
        EXPECT_EQ(fid + "_" + iid, records[i].id);
        EXPECT_EQ(sex, records[i].sex);
        EXPECT_EQ(status, records[i].dx == 2 ? "2" : records[i].dx == 1 ? "1" : "-9");
    }
    // Without --out only the relationship matrix is written.
    const cli_result only = mmp({"--bfile", "sim", "--grm-out", "only"});
    ASSERT_EQ(only.status, 0) << only.err;
    EXPECT_EQ(read_file(dir.file("only.grm.bin")), read_file(dir.file("g.grm.bin")));
    EXPECT_EQ(read_file(dir.file("only.grm.N.bin")), read_file(dir.file("g.grm.N.bin")));
    EXPECT_FALSE(fs::exists(dir.file("only")));
}

TEST_F(GrmRun, RelationshipMatrixOutputsThatCannotBeWrittenAreUsageErrors) {
    struct usage_case {
        std::vector<std::string> args;
        std::string message;
    };
    const std::vector<usage_case> cases = {
        {{"--bfile", "sim", "--grm-out", "sim"}, "vardelmotrix mmp: --grm-out sim.fam is a genotype input sim.fam"},
        {{"--grm", "g", "--grm-out", "h", "--out", "x.mmp"}, "--grm-out requires --bfile"},
        {{"--bfile", "sim", "--grm-out", "h", "--params", "h.txt"}, "--params requires --out"},
        {{"--bfile", "sim"}, "vardelmotrix mmp: give --out FILE or --grm-out PREFIX\n"},
        {{"--grm", "g"}, "vardelmotrix mmp: give --out FILE\n"},
    };
    const std::string fam = read_file(dir.file("sim.fam"));
    for (const usage_case &c : cases) {
        SCOPED_TRACE(c.message);
        const cli_result r = mmp(c.args);
        EXPECT_EQ(r.status, 64);
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        for (const char *f : {"h.grm.bin", "h.grm.id", "h.grm.N.bin", "h.fam", "x.mmp", "h.txt"})
            EXPECT_FALSE(fs::exists(dir.file(f))) << f;
        EXPECT_EQ(read_file(dir.file("sim.fam")), fam);
    }
}

// The library's files and the command's tables of every run of a choice.
std::vector<std::string> result_names(bool clusters) {
    std::vector<std::string> names{"VDX_log_run01.txt",   "eigen_gap_run01.txt", "significant_eigenvalues_run01.txt",
                                   "significant_eigenvector_run01.txt", "pca_run01.eigenvec", "pca_run01.eigenval",
                                   "keep_run01.txt",      "remove_run01.txt"};
    if (clusters) {
        for (const char *f : {"clusters_run01.txt", "minimum_distance_run01.txt", "cluster_table_run01.tsv"})
            names.push_back(f);
    } else {
        names.push_back("distance_run01.matrix");
    }
    return names;
}

TEST_F(GrmRun, ARunOfTheMatrixGivesTheFilesOfARunOfItsMmpText) {
    // The same matrix as MMp text, with the same individuals' sex and
    // status, under the name the parameter file gives.
    const cli_result text = mmp({"--grm", "g", "--fam", "g.fam", "--id", "fid_iid", "--out", "sim.mmp"});
    ASSERT_EQ(text.status, 0) << text.err;
    for (const std::string choice : {"C", "M"}) {
        SCOPED_TRACE(choice);
        const bool clusters = choice == "C";
        const cli_result from_text = run({"p.txt", choice, "-q"});
        ASSERT_EQ(from_text.status, 0) << from_text.err;
        std::vector<std::string> expected;
        for (const std::string &name : result_names(clusters)) expected.push_back(read_file(dir.file("results/" + name)));
        const std::string text_manifest = read_file(dir.file("results/manifest_run01.txt"));

        // The MMp file is gone: the run reads nothing but the matrix.
        fs::rename(dir.file("sim.mmp"), dir.file("aside.mmp"));
        for (const std::string &name : result_names(clusters)) fs::remove(dir.file("results/" + name));
        const cli_result from_matrix = run({"p.txt", choice, "-q", "--grm", "g", "--fam", "g.fam", "--id", "fid_iid"});
        fs::rename(dir.file("aside.mmp"), dir.file("sim.mmp"));
        ASSERT_EQ(from_matrix.status, 0) << from_matrix.err;
        for (std::size_t f = 0; f < expected.size(); ++f) {
            SCOPED_TRACE(result_names(clusters)[f]);
            EXPECT_FALSE(expected[f].empty());
            EXPECT_EQ(read_file(dir.file("results/" + result_names(clusters)[f])), expected[f]);
        }
        // The manifest names the matrix's files where it named the MMp file.
        const std::string manifest = read_file(dir.file("results/manifest_run01.txt"));
        EXPECT_NE(text_manifest.find("\nmmp_file sim.mmp\n"), std::string::npos);
        EXPECT_EQ(manifest.find("\nmmp_file "), std::string::npos);
        EXPECT_NE(manifest.find("\ngrm_matrix g.grm.bin\ngrm_ids g.grm.id\ngrm_counts g.grm.N.bin\nfam_file g.fam\n"),
                  std::string::npos)
            << manifest;
    }
}

TEST_F(GrmRun, TheSnpCountAndStatusesComeFromTheOptions) {
    // --snps instead of the count file, --pheno over the .fam's status.
    fs::remove(dir.file("g.grm.N.bin"));
    std::string pheno;
    const std::vector<grm::grm_identity> ids = grm::read_grm_ids(dir.file("g.grm.id"));
    for (std::size_t i = 0; i < ids.size(); ++i) pheno += ids[i].fid + " " + ids[i].iid + " " + (i < 30 ? "2" : "1") + "\n";
    write_file(dir.file("pheno.txt"), pheno);
    const cli_result r =
        run({"p.txt", "M", "--grm", "g", "--fam", "g.fam", "--pheno", "pheno.txt", "--snps", "1234", "--no-tables"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("SNPs          1234\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("status        30 cases, 60 controls in the analysis"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("individuals   90 in the relationship matrix, 90 in the analysis"), std::string::npos);
    const std::string log = read_file(dir.file("results/VDX_log_run01.txt"));
    EXPECT_NE(log.find("number of SNPs on which this matrix is based ::       1234 \r\n"), std::string::npos);
    EXPECT_NE(log.find("number of individuals                        ::         90 \r\n"), std::string::npos);
    const std::string manifest = read_file(dir.file("results/manifest_run01.txt"));
    EXPECT_EQ(manifest.find("grm_counts"), std::string::npos);
    EXPECT_NE(manifest.find("\nphenotype_file pheno.txt\n"), std::string::npos);
}

TEST_F(GrmRun, AMatrixTheRunCannotUseStopsItBeforeAnyFile) {
    const std::string ids = read_file(dir.file("g.grm.id"));
    const std::string matrix = read_file(dir.file("g.grm.bin"));
    const std::string first_line = ids.substr(0, ids.find('\n') + 1);
    std::string with_nan = matrix;
    const float nan = std::numeric_limits<float>::quiet_NaN();
    std::memcpy(with_nan.data() + 4 * 4, &nan, 4);  // row 3, column 2
    const std::vector<grm::grm_identity> all = grm::read_grm_ids(dir.file("g.grm.id"));
    // l_id 3 keeps "per" of every identifier.
    std::string p3 = read_file(dir.file("p.txt"));
    const std::size_t l_id_line = p3.find("    identifier length l_id");
    p3.replace(p3.rfind('\n', l_id_line) + 1, l_id_line - p3.rfind('\n', l_id_line) - 1, "3");
    write_file(dir.file("p3.txt"), p3);
    struct bad_case {
        const char *name;
        std::string ids, matrix;
        std::vector<std::string> options;
        int status;
        std::string message;  // in standard error
    };
    const std::vector<bad_case> cases = {
        {"truncated matrix", ids, matrix.substr(0, matrix.size() - 4), {}, 3,
         "vardelmotrix run: error: g.grm.bin has " + std::to_string(matrix.size() - 4) +
             " bytes; the lower triangle of 90 individuals needs " + std::to_string(matrix.size()) +
             " (the file is truncated)\n"},
        {"an identity line too many", ids + "extra one\n", matrix, {}, 3,
         "vardelmotrix run: error: g.grm.bin has " + std::to_string(matrix.size()) +
             " bytes; the lower triangle of 91 individuals needs " + std::to_string(91 * 92 / 2 * 4) +
             " (the file is truncated)\n"},
        {"a value that is not finite", ids, with_nan, {}, 3,
         "vardelmotrix run: error: g.grm.bin holds nan for " + all[2].iid + " and " + all[1].iid + " (row 3, column 2): every value must be finite; remove these individuals or mend "
             "the matrix\n"},
        {"an individual twice", ids + first_line, matrix, {}, 3, "stands for two individuals"},
        {"identifiers alike in their first l_id characters", ids, matrix, {"--snps", "3000"}, 3,
         "vardelmotrix run: not started: the inputs hold the errors above (`vardelmotrix check p3.txt --grm g --fam "
         "g.fam --snps 3000` reads every file through)\n"},
        {"no identity file", "", matrix, {}, 3, "cannot open g.grm.id"},
        {"--pheno without --grm", ids, matrix, {"--pheno", "x.txt"}, 64, "--pheno requires --grm"},
    };
    for (const bad_case &c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "no identity file") fs::remove(dir.file("g.grm.id"));
        else write_file(dir.file("g.grm.id"), c.ids);
        write_file(dir.file("g.grm.bin"), c.matrix);
        const bool alike = std::string(c.name).rfind("identifiers alike", 0) == 0;
        std::vector<std::string> args{alike ? "p3.txt" : "p.txt", "C", "-q"};
        if (std::string(c.name) != "--pheno without --grm")
            for (const char *a : {"--grm", "g", "--fam", "g.fam"}) args.push_back(a);
        args.insert(args.end(), c.options.begin(), c.options.end());
        const cli_result r = run(args);
        EXPECT_EQ(r.status, c.status) << r.err;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(dir.file("results/VDX_log_run01.txt")));
        // `check` with the same options finds the same problem.
        if (c.status != 3) continue;
        args[0] = alike ? "p3.txt" : "p.txt";
        args.erase(args.begin() + 2);  // -q
        args.insert(args.begin(), "check");
        const cli_result checked = run_cli(args, dir.dir());
        EXPECT_EQ(checked.status, 3) << checked.err;
        const std::string core = c.message.rfind("vardelmotrix run: error: ", 0) == 0 ? c.message.substr(25) : "";
        EXPECT_NE(checked.err.find(alike ? "identifier" : core), std::string::npos) << checked.err;
    }
    // The matrix as it was passes the same check, the MMp file not needed.
    write_file(dir.file("g.grm.id"), ids);
    write_file(dir.file("g.grm.bin"), matrix);
    fs::remove(dir.file("sim.mmp"));
    const cli_result good = run_cli({"check", "p.txt", "M", "--grm", "g", "--fam", "g.fam"}, dir.dir());
    EXPECT_EQ(good.status, 0) << good.err;
    EXPECT_NE(good.out.find("90 individuals, 3000 SNPs; 90 in the analysis"), std::string::npos) << good.out;
}

}  // namespace

TEST_F(GrmRun, SingleWeightsFromTheMatrixAreThoseNarrowedFromItsMmpText) {
    // With single-precision weights the floats of the .grm.bin are the only
    // matrix the run holds; the weights are those the run of the same
    // matrix as MMp text narrows from its doubles, so every file is too.
    // The partial solver answers from 10 individuals on, as it would a
    // large cohort.
    const cli_result text = mmp({"--grm", "g", "--fam", "g.fam", "--id", "fid_iid", "--out", "sim.mmp"});
    ASSERT_EQ(text.status, 0) << text.err;
    const auto single_run = [&](std::vector<std::string> args) {
        args.insert(args.begin(), "run");
        return run_cli(args, dir.dir(), {{"OPENBLAS_NUM_THREADS", "1"}, {"VDX_PARTIAL_FROM", "10"}});
    };
    for (const std::string choice : {"C", "M"}) {
        SCOPED_TRACE(choice);
        const bool clusters = choice == "C";
        const cli_result from_text = single_run({"p.txt", choice, "-q", "--single"});
        ASSERT_EQ(from_text.status, 0) << from_text.err;
        std::vector<std::string> expected;
        for (const std::string &name : result_names(clusters)) expected.push_back(read_file(dir.file("results/" + name)));
        for (const std::string &name : result_names(clusters)) fs::remove(dir.file("results/" + name));
        const cli_result from_matrix =
            single_run({"p.txt", choice, "-q", "--single", "--grm", "g", "--fam", "g.fam", "--id", "fid_iid"});
        ASSERT_EQ(from_matrix.status, 0) << from_matrix.err;
        for (std::size_t f = 0; f < expected.size(); ++f) {
            SCOPED_TRACE(result_names(clusters)[f]);
            EXPECT_FALSE(expected[f].empty());
            EXPECT_EQ(read_file(dir.file("results/" + result_names(clusters)[f])), expected[f]);
        }
    }
}

TEST_F(GrmRun, TheSingleProductWritesTheMatrixToTheFloatsPrecision) {
    // --single accumulates the product in floats: the .grm.bin is the
    // double product's to a few parts in a million of the diagonal, and a
    // run of it finds the dimensions the double one finds.
    const cli_result m = mmp({"--bfile", "sim", "--id", "fid_iid", "--single", "--grm-out", "gs"});
    ASSERT_EQ(m.status, 0) << m.err;
    EXPECT_EQ(m.err.find("would not fit"), std::string::npos) << m.err;
    const std::vector<float> exact = floats_of(dir.file("g.grm.bin"));
    const std::vector<float> single = floats_of(dir.file("gs.grm.bin"));
    ASSERT_EQ(single.size(), exact.size());
    float worst = 0.0f;
    for (std::size_t k = 0; k < exact.size(); ++k) worst = std::max(worst, std::abs(single[k] - exact[k]));
    EXPECT_LT(worst, 1e-5f);
    EXPECT_NE(single, exact);
    EXPECT_EQ(read_file(dir.file("gs.grm.id")), read_file(dir.file("g.grm.id")));
    EXPECT_EQ(read_file(dir.file("gs.grm.N.bin")), read_file(dir.file("g.grm.N.bin")));
    std::vector<std::string> counts;
    for (const char *prefix : {"g", "gs"}) {
        const cli_result r = run({"p.txt", "M", "--grm", prefix, "--fam", "g.fam", "--id", "fid_iid", "--no-tables"});
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string log = read_file(dir.file("results/VDX_log_run01.txt"));
        const std::size_t at = log.find("NUMBER OF SIGNIFICANT EIGENVALUES ::");
        ASSERT_NE(at, std::string::npos);
        counts.push_back(log.substr(at, log.find('\n', at) - at));
    }
    EXPECT_EQ(counts[0], counts[1]);
}
