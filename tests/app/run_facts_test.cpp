// A finished run's facts without its log or the command's prose: the
// parameters and the critical value told as events, the events kept in
// events_EXT.jsonl beside the results (made anew by every run, hashed in the
// manifest, refused as a link), the failure that ends a run told with its
// routine, file and problem, and `match --events`. Each fact is held
// against what the files of the run hold.
#include "cli_process.h"
#include "run/run_manifest.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdx::test::run_cli;

// The events are flat objects; the strings these runs give hold no escapes.
struct event_line {
    std::string text;

    std::string raw(const std::string &key) const {
        const std::string tag = "\"" + key + "\":";
        const std::size_t at = text.find(tag);
        if (at == std::string::npos) return "<missing>";
        const std::size_t from = at + tag.size();
        if (text[from] == '"') return text.substr(from + 1, text.find('"', from + 1) - from - 1);
        return text.substr(from, text.find_first_of(",}", from) - from);
    }
    std::string name() const { return raw("event"); }
    long long number(const std::string &key) const { return std::stoll(raw(key)); }
};

std::vector<event_line> events_of(const std::string &text) {
    std::vector<event_line> events;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        EXPECT_TRUE(line.starts_with("{\"event\":\"") && line.ends_with("}")) << line;
        events.push_back({line});
    }
    return events;
}

const event_line *first(const std::vector<event_line> &events, const std::string &name) {
    for (const event_line &e : events)
        if (e.name() == name) return &e;
    return nullptr;
}

// "KEY VALUE" lines of the manifest.
std::map<std::string, std::string> manifest_values(const std::string &path) {
    std::map<std::string, std::string> values;
    std::istringstream in(vdx::test::read_file(path));
    for (std::string line; std::getline(in, line);) {
        const std::size_t blank = line.find(' ');
        if (blank != std::string::npos) values.emplace(line.substr(0, blank), line.substr(blank + 1));
    }
    return values;
}

class RunFacts : public ::testing::Test {
protected:
    void simulate(int output_level) {
        ASSERT_EQ(vdx::test::simulate_small_cohort(dir(), output_level).status, 0);
    }
    std::string dir() const { return dir_.path().string(); }
    std::string out(const std::string &name) const { return dir_.file("out/" + name); }
    std::string events_file() const { return out("events_clu01.jsonl"); }

    vdx::test::scratch_dir dir_;
};

// The parameters event says what the manifest resolved from the same
// parameter file, and the dimensions event's critical value is the log's
// (which gives six decimals), for both choices.
TEST_F(RunFacts, TheEventsFileTellsTheParametersAndTheCriticalValueAsTheFilesHoldThem) {
    simulate(2);
    for (const char *choice : {"C", "M"}) {
        SCOPED_TRACE(choice);
        const auto r = run_cli({"run", "-q", "--events", "1", "cohort_params.txt", choice}, dir());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::vector<event_line> kept = events_of(vdx::test::read_file(events_file()));
        const std::vector<event_line> streamed = events_of(r.out);
        // The file holds the descriptor's lines without their times; its
        // run_ended is written before the manifest, the descriptor's once
        // the command is done.
        ASSERT_EQ(kept.size(), streamed.size());
        for (std::size_t i = 0; i < kept.size(); ++i) {
            std::string timed = streamed[i].text;
            const std::size_t at = timed.find(",\"t\":");
            ASSERT_NE(at, std::string::npos) << timed;
            timed.erase(at, timed.find_first_of(",}", at + 5) - at);
            EXPECT_EQ(kept[i].text, timed) << i;
        }
        EXPECT_EQ(kept[0].raw("t"), "<missing>");
        EXPECT_EQ(streamed.back().name(), "run_ended");

        const event_line *began = first(kept, "run_began");
        ASSERT_NE(began, nullptr);
        EXPECT_EQ(began, &kept.front());
        EXPECT_EQ(began->raw("choice"), choice);
        EXPECT_EQ(began->raw("clusters"), choice[0] == 'C' ? "true" : "false");
        EXPECT_EQ(began->raw("parameter_file"), "cohort_params.txt");

        const auto m = manifest_values(out("manifest_clu01.txt"));
        const event_line *p = first(kept, "parameters");
        ASSERT_NE(p, nullptr);
        EXPECT_EQ(p->raw("ext"), m.at("ext"));
        EXPECT_EQ(p->raw("output_directory"), m.at("output_directory"));
        EXPECT_EQ(p->raw("mmp_file"), m.at("mmp_file"));
        EXPECT_EQ(p->raw("exclusion_file"), m.at("exclusion_file"));
        EXPECT_EQ(p->raw("l_id"), m.at("l_id"));
        EXPECT_EQ(p->raw("l_id_used"), "6");
        EXPECT_EQ(p->raw("min_cluster"), m.at("min_cluster"));
        EXPECT_EQ(p->raw("output"), "2");
        EXPECT_EQ(p->raw("max_dimensions"), "-1");  // as given: from the data
        EXPECT_EQ(p->raw("snp_number"), "-1");

        const event_line *d = first(kept, "dimensions");
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->raw("significant"), m.at("significant"));
        EXPECT_EQ(d->raw("snps"), m.at("n_snp_use"));
        EXPECT_EQ(d->raw("noise_floor"), "false");
        double logged = -1.0;
        for (const std::string &line : vdx::test::read_crlf_lines(out("VDX_log_clu01.txt"))) {
            const std::string label = "critical value -0.00016 + 2.7/m + 2.3/n_snp :: ";
            if (line.starts_with(label)) {
                logged = std::stod(line.substr(label.size()));
                break;
            }
        }
        ASSERT_GT(logged, 0.0);
        EXPECT_NEAR(std::stod(d->raw("critical_value")), logged, 5e-7);

        // Ended by the run's own status, and vouched for by the manifest
        // with its bytes as they are.
        EXPECT_EQ(kept.back().name(), "run_ended");
        EXPECT_EQ(kept.back().number("status"), 0);
        const vdx::cli::manifest_check check = vdx::cli::check_manifest(out("manifest_clu01.txt"));
        ASSERT_TRUE(check.valid) << (check.problems.empty() ? "" : check.problems.front());
        EXPECT_EQ(std::count(check.files.begin(), check.files.end(), "events_clu01.jsonl"), 1);
        const auto digest = vdx::cli::digest_file(events_file());
        ASSERT_TRUE(digest);
        EXPECT_NE(vdx::test::read_file(out("manifest_clu01.txt"))
                      .find("file " + std::to_string(digest->size) + " " + digest->sha + " events_clu01.jsonl\n"),
                  std::string::npos);
    }
}

// --no-tables leaves out the standard tables only: the events file is the
// run's record, as the manifest is.
TEST_F(RunFacts, TheEventsFileIsKeptWithoutTables) {
    simulate(1);
    const auto r = run_cli({"run", "-q", "--no-tables", "cohort_params.txt", "C"}, dir());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<event_line> kept = events_of(vdx::test::read_file(events_file()));
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.back().name(), "run_ended");
    EXPECT_FALSE(std::filesystem::exists(out("pca_clu01.eigenvec")));
}

// A run on an MMp file cut short: the library ends it in read_mmp_matrix.
// The earlier run's events file is gone; this run's ends with the failure,
// whose parts are the library's message on standard error, and no run_ended.
TEST_F(RunFacts, ALibraryFailureEndsTheEventsFileWithTheRoutineFileAndProblem) {
    simulate(1);
    ASSERT_EQ(run_cli({"run", "-q", "cohort_params.txt", "C"}, dir()).status, 0);
    ASSERT_TRUE(std::filesystem::exists(events_file()));
    const std::string mmp = dir_.file("cohort.mmp");
    const std::string whole = vdx::test::read_file(mmp);
    vdx::test::write_file(mmp, whole.substr(0, 2000));
    const auto r = run_cli({"run", "-q", "--events", "1", "cohort_params.txt", "C"}, dir());
    EXPECT_EQ(r.status, 2) << r.err;
    const std::vector<event_line> kept = events_of(vdx::test::read_file(events_file()));
    ASSERT_FALSE(kept.empty());
    EXPECT_EQ(kept.front().name(), "run_began");
    EXPECT_EQ(first(kept, "cohort"), nullptr);  // nothing of the earlier run
    const event_line &f = kept.back();
    ASSERT_EQ(f.name(), "run_failed") << f.text;
    EXPECT_EQ(f.raw("routine"), "read_mmp_matrix");
    EXPECT_EQ(f.raw("file"), "cohort.mmp");
    EXPECT_EQ(f.number("status"), 2);
    const std::string message = "vardelmotrix: error in " + f.raw("routine") + ": file \"" + f.raw("file") +
                                "\": " + f.raw("problem") + "\n";
    EXPECT_NE(r.err.find(message), std::string::npos) << r.err;
    // The descriptor got the same failure.
    EXPECT_EQ(events_of(r.out).back().raw("problem"), f.raw("problem"));
    EXPECT_FALSE(std::filesystem::exists(out("manifest_clu01.txt")));
}

// The events file's name is a result name: a link there is refused before
// the library starts, and where it points is left alone.
TEST_F(RunFacts, AnEventsFileNameThatIsALinkIsRefused) {
    simulate(1);
    const std::string target = dir_.file("elsewhere.txt");
    vdx::test::write_file(target, "keep me\n");
    std::filesystem::create_symlink(target, events_file());
    const auto r = run_cli({"run", "-q", "cohort_params.txt", "C"}, dir());
    EXPECT_EQ(r.status, 3) << r.err;
    EXPECT_NE(r.err.find("events_clu01.jsonl is a symbolic link"), std::string::npos) << r.err;
    EXPECT_EQ(vdx::test::read_file(target), "keep me\n");
    EXPECT_FALSE(std::filesystem::exists(out("VDX_log_clu01.txt")));
}

// `match --events`: the file written and the counts, as the matched-set
// file holds them; a matching that meets no limits tells its status and
// problem. `run --match` hands its matching's facts to the run's events.
TEST_F(RunFacts, MatchTellsTheFileWrittenAndItsCounts) {
    simulate(1);
    ASSERT_EQ(run_cli({"run", "-q", "cohort_params.txt", "M"}, dir()).status, 0);
    const struct {
        const char *what;
        std::vector<std::string> args;
        int status;
    } cases[] = {
        {"default limits", {"match", "-q", "--events", "1", "cohort_params.txt"}, 0},
        {"one to one, a file named", {"match", "-q", "--events", "1", "--max-controls", "1", "-o", "sets.txt",
                                      "cohort_params.txt"}, 0},
        {"infeasible", {"match", "-q", "--events", "1", "--min-controls", "50", "cohort_params.txt"}, 5},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto r = run_cli(c.args, dir());
        ASSERT_EQ(r.status, c.status) << r.err;
        const std::vector<event_line> events = events_of(r.out);
        ASSERT_EQ(events.size(), 1u) << r.out;
        const event_line &e = events[0];
        if (c.status != 0) {
            EXPECT_EQ(e.name(), "match_failed");
            EXPECT_EQ(e.number("status"), c.status);
            EXPECT_NE(r.err.find("vardelmotrix match: " + e.raw("problem")), std::string::npos) << r.err;
            continue;
        }
        ASSERT_EQ(e.name(), "matched") << e.text;
        // The set labels, the NAs and the lines of the file written.
        std::set<std::string> sets;
        long long lines = 0, unmatched = 0;
        std::istringstream in(vdx::test::read_file(dir_.file(e.raw("file"))));
        for (std::string line; std::getline(in, line); ++lines) {
            const std::string label = line.substr(line.rfind(' ') + 1);
            if (label == "NA") ++unmatched;
            else sets.insert(label);
        }
        EXPECT_EQ(e.number("sets"), static_cast<long long>(sets.size()));
        EXPECT_EQ(e.number("cases") + e.number("controls"), lines);
        EXPECT_EQ(e.number("controls") - e.number("matched_controls"), unmatched);
        EXPECT_EQ(e.number("without_partner") + e.number("omitted"), unmatched);
        EXPECT_EQ(e.number("excluded"), 2);
        EXPECT_EQ(e.number("left_out"), unmatched + e.number("neither") + e.number("excluded"));
        EXPECT_GT(std::stod(e.raw("total_distance")), 0.0);
    }
    // A descriptor the matching cannot write to is refused before anything is read.
    const auto refused = run_cli({"match", "-q", "--events", "0", "cohort_params.txt"}, dir());
    EXPECT_EQ(refused.status, 2);
    EXPECT_NE(refused.err.find("--events 0 is not a descriptor open for writing"), std::string::npos) << refused.err;
    const auto r = run_cli({"run", "-q", "--match", "--events", "1", "cohort_params.txt", "M"}, dir());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<event_line> events = events_of(r.out);
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[events.size() - 2].name(), "matched");
    EXPECT_EQ(events[events.size() - 2].raw("file"), "out/fullmatch_clu01.txt");
    EXPECT_EQ(events.back().name(), "run_ended");
}

}  // namespace
