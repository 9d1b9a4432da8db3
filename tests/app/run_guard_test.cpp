// What `vardelmotrix run` does around the library so that no wrong result
// passes with status 0: identifiers that collapse under l_id, matching
// without cases, a summary that says when no structure was found, the run
// lock, the warning before the other choice's files are replaced, and the
// command's own statuses.
#include "cli_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdx::test::read_file;
using vdx::test::run_cli;
using vdx::test::write_file;

// Each test gets its own scratch directory, and every command of the fixture starts there. The
// relative paths in c_params.txt, such as out/, therefore resolve inside it and tests can't see
// each other's files. The usual order is simulate, which writes the cohort and its parameter file,
// then set_parameter to change one value, then run.
class RunGuard : public ::testing::Test {
protected:
    // The extra options go after the fixed ones. The return type must stay void, because ASSERT_EQ
    // leaves the function with a plain return.
    void simulate(const std::vector<std::string> &extra, const std::string &n = "60") {
        std::vector<std::string> args = {"simulate", "-n", n, "-s", "2000", "--seed", "3", "--name", "c",
                                         "--ext", "g1", "--results", "out/", "--min-cluster", "10"};
        args.insert(args.end(), extra.begin(), extra.end());
        const auto r = run_cli(args, dir_.path().string());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    vdx::test::cli_result run(const std::vector<std::string> &args) { return run_cli(args, dir_.path().string()); }

    // The parameter file with value `k` (0-based) replaced.
    void set_parameter(std::size_t k, const std::string &value) {
        std::istringstream in(read_file(dir_.file("c_params.txt")));
        std::string out;
        std::size_t i = 0;
        // The whole line is replaced, remark included, so the new value stands alone on it. With
        // one value per line, k is the line number less one: 0 is the extension, 3 the exclusion
        // file, 4 the identifier length. A k past the last line changes no value.
        for (std::string line; std::getline(in, line); ++i) out += (i == k ? value : line) + "\n";
        write_file(dir_.file("c_params.txt"), out);
    }

    vdx::test::scratch_dir dir_;
};

// Refused before the library starts, as `check` finds it: no result file
// that cannot tell the individuals apart is written.
TEST_F(RunGuard, IdentifiersThatCollapseUnderLIdFailTheRun) {
    simulate({});
    set_parameter(4, "2");  // ID0001 .. ID0060 all become "ID"
    const auto r = run({"run", "-q", "c_params.txt", "C"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("vardelmotrix run: error: c.mmp: 59 individual(s) share their first 2 characters (l_id) with "
                         "an earlier one, so the run cannot tell them apart"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vardelmotrix run: not started"), std::string::npos) << r.err;
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("out")));
    const auto c = run({"check", "c_params.txt"});
    EXPECT_EQ(c.status, 3);
    EXPECT_NE(c.err.find("l_id 6 is the smallest that keeps every identifier apart"), std::string::npos) << c.err;
}

// Refused before the library starts: an empty distance matrix is never
// written. Clustering the same cohort is no error.
TEST_F(RunGuard, MatchingWithoutCasesFails) {
    simulate({"--case-fraction", "0"});
    const auto r = run({"run", "c_params.txt", "M"});
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("vardelmotrix run: error: c.mmp: the analysis holds 0 cases and 60 controls (status 2 and 1): "
                         "matching (choice M) needs both"),
              std::string::npos)
        << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(std::filesystem::is_empty(dir_.file("out")));
    const auto clusters = run({"run", "-q", "c_params.txt", "C"});
    EXPECT_EQ(clusters.status, 0) << clusters.err;
    EXPECT_TRUE(std::filesystem::exists(dir_.file("out/clusters_g1   .txt")));
}

TEST_F(RunGuard, TheSummarySaysWhenNoStructureWasFound) {
    simulate({"-k", "1"}, "120");
    const auto r = run({"run", "c_params.txt", "C"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("dimensions    0 significant by the eigengap heuristic (no ancestry structure found), 2 "
                         "used: a run uses at least 2, and the heuristic found no structure along 2 of them: noise, "
                         "which adds to every distance and can make ordinary individuals look like outliers\n"),
              std::string::npos)
        << r.out;
    // Nobody is excluded yet: the clusters wait for the exclusion round.
    EXPECT_NE(r.out.find("provisional until the exclusion round"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("; with no structure found they do not show ancestry structure\n"), std::string::npos)
        << r.out;
}

TEST_F(RunGuard, OneRunPerOutputDirectoryAndExtension) {
    simulate({});
    // open with O_CREAT makes the lock file but not its directory, so out/ has to exist first; the
    // call does nothing if it is already there.
    std::filesystem::create_directories(dir_.path() / "out");
    // The extension is padded with blanks to five characters in file names, so "g1" appears as
    // "g1" and three blanks. The lock path must match that exactly, or the command would lock a
    // different file.
    const std::string lock = dir_.file("out/.VDX_run_g1   .lock");
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    // A flock belongs to the open file description, so the command, which opens the file for
    // itself, meets a conflict while this descriptor stays open. LOCK_NB makes the test fail at
    // once instead of waiting if the lock can't be had.
    ASSERT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0);
    // The text names a made-up process and command, so finding it in the error below shows that
    // the message comes from the content of the lock file.
    const std::string holder = "process 1 (vardelmotrix run other_params.txt C, started earlier)\n";
    ASSERT_EQ(::write(fd, holder.data(), holder.size()), static_cast<ssize_t>(holder.size()));

    // Both subcommands have to respect the same lock, so rscripts is tried as well as run.
    for (const std::vector<std::string> &args : {std::vector<std::string>{"run", "-q", "c_params.txt", "C"},
                                                 std::vector<std::string>{"rscripts", "c_params.txt"}}) {
        const auto r = run(args);
        EXPECT_EQ(r.status, 4) << args[0];
        EXPECT_NE(r.err.find("is in use by process 1 (vardelmotrix run other_params.txt C, started earlier); wait for "
                             "it to end or give this run another extension"),
                  std::string::npos)
            << r.err;
    }
    // The refused run must stop before the library starts its log, or it would disturb the files
    // of the run that holds the lock.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out/VDX_log_g1   .txt")));

    // Another extension in the same directory proceeds.
    set_parameter(0, "g2");
    // The lock for g1 is still held here, which shows that the lock is per extension and not per
    // directory.
    EXPECT_EQ(run({"run", "-q", "c_params.txt", "C"}).status, 0);
    ::close(fd);
    set_parameter(0, "g1");
    // Closing the descriptor released the lock, but the test leaves the file and its text alone.
    // Success here means that a leftover lock file doesn't block a run.
    EXPECT_EQ(run({"run", "-q", "c_params.txt", "C"}).status, 0);
}

TEST_F(RunGuard, WarnsBeforeReplacingTheFilesOfTheOtherChoice) {
    simulate({});
    ASSERT_EQ(run({"run", "-q", "c_params.txt", "C"}).status, 0);
    const auto r = run({"run", "-q", "c_params.txt", "M"});
    EXPECT_EQ(r.status, 0);
    // The whole of standard error is compared, so any further message from this quiet run would
    // fail the test.
    EXPECT_EQ(r.err,
              "vardelmotrix run: warning: out/clusters_g1   .txt was written by a clustering (C) run with the same "
              "extension; this run replaces the run log and the eigengap and significant-eigen files it belongs with "
              "(use another extension to keep both)\n");
}

TEST_F(RunGuard, WarningsBeforeTheRunAndStrict) {
    simulate({});
    set_parameter(3, "\"no_such_file.txt\"");
    auto r = run({"run", "-q", "c_params.txt", "C"});
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("vardelmotrix run: warning: c_params.txt line 4: the exclusion file no_such_file.txt ("),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find(") does not exist: nobody will be excluded"), std::string::npos) << r.err;
    // The first run wrote this log. It has to go, or its presence would hide whether the strict
    // run below started the library.
    std::filesystem::remove(dir_.file("out/VDX_log_g1   .txt"));
    r = run({"run", "-q", "--strict", "c_params.txt", "C"});
    // The same missing file that gave a warning and status 0 above now stops the command before
    // the run.
    EXPECT_EQ(r.status, 3);
    EXPECT_NE(r.err.find("vardelmotrix run: not started"), std::string::npos) << r.err;
    EXPECT_FALSE(std::filesystem::exists(dir_.file("out/VDX_log_g1   .txt")));
}

// Started from the wrong directory, the run still fails where the library
// stops, but the check before it has said that the paths are relative to
// where the run starts.
TEST_F(RunGuard, ARunFromTheWrongDirectorySaysWherePathsAreResolved) {
    simulate({});
    std::filesystem::create_directory(dir_.path() / "elsewhere");
    // This calls run_cli directly because run() would start in the scratch directory. From
    // elsewhere/ the parameter file is found through ../, but out/ now means elsewhere/out, which
    // was never created.
    const auto r = run_cli({"run", "-q", "../c_params.txt", "C"}, dir_.file("elsewhere"));
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("vardelmotrix run: error: ../c_params.txt line 2: the output directory out/ ("), std::string::npos)
        << r.err;
    // The path goes through canonical because the scratch directory may be reached by a symbolic
    // link, while the message shows the resolved one.
    EXPECT_NE(r.err.find("does not exist: create it; paths in the parameter file are relative to the directory the run "
                         "starts in (now " +
                         std::filesystem::canonical(dir_.path()).string() + "/elsewhere"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("vardelmotrix: error in read_input_data"), std::string::npos) << r.err;
}

TEST(CommandStatus, UsageErrorsAndVersion) {
    vdx::test::scratch_dir dir;
    const auto unknown = run_cli({"run", "--no-such-option", "p.txt"}, dir.path().string());
    // p.txt is never created, so the status has to come from the unknown option and not from a
    // missing file. 64 is the usage error of sysexits.h.
    EXPECT_EQ(unknown.status, 64);
    const auto version = run_cli({"--version"}, dir.path().string());
    EXPECT_EQ(version.status, 0);
    // rfind with position 0 can match only at the start, so this tests the prefix and leaves the
    // version number open.
    EXPECT_EQ(version.out.rfind("vardelmotrix ", 0), 0u) << version.out;
}

}  // namespace
