// `vardelmotrix run --events FD`: the library's events as JSON lines, and
// the facts the command takes from them. Each run's events must agree with
// the files the run wrote: the steps in the entry's order, the cohort with
// the truth table, the clusters with the clusters file, every closed file
// with its size on disk; the last line carries the command's exit status.
#include "cli_process.h"
#include "commands/run_command.h"
#include "run/run_journal.h"
#include "run/run_manifest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdx::test::run_cli;

// The events are flat objects of numbers, booleans and strings without
// escapes (the cohorts' paths hold none): enough to take a field by name.
struct event_line {
    std::string text;

    std::string raw(const std::string &key) const {
        const std::string tag = "\"" + key + "\":";
        const std::size_t at = text.find(tag);
        if (at == std::string::npos) return {};
        std::size_t from = at + tag.size();
        if (text[from] == '"') {
            const std::size_t end = text.find('"', from + 1);
            return text.substr(from + 1, end - from - 1);
        }
        std::size_t end = text.find_first_of(",}", from);
        return text.substr(from, end - from);
    }
    std::string name() const { return raw("event"); }
    long long number(const std::string &key) const {
        const std::string v = raw(key);
        EXPECT_FALSE(v.empty()) << key << " missing in " << text;
        return v.empty() ? -1 : std::stoll(v);
    }
};

std::vector<event_line> events_of(const std::string &out) {
    std::vector<event_line> events;
    std::istringstream in(out);
    std::string line;
    while (std::getline(in, line)) {
        EXPECT_TRUE(line.starts_with("{\"event\":\"") && line.ends_with("}")) << line;
        events.push_back({line});
    }
    return events;
}

class RunEvents : public ::testing::Test {
protected:
    void SetUp() override {
        const auto r = vdx::test::simulate_small_cohort(dir(), 1);
        ASSERT_EQ(r.status, 0) << r.err;
    }
    std::string dir() const { return dir_.path().string(); }
    std::string out(const std::string &name) const { return dir_.file("out/" + name); }

    vdx::test::scratch_dir dir_;
};

TEST_F(RunEvents, TellTheStepsCohortDimensionsClustersAndFilesOfAClusteringRun) {
    // Events to standard output: with -q nothing else is printed there.
    const auto r = run_cli({"run", "-q", "--events", "1", "cohort_params.txt", "C"}, dir());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<event_line> events = events_of(r.out);
    ASSERT_FALSE(events.empty());

    std::vector<std::string> steps;
    for (const event_line &e : events) {
        if (e.name() == "step_began") steps.push_back(e.raw("step"));
    }
    const std::vector<std::string> expected{"read_input_data",      "read_mmp_matrix",    "transform_mmp_matrix",
                                            "exclude_individuals",  "determine_dimensions", "determine_clusters",
                                            "scale_eigenvectors",   "write_minimum_distance_data"};
    EXPECT_EQ(steps, expected);

    // Every step that began ended, before the next one began.
    std::string open;
    for (const event_line &e : events) {
        if (e.name() == "step_began") {
            EXPECT_EQ(open, "") << "step " << e.raw("step") << " began inside " << open;
            open = e.raw("step");
        } else if (e.name() == "step_ended") {
            EXPECT_EQ(e.raw("step"), open);
            open.clear();
        }
    }
    EXPECT_EQ(open, "");

    // The cohort against the simulator's truth table.
    const auto truth = vdx::test::read_truth_table(dir_.file("cohort_truth.txt"));
    long long in_analysis = 0, cases = 0, controls = 0;
    for (const auto &[id, row] : truth) {
        if (row.excluded) continue;
        ++in_analysis;
        cases += row.dx == 2;
        controls += row.dx == 1;
    }
    int cohorts = 0, dimensions = 0;
    std::map<std::int32_t, std::int64_t> told_clusters;
    for (const event_line &e : events) {
        if (e.name() == "cohort") {
            ++cohorts;
            EXPECT_EQ(e.number("individuals"), static_cast<long long>(truth.size()));
            EXPECT_EQ(e.number("in_analysis"), in_analysis);
            EXPECT_EQ(e.number("excluded"), static_cast<long long>(truth.size()) - in_analysis);
            EXPECT_EQ(e.number("cases"), cases);
            EXPECT_EQ(e.number("controls"), controls);
            EXPECT_EQ(e.number("other_status"), in_analysis - cases - controls);
        } else if (e.name() == "dimensions") {
            ++dimensions;
            EXPECT_EQ(e.number("individuals"), in_analysis);
            // Three well separated populations: two significant, two used.
            EXPECT_EQ(e.number("significant"), 2);
            EXPECT_EQ(e.number("used"), 2);
            // The eigenvalue file holds the trivial one and the used ones.
            EXPECT_EQ(static_cast<long long>(vdx::test::read_crlf_lines(out("significant_eigenvalues_clu01.txt")).size()),
                      e.number("used") + 1);
        } else if (e.name() == "cluster") {
            told_clusters[static_cast<std::int32_t>(e.number("cluster"))] = e.number("size");
        }
    }
    EXPECT_EQ(cohorts, 1);
    EXPECT_EQ(dimensions, 1);
    EXPECT_EQ(told_clusters, vdx::cli::count_cluster_file(out("clusters_clu01.txt"), 6));

    // Decompositions come in pairs, each ended as it began.
    int began = 0, ended = 0;
    for (const event_line &e : events) {
        began += e.name() == "decomposition_began";
        ended += e.name() == "decomposition_ended";
        if (e.name().starts_with("decomposition_")) {
            EXPECT_GT(e.number("n"), 0);
            EXPECT_LE(e.number("nev"), e.number("n"));
        }
    }
    EXPECT_GT(began, 0);
    EXPECT_EQ(began, ended);

    // Every closed file is there, as long as told, and the library's files
    // are all among them.
    std::vector<std::string> closed;
    for (const event_line &e : events) {
        if (e.name() != "file_closed") continue;
        const std::filesystem::path p = std::filesystem::path(dir()) / e.raw("path");
        ASSERT_TRUE(std::filesystem::exists(p)) << p;
        EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(p)), e.number("bytes")) << p;
        closed.push_back(p.filename().string());
    }
    for (const char *f : {"VDX_log_clu01.txt", "eigen_gap_clu01.txt", "significant_eigenvalues_clu01.txt",
                          "significant_eigenvector_clu01.txt", "clusters_clu01.txt", "minimum_distance_clu01.txt"}) {
        EXPECT_NE(std::find(closed.begin(), closed.end(), f), closed.end()) << f;
    }

    EXPECT_EQ(events.back().name(), "run_ended");
    EXPECT_EQ(events.back().number("status"), 0);
}

TEST_F(RunEvents, AMatchingRunTellsItsStepsAndEndsWithItsStatus) {
    const auto r = run_cli({"run", "-q", "--events", "1", "cohort_params.txt", "M"}, dir());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<event_line> events = events_of(r.out);
    std::vector<std::string> steps;
    bool matrix_closed = false;
    for (const event_line &e : events) {
        if (e.name() == "step_ended") steps.push_back(e.raw("step"));
        if (e.name() == "file_closed" && e.raw("path").ends_with("distance_clu01.matrix")) matrix_closed = true;
    }
    const std::vector<std::string> expected{"read_input_data",     "read_mmp_matrix",     "transform_mmp_matrix",
                                            "exclude_individuals", "determine_dimensions", "write_matching_files",
                                            "significant_eigenvectors", "write_eigenvalue_decomposition"};
    EXPECT_EQ(steps, expected);
    EXPECT_TRUE(matrix_closed);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().name(), "run_ended");
    EXPECT_EQ(events.back().number("status"), 0);
}

TEST_F(RunEvents, ARunRefusedBeforeTheLibraryEndsWithItsStatusAndNoStep) {
    // Another run holds the directory: status 4 before any step.
    const std::string lock = out(".VDX_run_clu01.lock");
    const int fd = ::open(lock.c_str(), O_RDWR | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    const auto r = run_cli({"run", "-q", "--events", "1", "cohort_params.txt", "C"}, dir());
    ::close(fd);
    EXPECT_EQ(r.status, 4) << r.err;
    const std::vector<event_line> events = events_of(r.out);
    ASSERT_EQ(events.size(), 1u) << r.out;
    EXPECT_EQ(events[0].name(), "run_ended");
    EXPECT_EQ(events[0].number("status"), 4);
}

TEST_F(RunEvents, ADescriptorNotOpenForWritingIsRefused) {
    for (const char *fd : {"0", "57"}) {
        SCOPED_TRACE(fd);
        const auto r = run_cli({"run", "-q", "--events", fd, "cohort_params.txt", "C"}, dir());
        EXPECT_EQ(r.status, 2);
        EXPECT_NE(r.err.find("is not a descriptor open for writing"), std::string::npos) << r.err;
        EXPECT_FALSE(std::filesystem::exists(out("VDX_log_clu01.txt")));
    }
}

// The manifest lists the files the library reported closed, each once (a
// file rewritten during the run at its first close, with the bytes of its
// last), then the command's tables and its events file, and nothing else.
TEST(RunEventsManifest, ListsExactlyTheFilesTheLibraryReportedClosedThenTheTables) {
    const struct {
        const char *what;
        int output_level;
        std::vector<std::string> args;  // before the parameter file and choice
        const char *choice;
        bool tables;
    } cases[] = {
        {"clusters, output level 2", 2, {}, "C", true},
        {"clusters, output level 2, no tables", 2, {"--no-tables"}, "C", false},
        {"matching, output level 1, no tables", 1, {"--no-tables"}, "M", false},
        {"matching with --match, output level 2", 2, {"--match"}, "M", true},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vdx::test::scratch_dir dir;
        ASSERT_EQ(vdx::test::simulate_small_cohort(dir.path().string(), c.output_level).status, 0);
        std::vector<std::string> args{"run", "-q", "--events", "1"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"cohort_params.txt", c.choice});
        const auto r = run_cli(args, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.err;

        // The files closed, in the order of their first close, with the
        // bytes of their last.
        std::vector<std::string> closed;
        std::map<std::string, long long> bytes;
        for (const event_line &e : events_of(r.out)) {
            if (e.name() != "file_closed") continue;
            const std::string path = e.raw("path");
            ASSERT_EQ(path.rfind("out/", 0), 0u) << path;
            const std::string name = path.substr(4);
            if (!bytes.contains(name)) closed.push_back(name);
            bytes[name] = e.number("bytes");
        }
        ASSERT_GE(closed.size(), 5u);
        // A file rewritten by the clustering passes: listed once.
        if (c.choice[0] == 'C') {
            EXPECT_EQ(std::count(closed.begin(), closed.end(), "eigen_gap_clu01.txt"), 1);
        }

        const vdx::cli::manifest_check m = vdx::cli::check_manifest(dir.file("out/manifest_clu01.txt"));
        ASSERT_TRUE(m.valid) << (m.problems.empty() ? "" : m.problems.front());
        ASSERT_GE(m.files.size(), closed.size());
        EXPECT_EQ(std::vector<std::string>(m.files.begin(), m.files.begin() + static_cast<long>(closed.size())), closed);
        const std::vector<std::string> tables(m.files.begin() + static_cast<long>(closed.size()), m.files.end());
        // The command's events file is listed last, with or without tables.
        ASSERT_FALSE(tables.empty());
        EXPECT_EQ(tables.back(), "events_clu01.jsonl");
        if (c.tables) {
            EXPECT_GT(tables.size(), 1u);
            for (const std::string &t : tables) EXPECT_EQ(std::count(closed.begin(), closed.end(), t), 0) << t;
        } else {
            EXPECT_EQ(tables.size(), 1u) << tables.front();
        }
        // The valid manifest's sizes are the files' on disk: those of the
        // library's last close.
        for (const std::string &name : closed) {
            EXPECT_EQ(static_cast<long long>(std::filesystem::file_size(dir.file("out/" + name))), bytes[name]) << name;
        }
    }
}

// The summary takes its files and clusters from the events: it must still
// say what the files hold. The files written are exactly those the
// manifest vouches for (the library's closed files and the tables), each
// once; the clusters and their sizes are the cluster file's; the status
// counts are the eigenvector file's.
TEST(RunSummaryFromEvents, SaysWhatTheFilesHold) {
    const struct {
        const char *what;
        int output_level;
        std::vector<std::string> args;  // before the parameter file and choice
        const char *choice;
    } cases[] = {
        {"clusters, output level 1", 1, {}, "C"},
        {"clusters, output level 2: files rewritten by the passes", 2, {}, "C"},
        {"clusters, no tables", 1, {"--no-tables"}, "C"},
        {"matching, output level 1", 1, {}, "M"},
        {"matching, output level 2, no tables", 2, {"--no-tables"}, "M"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vdx::test::scratch_dir dir;
        ASSERT_EQ(vdx::test::simulate_small_cohort(dir.path().string(), c.output_level).status, 0);
        std::vector<std::string> args{"run"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        args.insert(args.end(), {"cohort_params.txt", c.choice});
        const auto r = run_cli(args, dir.path().string());
        ASSERT_EQ(r.status, 0) << r.err;

        std::vector<std::string> listed;
        std::map<std::int32_t, std::int64_t> clusters;
        std::int32_t cluster_count = -1;
        std::string status_line;
        bool in_files = false;
        std::istringstream in(r.out);
        for (std::string line; std::getline(in, line);) {
            if (line.starts_with("files written in ")) {
                in_files = true;
                EXPECT_EQ(line, "files written in " + std::filesystem::canonical(dir.path()).string() + "/out/");
            } else if (in_files) {
                ASSERT_TRUE(line.starts_with("  out/")) << line;
                listed.push_back(line.substr(6));
            } else if (line.starts_with("clusters      ")) {
                cluster_count = std::stoi(line.substr(14));
            } else if (line.starts_with("  cluster ")) {
                std::istringstream f(line.substr(10));
                std::int32_t number = 0;
                std::int64_t size = 0;
                f >> number >> size;
                clusters[number] = size;
                // Clusters under the minimum size of 10 are marked.
                EXPECT_EQ(line.ends_with("  small"), size < 10) << line;
            } else if (line.starts_with("status        ")) {
                status_line = line;
            }
        }

        const vdx::cli::manifest_check m = vdx::cli::check_manifest(dir.file("out/manifest_clu01.txt"));
        ASSERT_TRUE(m.valid) << (m.problems.empty() ? "" : m.problems.front());
        std::vector<std::string> vouched(m.files.begin(), m.files.end());
        std::vector<std::string> sorted_listed = listed;
        std::sort(vouched.begin(), vouched.end());
        std::sort(sorted_listed.begin(), sorted_listed.end());
        EXPECT_EQ(sorted_listed, vouched) << r.out;
        // The library's files in the order a reader looks at them.
        const std::vector<std::string> first{"VDX_log_clu01.txt", "eigen_gap_clu01.txt",
                                             "significant_eigenvalues_clu01.txt", "significant_eigenvector_clu01.txt"};
        ASSERT_GE(listed.size(), first.size());
        EXPECT_EQ(std::vector<std::string>(listed.begin(), listed.begin() + 4), first);

        if (c.choice[0] == 'C') {
            EXPECT_EQ(clusters, vdx::cli::count_cluster_file(dir.file("out/clusters_clu01.txt"), 6));
            EXPECT_EQ(cluster_count, static_cast<std::int32_t>(clusters.size()));
            EXPECT_EQ(listed[4], "clusters_clu01.txt");
            EXPECT_EQ(listed[5], "minimum_distance_clu01.txt");
        } else {
            EXPECT_EQ(cluster_count, -1);
            EXPECT_TRUE(clusters.empty());
            EXPECT_EQ(listed[4], "distance_clu01.matrix");
        }
        const vdx::cli::eigenvector_file_counts e =
            vdx::cli::count_eigenvector_file(dir.file("out/significant_eigenvector_clu01.txt"), 6);
        EXPECT_EQ(status_line, "status        " + std::to_string(e.cases) + " cases, " + std::to_string(e.controls) +
                                   " controls in the analysis");
    }
}

// Entries of the exclusion list that match nobody: each told as it is read
// (in the l_id characters the log names it by), and counted in the warning
// after the run.
TEST_F(RunEvents, ExclusionEntriesThatMatchNobodyAreToldAndCounted) {
    const struct {
        const char *what;
        std::string appended;  // to the exclusion list
        std::vector<std::string> ids;
        const char *warning;   // nullptr: none
    } cases[] = {
        {"every entry matches", "", {}, nullptr},
        {"two match nobody", "NOBODY1\nXY\n", {"NOBODY", "XY    "},
         "vardelmotrix run: warning: 2 identifier(s) of the exclusion list matched nobody"},
    };
    const std::string list = dir_.file("cohort_exclude.txt");
    const std::string original = vdx::test::read_file(list);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        vdx::test::write_file(list, original + c.appended);
        const auto r = run_cli({"run", "-q", "--events", "1", "cohort_params.txt", "C"}, dir());
        ASSERT_EQ(r.status, 0) << r.err;
        std::vector<std::string> ids;
        for (const event_line &e : events_of(r.out))
            if (e.name() == "exclusion_unmatched") ids.push_back(e.raw("id"));
        EXPECT_EQ(ids, c.ids);
        if (c.warning != nullptr) {
            EXPECT_NE(r.err.find(c.warning), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("matched nobody"), std::string::npos) << r.err;
        }
        // The cohort still counts the two the list names.
        for (const event_line &e : events_of(r.out)) {
            if (e.name() == "cohort") {
                EXPECT_EQ(e.number("excluded"), 2);
            }
        }
    }
}

TEST(RunJournal, JsonStringsEscapeWhatJsonMust) {
    EXPECT_EQ(vdx::cli::json_string("plain/path.txt"), "\"plain/path.txt\"");
    EXPECT_EQ(vdx::cli::json_string("a\"b\\c"), "\"a\\\"b\\\\c\"");
    EXPECT_EQ(vdx::cli::json_string(std::string("t\tn\n\x01", 5)), "\"t\\u0009n\\u000a\\u0001\"");
}

}  // namespace
