// How the command takes its parameter file and marks a complete run: a pipe
// works as a regular file does, a parameter file that never ends is refused,
// and the completion manifest is there, whole and true, exactly after a run
// that completed.
#include "cli_process.h"
#include "run/run_manifest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <string>
#include <vector>

namespace {

using vdx::test::read_file;
using vdx::test::run_cli;

class CliCompleteRun : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = run_cli({"simulate", "-n", "60", "-s", "2000", "--seed", "5", "--name", "cohort", "--ext",
                                "man01", "--results", "out/", "--min-cluster", "10"},
                               dir_.path().string());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string out(const std::string &name) const { return dir_.file("out/" + name); }
    std::string manifest() const { return out("manifest_man01.txt"); }

    vdx::test::scratch_dir dir_;
};

TEST_F(CliCompleteRun, AManifestListsEveryFileOfTheChoiceWithItsSizeAndHash) {
    const struct {
        const char *choice;
        std::vector<std::string> files;
    } rows[] = {
        // The library's files in the order it closed them (the run log
        // last), then the command's tables and its events file.
        {"C",
         {"eigen_gap_man01.txt", "clusters_man01.txt", "significant_eigenvalues_man01.txt",
          "significant_eigenvector_man01.txt", "minimum_distance_man01.txt", "VDX_log_man01.txt",
          "pca_man01.eigenvec", "pca_man01.eigenval", "cluster_table_man01.tsv", "keep_man01.txt",
          "remove_man01.txt", "events_man01.jsonl"}},
        {"M",
         {"eigen_gap_man01.txt", "distance_man01.matrix", "significant_eigenvalues_man01.txt",
          "significant_eigenvector_man01.txt", "VDX_log_man01.txt", "pca_man01.eigenvec",
          "pca_man01.eigenval", "keep_man01.txt", "remove_man01.txt", "events_man01.jsonl"}},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.choice);
        const auto run = run_cli({"run", "cohort_params.txt", r.choice, "--quiet"}, dir_.path().string());
        ASSERT_EQ(run.status, 0) << run.err;
        const vdx::cli::manifest_check c = vdx::cli::check_manifest(manifest());
        EXPECT_TRUE(c.valid);
        EXPECT_TRUE(c.problems.empty()) << c.problems.front();
        EXPECT_EQ(c.files, r.files);
        const std::string text = read_file(manifest());
        EXPECT_NE(text.find("\nchoice " + std::string(r.choice) + "\n"), std::string::npos);
        for (const std::string &f : r.files)
            EXPECT_NE(text.find("\nfile " + std::to_string(std::filesystem::file_size(out(f))) + " " +
                                vdx::cli::sha256_hex(read_file(out(f))) + " " + f + "\n"),
                      std::string::npos)
                << f << "\n" << text;
        for (const auto &entry : std::filesystem::directory_iterator(dir_.path() / "out"))
            EXPECT_EQ(entry.path().filename().string().find(".partial"), std::string::npos) << entry.path();
        // The README's check with coreutils agrees.
        const std::string check = "cd '" + dir_.file("out") +
                                  "' && awk '$1 == \"file\" { print $3 \"  \" substr($0, index($0, $4)) }' "
                                  "manifest_man01.txt | sha256sum -c --quiet";
        EXPECT_EQ(std::system(check.c_str()), 0) << check;
        // check finds nothing to say about results that the manifest vouches for.
        EXPECT_EQ(run_cli({"check", "cohort_params.txt", r.choice}, dir_.path().string()).err.find("not known"),
                  std::string::npos);
    }
    // The SHA-256 of a known text.
    EXPECT_EQ(vdx::cli::sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// The manifest is the same whether the result files are hashed on the
// command's own thread (one thread) or beside the tables and checks.
TEST_F(CliCompleteRun, TheManifestIsTheSameOnEveryThreadCount) {
    for (const char *choice : {"C", "M"}) {
        std::string first;
        for (const char *threads : {"1", "3"}) {
            SCOPED_TRACE(std::string(choice) + ", " + threads + " threads");
            const auto run =
                run_cli({"run", "cohort_params.txt", choice, "--quiet", "--threads", threads}, dir_.path().string());
            ASSERT_EQ(run.status, 0) << run.err;
            const vdx::cli::manifest_check c = vdx::cli::check_manifest(manifest());
            EXPECT_TRUE(c.valid) << (c.problems.empty() ? "" : c.problems.front());
            if (first.empty()) first = read_file(manifest());
            else EXPECT_EQ(read_file(manifest()), first);
        }
    }
}

// A result file changed after the run, a manifest cut short or edited: the
// directory no longer holds a complete run.
TEST_F(CliCompleteRun, AChangedFileOrManifestIsNoLongerValid) {
    ASSERT_EQ(run_cli({"run", "cohort_params.txt", "M", "--quiet"}, dir_.path().string()).status, 0);
    const std::string text = read_file(manifest());
    const std::string matrix = read_file(out("distance_man01.matrix"));
    const struct {
        const char *what;
        std::string manifest, matrix, problem;
    } rows[] = {
        {"a result file changed", text, matrix.substr(0, matrix.size() - 3) + "9\r\n",
         "distance_man01.matrix differs from the run that wrote it"},
        {"a result file cut short", text, matrix.substr(0, matrix.size() / 2), "distance_man01.matrix has "},
        {"the manifest cut short", text.substr(0, text.size() - 20), matrix, "is not whole or has been changed"},
        {"the manifest edited", std::string(text).replace(text.find("choice M"), 8, "choice C"), matrix,
         "is not whole or has been changed"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.what);
        vdx::test::write_file(manifest(), r.manifest);
        vdx::test::write_file(out("distance_man01.matrix"), r.matrix);
        const vdx::cli::manifest_check c = vdx::cli::check_manifest(manifest());
        EXPECT_FALSE(c.valid);
        ASSERT_FALSE(c.problems.empty());
        EXPECT_NE(c.problems.front().find(r.problem), std::string::npos) << c.problems.front();
    }
    std::filesystem::remove(manifest());
    EXPECT_FALSE(vdx::cli::check_manifest(manifest()).valid);
}

// A run that fails leaves the earlier run's results in place but no
// manifest: they are not taken for the failed run's results.
TEST_F(CliCompleteRun, AFailedRunLeavesNoManifest) {
    ASSERT_EQ(run_cli({"run", "cohort_params.txt", "C", "--quiet"}, dir_.path().string()).status, 0);
    ASSERT_TRUE(std::filesystem::exists(manifest()));
    std::string mmp = read_file(dir_.file("cohort.mmp"));
    mmp.replace(mmp.find('\n', mmp.find('\n') + 1) + 1, 6, "BROKEN");  // the first identifier ...
    mmp.replace(mmp.find(' ', mmp.find("BROKEN")) + 1, 1, "x");        // ... and its sex code
    vdx::test::write_file(dir_.file("cohort.mmp"), mmp);
    const auto failed = run_cli({"run", "cohort_params.txt", "C", "--quiet"}, dir_.path().string());
    EXPECT_EQ(failed.status, 2) << failed.err;
    EXPECT_FALSE(std::filesystem::exists(manifest()));
    EXPECT_TRUE(std::filesystem::exists(out("clusters_man01.txt")));
    EXPECT_FALSE(vdx::cli::check_manifest(manifest()).valid);
    // check warns about the results it finds without a manifest.
    const auto check = run_cli({"check", "cohort_params.txt", "C"}, dir_.path().string());
    EXPECT_NE(check.err.find("are not known to be those of one complete run: no manifest"), std::string::npos)
        << check.err;
}

// A run killed with SIGKILL leaves no manifest, whatever it had written; the
// earlier run's files beside it are no longer vouched for. The run is held
// where the library opens its log, which is a FIFO nobody reads, so the kill
// comes at a known point: after the command removed the manifest, before
// the library could finish.
TEST_F(CliCompleteRun, ARunKilledMidwayLeavesNoManifest) {
    ASSERT_EQ(run_cli({"run", "cohort_params.txt", "C", "--quiet"}, dir_.path().string()).status, 0);
    ASSERT_TRUE(vdx::cli::check_manifest(manifest()).valid);
    const std::string log = out("VDX_log_man01.txt");
    std::filesystem::remove(log);
    ASSERT_EQ(mkfifo(log.c_str(), 0600), 0);

    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        if (chdir(dir_.path().c_str()) != 0) _exit(127);
        const int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        dup2(null, 1);
        dup2(null, 2);
        execl(VDX_CLI_PATH, VDX_CLI_PATH, "run", "cohort_params.txt", "C", "--quiet", static_cast<char *>(nullptr));
        _exit(127);
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::filesystem::exists(manifest()) && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
    EXPECT_FALSE(std::filesystem::exists(manifest()));
    EXPECT_TRUE(std::filesystem::exists(out("clusters_man01.txt")));
    EXPECT_FALSE(vdx::cli::check_manifest(manifest()).valid);
    std::filesystem::remove(log);
}

// The parameter file is read once: through a pipe, with progress on, the
// run is the run of the regular file; its copy for the library is gone.
TEST_F(CliCompleteRun, AParameterFileThroughAPipeRunsAsTheFileDoes) {
    ASSERT_EQ(run_cli({"run", "cohort_params.txt", "M", "--quiet"}, dir_.path().string()).status, 0);
    const std::string expected = read_file(out("distance_man01.matrix"));
    std::filesystem::remove(out("distance_man01.matrix"));
    // The copy goes to TMPDIR, a directory of this test's own.
    vdx::test::scratch_dir tmp;
    const auto piped = run_cli({"run", "/dev/stdin", "M"}, dir_.path().string(), {{"TMPDIR", tmp.path().string()}},
                               dir_.file("cohort_params.txt"));
    ASSERT_EQ(piped.status, 0) << piped.err;
    EXPECT_NE(piped.err.find("run finished"), std::string::npos) << piped.err;
    EXPECT_EQ(read_file(out("distance_man01.matrix")), expected);
    EXPECT_TRUE(vdx::cli::check_manifest(manifest()).valid);
    EXPECT_NE(read_file(manifest()).find(" /dev/stdin\n"), std::string::npos);
    EXPECT_TRUE(std::filesystem::is_empty(tmp.path()));
}

TEST_F(CliCompleteRun, InputsThatCannotBeHeldEndWithStatusOne) {
    const struct {
        std::vector<std::string> args;
        const char *message;
    } rows[] = {
        {{"run", "/dev/zero", "M"}, "the parameter file /dev/zero holds more than 16 MiB"},
        {{"rscripts", "/dev/zero"}, "the parameter file /dev/zero holds more than 16 MiB"},
        {{"simulate", "-n", "2000000000", "--out", "big"}, "out of memory: 2000000000 individuals need a matrix of"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.args.front());
        const auto o = run_cli(r.args, dir_.path().string());
        EXPECT_EQ(o.status, 1);
        EXPECT_NE(o.err.find(r.message), std::string::npos) << o.err;
    }
    EXPECT_FALSE(std::filesystem::exists(dir_.file("big/cohort.mmp")));
}

}  // namespace
