// The command against hostile input and a hostile directory: refused
// values, results that no manifest vouches for, damaged matrix files, stale
// tables, a killed rscripts, output paths that name inputs, and links
// planted under the names a run writes. Each case asserts the exit status,
// the message, and that no input and nothing outside the directory changed.
#include "cli_process.h"
#include "run/run_manifest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using vdx::test::read_file;
using vdx::test::run_cli;
using vdx::test::write_file;

// Every entry under `root`: a file by its bytes, a link by its target. The
// run lock by its name only: who holds it is written into it.
std::map<std::string, std::string> snapshot(const fs::path &root) {
    std::map<std::string, std::string> s;
    for (const auto &e : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(e.path(), root).string();
        if (e.is_symlink()) s[name] = "link to " + fs::read_symlink(e.path()).string();
        else if (e.path().filename() == ".VDX_run_hos01.lock") s[name] = "the run lock";
        else if (e.is_regular_file()) s[name] = read_file(e.path().string());
        else s[name] = "directory";
    }
    return s;
}

// The names of the entries that differ between two snapshots.
std::vector<std::string> changed(const std::map<std::string, std::string> &before,
                                 const std::map<std::string, std::string> &after) {
    std::set<std::string> names;
    for (const auto &[n, _] : before) names.insert(n);
    for (const auto &[n, _] : after) names.insert(n);
    std::vector<std::string> out;
    for (const std::string &n : names) {
        const auto b = before.find(n), a = after.find(n);
        if (b == before.end() || a == after.end() || b->second != a->second) out.push_back(n);
    }
    return out;
}

using names = std::vector<std::string>;

// One matching run of a simulated cohort of 80 (extension hos01, results
// in out/), made once and copied afresh for every test, with a directory
// beside it that holds a file the links point at.
class HostileInput : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        pristine_ = new vdx::test::scratch_dir;
        const std::string d = pristine_->path().string();
        auto r = run_cli({"simulate", "-n", "80", "-s", "2000", "--seed", "5", "--name", "cohort", "--ext", "hos01",
                          "--results", "out/", "--min-cluster", "10"},
                         d);
        ASSERT_EQ(r.status, 0) << r.err;
        r = run_cli({"run", "cohort_params.txt", "M", "--quiet"}, d);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    static void TearDownTestSuite() {
        delete pristine_;
        pristine_ = nullptr;
    }
    void SetUp() override {
        ASSERT_NE(pristine_, nullptr);
        fs::copy(pristine_->path(), dir_.path(), fs::copy_options::recursive | fs::copy_options::copy_symlinks);
        write_file(victim(), "a file outside the run's directory\n");
    }

    std::string d() const { return dir_.path().string(); }
    std::string out(const std::string &name) const { return dir_.file("out/" + name); }
    std::string victim() const { return outside_.file("victim.txt"); }
    vdx::test::cli_result cli(const names &args) const { return run_cli(args, d()); }

    // Nothing changed outside the directory: the file the links point at is
    // as it was, and nothing new stands beside it.
    void expect_outside_untouched() const {
        EXPECT_EQ(snapshot(outside_.path()),
                  (std::map<std::string, std::string>{{"victim.txt", "a file outside the run's directory\n"}}));
    }
    // `name` in out/ replaced by a link to the file outside.
    void plant_link(const std::string &name) const {
        fs::remove(out(name));
        fs::create_symlink(victim(), out(name));
    }

    static vdx::test::scratch_dir *pristine_;
    vdx::test::scratch_dir dir_;
    vdx::test::scratch_dir outside_;
};

vdx::test::scratch_dir *HostileInput::pristine_ = nullptr;

TEST_F(HostileInput, RefusedMatchValuesGetTheUsageStatusBeforeAnythingIsReadOrLocked) {
    const std::string most = "(at most 1000000000), not ";
    const std::string most_max = "(at most 1000000000 or at least 1/1000000000), not ";
    const struct {
        names args;
        std::string message;
    } rows[] = {
        {{"--omit-fraction", "nan"}, "--omit-fraction must be at least 0 and below 1"},
        {{"--max-controls", "0"}, "--max-controls must be above 0"},
        {{"--min-controls", "1e18"}, "--min-controls is a ratio such as 0, 1/2, 1 or 2 " + most + "\"1e18\""},
        {{"--min-controls", "1e19"}, "--min-controls is a ratio such as 0, 1/2, 1 or 2 " + most + "\"1e19\""},
        {{"--max-controls", "1e19"}, "--max-controls is a ratio such as 1/2, 1, 3 or inf " + most_max + "\"1e19\""},
        {{"--max-controls", "1e-12"}, "--max-controls is a ratio such as 1/2, 1, 3 or inf " + most_max + "\"1e-12\""},
        {{"--max-controls", "1/2", "--omit-fraction", "0.1"},
         "--omit-fraction cannot be combined with --max-controls below 1: controls are then the single member of "
         "every set, and leaving some out is not a flow problem"},
        {{"--min-controls", "3", "--max-controls", "2"}, "--min-controls 3 is above --max-controls 2"},
        {{"--caliper", "-1"}, "--caliper is a distance of 0 or more"},
        {{"--caliper", "nan"}, "--caliper is a distance of 0 or more"},
        {{"--rows", "both"}, "--rows is cases or controls"},
    };
    const auto before = snapshot(dir_.path());
    // Another process holds the run lock: a refused value is still refused
    // as such, not reported as a busy directory.
    const int fd = ::open(out(".VDX_run_hos01.lock").c_str(), O_RDWR);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    for (const auto &row : rows) {
        names args{"match", "cohort_params.txt"};
        args.insert(args.end(), row.args.begin(), row.args.end());
        const auto r = cli(args);
        EXPECT_EQ(r.status, 64) << row.message;
        EXPECT_EQ(r.err, "vardelmotrix match: " + row.message + "\n");
        EXPECT_EQ(r.out, "");
    }
    ::close(fd);
    EXPECT_EQ(changed(before, snapshot(dir_.path())), names{});
    // The same values are taken apart from their limits: the command matches.
    const auto r = cli({"match", "cohort_params.txt", "--max-controls", "1000000000", "-q"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(fs::exists(out("fullmatch_hos01.txt")));
}

TEST_F(HostileInput, MatchReadsARunsResultsOnlyUnderAValidManifest) {
    // A run whose identifiers collapse in their first 4 characters is
    // refused before the library starts: it writes nothing, and the
    // directory keeps the complete run it held.
    std::string params = read_file(dir_.file("cohort_params.txt"));
    const auto at = params.find("\n6 ");
    ASSERT_NE(at, std::string::npos) << params;
    params.replace(at, 3, "\n4 ");
    write_file(dir_.file("short_params.txt"), params);
    const auto complete = snapshot(dir_.path());
    auto r = cli({"run", "short_params.txt", "M", "--quiet"});
    ASSERT_EQ(r.status, 3) << r.err;
    EXPECT_EQ(changed(complete, snapshot(dir_.path())), names{});

    // Results that no manifest vouches for (a run that ended before its
    // manifest) are not matched.
    fs::remove(out("manifest_hos01.txt"));
    const auto failed = snapshot(dir_.path());
    r = cli({"match", "short_params.txt"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vardelmotrix match: the results of short_params.txt are not those of one complete matching run "
                     "(no manifest out/manifest_hos01.txt: the run did not complete, or another program made the "
                     "files): run the analysis again (vardelmotrix run short_params.txt M)\n");
    EXPECT_EQ(changed(failed, snapshot(dir_.path())), names{});

    // A complete run again, then one distance changed by hand.
    ASSERT_EQ(cli({"run", "cohort_params.txt", "M", "--quiet"}).status, 0);
    std::string matrix = read_file(out("distance_hos01.matrix"));
    const auto field = matrix.find("E-0", matrix.find('\n'));
    ASSERT_NE(field, std::string::npos);
    matrix[field - 1] = matrix[field - 1] == '1' ? '2' : '1';
    write_file(out("distance_hos01.matrix"), matrix);
    r = cli({"match", "cohort_params.txt"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vardelmotrix match: the results of cohort_params.txt are not those of one complete matching run "
                     "(distance_hos01.matrix differs from the run that wrote it): run the analysis again "
                     "(vardelmotrix run cohort_params.txt M)\n");
    EXPECT_FALSE(fs::exists(out("fullmatch_hos01.txt")));

    // A clustering run's manifest vouches for no distance matrix, even when
    // an earlier matching run's lies beside it.
    ASSERT_EQ(cli({"run", "cohort_params.txt", "C", "--quiet"}).status, 0);
    ASSERT_TRUE(fs::exists(out("distance_hos01.matrix")));
    r = cli({"match", "cohort_params.txt"});
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.err, "vardelmotrix match: the results of cohort_params.txt are not those of one complete matching run "
                     "(its manifest lists no out/distance_hos01.matrix): run the analysis again (vardelmotrix run "
                     "cohort_params.txt M)\n");
    EXPECT_FALSE(fs::exists(out("fullmatch_hos01.txt")));
}

TEST_F(HostileInput, DamagedMatrixFilesAreRefusedNamingTheLineAndField) {
    const std::string matrix = read_file(out("distance_hos01.matrix"));
    const std::size_t header_end = matrix.find("\r\n");
    const std::string header = matrix.substr(0, header_end);
    const std::size_t row2 = header_end + 2;
    // The identifier width: the header is one identifier and a blank per column.
    const std::size_t w = header.find(' ') + 1;
    ASSERT_EQ(header[w - 1], ' ');
    const std::string first_column = header.substr(0, header.find(' '));
    const auto with_field = [&](const std::string &text) {
        std::string m = matrix;
        m.replace(row2 + w, 13, std::string(13 - text.size(), ' ') + text);
        return m;
    };
    const std::string field_problem = ": line 2, field 2 (column " + first_column + "): \"";
    const struct {
        std::string bytes;
        std::string problem;  // empty: matched
    } rows[] = {
        {with_field("-4.95000E+00"), field_problem + " -4.95000E+00\" is not a distance (a number of 0 or more)"},
        {with_field("garbage!!!!"), field_problem + "  garbage!!!!\" is not a distance (a number of 0 or more)"},
        {with_field("NaN"), field_problem + "          NaN\" is not a distance (a number of 0 or more)"},
        {with_field("*************"), field_problem + "*************\" is not a distance (a number of 0 or more)"},
        {with_field(std::string("1.0\0", 4)), field_problem + "         1.0\\x00\" is not a distance (a number of 0 "
                                                              "or more)"},
        {header.substr(0, w) + header.substr(0, w) + matrix.substr(2 * w),
         ": line 1, field 2: the identifier \"" + first_column +
             "\" stands already at line 1, field 1; every individual is in the matrix once"},
        // What the run itself may write is matched: zero, and a value with
        // a three-digit exponent.
        {with_field("0.00000E+00"), ""},
        {with_field("1.00000-100"), ""},
    };
    fs::create_directory(dir_.path() / "damaged");
    for (const auto &row : rows) {
        SCOPED_TRACE(row.problem);
        write_file(dir_.file("damaged/distance_d.matrix"), row.bytes);
        fs::remove(dir_.file("damaged/fullmatch_d.txt"));
        const auto before = snapshot(dir_.path());
        const auto r = cli({"match", "damaged/distance_d.matrix", "--individuals",
                            "out/significant_eigenvector_hos01.txt", "-q"});
        if (row.problem.empty()) {
            EXPECT_EQ(r.status, 0) << r.err;
            EXPECT_EQ(changed(before, snapshot(dir_.path())), names{"damaged/fullmatch_d.txt"});
            continue;
        }
        EXPECT_EQ(r.status, 2);
        EXPECT_EQ(r.err, "vardelmotrix match: damaged/distance_d.matrix" + row.problem + "\n");
        EXPECT_EQ(changed(before, snapshot(dir_.path())), names{});
    }
}

TEST_F(HostileInput, ARunRemovesTheTablesItDoesNotWriteAndTheManifestListsEveryFileItWrote) {
    // Every file in out/ but the manifest and the lock is listed, and the
    // listed files are the ones beside it.
    const auto listed_and_present = [&](const std::set<std::string> &not_listed) {
        const vdx::cli::manifest_check c = vdx::cli::check_manifest(out("manifest_hos01.txt"));
        EXPECT_TRUE(c.valid) << (c.problems.empty() ? "" : c.problems.front());
        std::set<std::string> present;
        for (const auto &e : fs::directory_iterator(dir_.path() / "out")) present.insert(e.path().filename().string());
        std::set<std::string> expected(c.files.begin(), c.files.end());
        expected.insert({"manifest_hos01.txt", ".VDX_run_hos01.lock"});
        expected.insert(not_listed.begin(), not_listed.end());
        EXPECT_EQ(present, expected);
        return std::set<std::string>(c.files.begin(), c.files.end());
    };
    const std::set<std::string> tables{"pca_hos01.eigenvec", "pca_hos01.eigenval", "keep_hos01.txt",
                                       "remove_hos01.txt"};
    auto listed = listed_and_present({});
    for (const std::string &t : tables) EXPECT_TRUE(listed.count(t)) << t;

    ASSERT_EQ(cli({"run", "cohort_params.txt", "M", "--quiet", "--no-tables"}).status, 0);
    listed = listed_and_present({});
    for (const std::string &t : tables) EXPECT_FALSE(fs::exists(out(t))) << t;
    // check and the README's sha256sum line agree that the files are whole.
    auto r = cli({"check", "cohort_params.txt", "M"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("no problems found"), std::string::npos) << r.out;
    const std::string sums = "cd '" + dir_.file("out") +
                             "' && awk '$1 == \"file\" { print $3 \"  \" substr($0, index($0, $4)) }' "
                             "manifest_hos01.txt | sha256sum -c --quiet";
    EXPECT_EQ(std::system(sums.c_str()), 0);

    // A clustering run with its tables: the matching run's matrix stays (the
    // run warns of it), unlisted; every table of the clustering run is listed.
    ASSERT_EQ(cli({"run", "cohort_params.txt", "C", "--quiet"}).status, 0);
    listed = listed_and_present({"distance_hos01.matrix"});
    for (const char *t : {"pca_hos01.eigenvec", "cluster_table_hos01.tsv", "keep_hos01.txt"})
        EXPECT_TRUE(listed.count(t)) << t;
    ASSERT_EQ(cli({"run", "cohort_params.txt", "C", "--quiet", "--no-tables"}).status, 0);
    listed_and_present({"distance_hos01.matrix"});
    EXPECT_FALSE(fs::exists(out("cluster_table_hos01.tsv")));
}

// Starts the command in `dir` without waiting; the process id.
pid_t start_cli(const names &args, const std::string &dir) {
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::chdir(dir.c_str()) != 0) ::_exit(127);
        const int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 0);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char *> argv{const_cast<char *>(VDX_CLI_PATH)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        ::execv(VDX_CLI_PATH, argv.data());
        ::_exit(127);
    }
    return pid;
}

TEST_F(HostileInput, AKilledRscriptsLeavesTheRunLogWholeAndTheNextOnePutsItBack) {
    const std::string log = read_file(out("VDX_log_hos01.txt"));
    const std::string aside = out(".VDX_kept_log_hos01.txt");
    // The log is never rewritten: it keeps its inode through rscripts.
    const auto inode = [](const std::string &path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_ino : ino_t{0};
    };
    const ino_t first = inode(out("VDX_log_hos01.txt"));
    // The first script a pipe that nobody reads: rscripts waits in the
    // library, its own log written, and is killed there.
    ASSERT_EQ(::mkfifo(out("full_matching_hos01.R").c_str(), 0600), 0);
    const pid_t pid = start_cli({"rscripts", "cohort_params.txt"}, d());
    ASSERT_GT(pid, 0);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(aside) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // into the library
    ::kill(pid, SIGKILL);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFSIGNALED(status)) << "rscripts ended before it was killed";
    // The complete run's log was never opened for writing.
    ASSERT_TRUE(fs::exists(aside));
    EXPECT_EQ(read_file(aside), log);
    fs::remove(out("full_matching_hos01.R"));

    // The next rscripts puts it back, and keeps it whole through its own run.
    const auto r = cli({"rscripts", "cohort_params.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(out("VDX_log_hos01.txt")), log);
    EXPECT_EQ(inode(out("VDX_log_hos01.txt")), first);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_TRUE(fs::exists(out("full_matching_hos01.R")));

    // A run removes a log left aside, which is not its own.
    write_file(aside, "an earlier log\r\n");
    ASSERT_EQ(cli({"run", "cohort_params.txt", "M", "--quiet"}).status, 0);
    EXPECT_FALSE(fs::exists(aside));
    EXPECT_NE(read_file(out("VDX_log_hos01.txt")), "an earlier log\r\n");
    expect_outside_untouched();
}

TEST_F(HostileInput, OutputPathsThatNameAnInputOrAResultAreRefused) {
    write_file(dir_.file("outliers.txt"), "ID0001\r\n");
    // A small PLINK fileset for mmp: two SNPs, four individuals.
    write_file(dir_.file("g.bed"), std::string("\x6c\x1b\x01\x1b\x6c", 5));
    write_file(dir_.file("g.bim"), "1 s1 0 1 A G\n1 s2 0 2 A G\n");
    write_file(dir_.file("g.fam"), "a a 0 0 1 2\nb b 0 0 1 1\nc c 0 0 2 2\nd d 0 0 2 1\n");
    fs::create_symlink("out/significant_eigenvector_hos01.txt", dir_.file("alias.txt"));
    fs::create_hard_link(out("distance_hos01.matrix"), dir_.file("same.matrix"));
    const names exclude{"exclude", "cohort_params.txt", "--outliers", "outliers.txt"};
    const auto with = [](names a, const names &more) {
        a.insert(a.end(), more.begin(), more.end());
        return a;
    };
    const std::string again = ": choose another output file\n";
    const struct {
        names args;
        std::string err;
    } rows[] = {
        {with(exclude, {"--out", "cohort.mmp"}),
         "vardelmotrix exclude: --out cohort.mmp is the MMp file of the run cohort.mmp" + again},
        {with(exclude, {"--out", "cohort_params.txt", "--next-params", "p2.txt"}),
         "vardelmotrix exclude: --out cohort_params.txt is the parameter file cohort_params.txt" + again},
        {with(exclude, {"--out", "new.txt", "--next-params", "./cohort_params.txt"}),
         "vardelmotrix exclude: --next-params ./cohort_params.txt is the parameter file cohort_params.txt" + again},
        {with(exclude, {"--out", "new.txt", "--next-params", "new.txt"}),
         "vardelmotrix exclude: --next-params new.txt is the exclusion list it writes (--out) new.txt" + again},
        {with(exclude, {"--out", "outliers.txt"}),
         "vardelmotrix exclude: --out outliers.txt is the outlier list outliers.txt" + again},
        {with(exclude, {"--out", "out/keep_hos01.txt"}),
         "vardelmotrix exclude: --out out/keep_hos01.txt is a table of the run out/keep_hos01.txt" + again},
        {{"report", "cohort_params.txt", "--out", "out/../cohort.mmp"},
         "vardelmotrix report: --out out/../cohort.mmp is the MMp file of the run cohort.mmp" + again},
        {{"report", "cohort_params.txt", "--out", "out/manifest_hos01.txt"},
         "vardelmotrix report: --out out/manifest_hos01.txt is the run's manifest out/manifest_hos01.txt" + again},
        {{"match", "cohort_params.txt", "-o", "out/distance_hos01.matrix"},
         "vardelmotrix match: --out out/distance_hos01.matrix is the distance matrix it reads "
         "out/distance_hos01.matrix" + again},
        {{"match", "cohort_params.txt", "-o", "same.matrix"},
         "vardelmotrix match: --out same.matrix is the distance matrix it reads out/distance_hos01.matrix" + again},
        {{"match", "cohort_params.txt", "-o", "alias.txt"},
         "vardelmotrix match: --out alias.txt is the table of individuals it reads "
         "out/significant_eigenvector_hos01.txt" + again},
        {{"match", "cohort_params.txt", "-o", "cohort_params.txt"},
         "vardelmotrix match: --out cohort_params.txt is the parameter file cohort_params.txt" + again},
        {{"match", "same.matrix", "--individuals", "out/significant_eigenvector_hos01.txt", "-o",
          "out/significant_eigenvector_hos01.txt"},
         "vardelmotrix match: --out out/significant_eigenvector_hos01.txt is the table of individuals it reads "
         "out/significant_eigenvector_hos01.txt" + again},
        {{"mmp", "--bfile", "g", "--out", "g.bed"}, "vardelmotrix mmp: --out g.bed is a genotype input g.bed" + again},
        {{"mmp", "--bfile", "g", "--out", "g.mmp", "--params", "g.fam"},
         "vardelmotrix mmp: --params g.fam is a genotype input g.fam" + again},
        {{"mmp", "--bfile", "g", "--out", "g.mmp", "--params", "g.mmp"},
         "vardelmotrix mmp: --params g.mmp is the MMp file it writes g.mmp" + again},
    };
    const auto before = snapshot(dir_.path());
    for (const auto &row : rows) {
        const auto r = cli(row.args);
        EXPECT_EQ(r.status, 64) << row.err;
        EXPECT_EQ(r.err, row.err);
        EXPECT_EQ(changed(before, snapshot(dir_.path())), names{}) << row.err;
    }
    // A run whose MMp file is named as one of its own results: the run and
    // rscripts refuse before the library would replace it.
    const std::string params = read_file(dir_.file("cohort_params.txt"));
    const struct {
        names args;
        std::string result;
    } runs[] = {
        {{"run", "clash_params.txt", "M", "--quiet"}, "out/significant_eigenvalues_hos01.txt"},
        {{"run", "clash_params.txt", "C", "--quiet"}, "out/clusters_hos01.txt"},
        {{"rscripts", "clash_params.txt"}, "out/full_matching_hos01.R"},
    };
    for (const auto &row : runs) {
        std::string clash = params;
        clash.replace(clash.find("\"cohort.mmp\""), 12, "\"" + row.result + "\"");
        write_file(dir_.file("clash_params.txt"), clash);
        write_file(dir_.file(row.result), read_file(dir_.file("cohort.mmp")));
        const auto planted = snapshot(dir_.path());
        const auto r = cli(row.args);
        EXPECT_EQ(r.status, 3) << r.err;
        const std::string message = "vardelmotrix " + row.args[0] + ": not started: the result name " + row.result +
                                    " is the MMp file of the run " + row.result +
                                    ": the run would replace it; choose another extension or output directory\n";
        EXPECT_EQ(r.err.substr(std::min(r.err.size(), r.err.find("vardelmotrix " + row.args[0] + ": not started"))),
                  message)
            << r.err;
        EXPECT_EQ(changed(planted, snapshot(dir_.path())), names{});
        fs::remove(dir_.file("clash_params.txt"));
        if (before.count(row.result)) write_file(dir_.file(row.result), before.at(row.result));
        else fs::remove(dir_.file(row.result));
    }

    // Outputs of their own names are written.
    auto r = cli(with(exclude, {"--out", "new.txt", "--next-params", "p2.txt"}));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(read_file(dir_.file("p2.txt")).find("new.txt"), std::string::npos);
    r = cli({"mmp", "--bfile", "g", "--out", "g.mmp"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_file(dir_.file("g.bed")), std::string("\x6c\x1b\x01\x1b\x6c", 5));
}

TEST_F(HostileInput, LinksPlantedUnderTheNamesARunWritesAreRefusedNamingThem) {
    const std::string tail = " is a symbolic link; the run writes a file of that name and would write where the "
                             "link points: remove the link\n";
    const struct {
        names args;
        std::string name;
    } rows[] = {
        {{"run", "cohort_params.txt", "M", "--quiet"}, ".VDX_run_hos01.lock"},
        {{"run", "cohort_params.txt", "M", "--quiet"}, "VDX_log_hos01.txt"},
        {{"run", "cohort_params.txt", "C", "--quiet"}, "significant_eigenvector_hos01.txt"},
        {{"run", "cohort_params.txt", "C", "--quiet"}, "clusters_hos01.txt"},
        {{"run", "cohort_params.txt", "M", "--quiet"}, "distance_hos01.matrix"},
        {{"run", "cohort_params.txt", "M", "--quiet"}, "keep_hos01.txt"},
        {{"run", "cohort_params.txt", "C", "--quiet"}, "cluster_table_hos01.tsv"},
        {{"run", "cohort_params.txt", "M", "--quiet"}, "manifest_hos01.txt"},
        {{"rscripts", "cohort_params.txt"}, "VDX_log_hos01.txt"},
        {{"rscripts", "cohort_params.txt"}, "full_matching_hos01.R"},
        {{"rscripts", "cohort_params.txt"}, ".VDX_run_hos01.lock"},
        {{"match", "cohort_params.txt"}, ".VDX_run_hos01.lock"},
    };
    const auto pristine = snapshot(dir_.path());
    for (const auto &row : rows) {
        SCOPED_TRACE(row.args[0] + " " + row.name);
        plant_link(row.name);
        const auto before = snapshot(dir_.path());
        const auto r = cli(row.args);
        EXPECT_EQ(r.status, 3);
        EXPECT_EQ(r.err.substr(r.err.find("vardelmotrix " + row.args[0] + ": not started")),
                  "vardelmotrix " + row.args[0] + ": not started: out/" + row.name + tail)
            << r.err;
        EXPECT_EQ(changed(before, snapshot(dir_.path())), names{});
        expect_outside_untouched();
        // Put back as it was for the next row.
        fs::remove(out(row.name));
        if (pristine.count("out/" + row.name)) write_file(out(row.name), pristine.at("out/" + row.name));
    }

    // An output file of a subcommand that is a link is replaced by the
    // file, never written through.
    write_file(dir_.file("outliers.txt"), "ID0001\r\n");
    plant_link("fullmatch_hos01.txt");
    fs::create_symlink(victim(), dir_.file("next_exclude.txt"));
    for (const names &args : {names{"match", "cohort_params.txt", "-q"},
                              names{"exclude", "cohort_params.txt", "--outliers", "outliers.txt", "--out",
                                    "next_exclude.txt"}}) {
        const auto written = cli(args);
        EXPECT_EQ(written.status, 0) << args[0] << ": " << written.err;
        expect_outside_untouched();
    }
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out("fullmatch_hos01.txt"))));
    EXPECT_EQ(read_file(dir_.file("next_exclude.txt")), "ID0001\r\n");

    // A link to nothing where rscripts puts the sourced script: left alone,
    // and nothing is made where it points.
    fs::create_symlink(outside_.file("made.R"), out("full_matched_set.R"));
    const auto r = cli({"rscripts", "cohort_params.txt"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "vardelmotrix rscripts: out/full_matched_set.R is a link to nothing; left as it is\n");
    EXPECT_TRUE(fs::is_symlink(out("full_matched_set.R")));
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(out("case_control_distance.R"))));
    expect_outside_untouched();
}

TEST_F(HostileInput, CheckCountsResultsWithoutAManifestAsAWarningAndUnderStrictAsAnError) {
    auto r = cli({"check", "cohort_params.txt", "M"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("\nno problems found\n"), std::string::npos) << r.out;
    fs::remove(out("manifest_hos01.txt"));
    const struct {
        names args;
        int status;
        std::string last;
    } rows[] = {
        {{"check", "cohort_params.txt", "M"}, 0, "0 error(s), 1 warning(s)\n"},
        {{"check", "cohort_params.txt", "M", "--strict"}, 3, "1 error(s), 0 warning(s)\n"},
    };
    const auto before = snapshot(dir_.path());
    for (const auto &row : rows) {
        r = cli(row.args);
        EXPECT_EQ(changed(before, snapshot(dir_.path())), names{});
        EXPECT_EQ(r.status, row.status) << r.err;
        EXPECT_EQ(r.out.find("no problems found"), std::string::npos) << r.out;
        EXPECT_EQ(r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1), row.last) << r.out;
        EXPECT_EQ(r.err, "warning: the results beside out/VDX_log_hos01.txt are not known to be those of one "
                         "complete run: no manifest out/manifest_hos01.txt: the run did not complete, or another "
                         "program made the files; run the analysis again before using them\n");
    }
}

}  // namespace
