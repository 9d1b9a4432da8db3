// `vardelmotrix check`, the library and `vardelmotrix run` on every input of
// the bad-input corpus. An input on which the library ends the run, or which
// it reads without complaint into a wrong result, is an error of check; a
// run refuses every input that check counts as an error (status 3, or the
// library's own status and message where the library ends the run itself
// before any result file) and writes no result and no manifest for it; an
// odd but legal input passes check and runs to its manifest.
#include "reliability_support.h"

#include "test_support.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

namespace vdx::reliability {
namespace {

namespace fs = std::filesystem;

// No process of these tests runs longer; one that does is stopped.
constexpr unsigned process_seconds = 120;

struct outcome {
    int status = -1;  // -1: did not exit normally
    std::string err;
};

// Runs `body` in a child process in `dir`, its standard output dropped; the
// child's exit status and standard error.
template <class F> outcome in_child(const fs::path &dir, F &&body) {
    const child_outcome c = run_in_child(
        [&] {
            const int null = open("/dev/null", O_WRONLY);
            if (null < 0 || chdir(dir.c_str()) != 0) _exit(127);
            dup2(null, 1);
            body();
        },
        process_seconds);
    return {c.exited ? c.status : -1, c.err};
}

outcome library_run(const fs::path &dir, const char *choice) {
    return in_child(dir, [choice] { genetic_distance_matching_(test::padded("params.txt", 100).data(), choice); });
}

outcome command(const fs::path &dir, const std::vector<std::string> &args) {
    return in_child(dir, [&args] {
        std::vector<char *> argv{const_cast<char *>(VDX_CLI_PATH)};
        for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        // The command's solver-time cache stays in the case's directory.
        setenv("XDG_CACHE_HOME", ".cache", 1);
        execv(VDX_CLI_PATH, argv.data());
        _exit(127);
    });
}

// The files in `dir` (not the hidden ones: the run lock, the cache).
std::set<std::string> files_in(const fs::path &dir) {
    std::set<std::string> names;
    for (const auto &e : fs::directory_iterator(dir)) {
        const std::string name = e.path().filename().string();
        if (name[0] != '.') names.insert(name);
    }
    return names;
}

enum class verdict {
    library_fails,  // the library ends the run (status 2, or 1 for memory)
    wrong_result,   // the library finishes (status 0) on input that does not say what it means
    read_right,     // legal, if odd: the library finishes and the result is right
};

struct corpus_case {
    std::string file;  // in the corpus, "param/...", "mmp/..." or "exclusion/..."
    verdict expected;
};

// Every file of the corpus, by what the library makes of it.
const std::vector<corpus_case> &corpus_cases() {
    static const std::vector<corpus_case> cases = {
        {"param/empty.par", verdict::library_fails},
        {"param/truncated.par", verdict::library_fails},
        {"param/bad_integer.par", verdict::library_fails},
        {"param/overflow.par", verdict::library_fails},
        {"param/garbage.par", verdict::library_fails},
        {"param/nul_byte.par", verdict::library_fails},
        {"param/unterminated_quote.par", verdict::library_fails},
        {"param/max_dims_zero.par", verdict::library_fails},
        {"param/max_dims_negative.par", verdict::library_fails},
        {"param/max_dims_one.par", verdict::library_fails},
        {"param/l_id_overflow.par", verdict::library_fails},
        {"param/extension_slash.par", verdict::library_fails},
        {"param/long_line.par", verdict::read_right},
        {"param/mixed_eol.par", verdict::read_right},
        {"param/utf8.par", verdict::read_right},
        {"mmp/empty.mmp", verdict::library_fails},
        {"mmp/truncated.mmp", verdict::library_fails},
        {"mmp/bad_integer.mmp", verdict::library_fails},
        {"mmp/bad_real.mmp", verdict::library_fails},
        {"mmp/overflow.mmp", verdict::library_fails},
        {"mmp/header_larger.mmp", verdict::library_fails},
        {"mmp/garbage.mmp", verdict::library_fails},
        {"mmp/nul_byte.mmp", verdict::library_fails},
        {"mmp/unterminated_quote.mmp", verdict::library_fails},
        {"mmp/fuzz_slow_group_number.mmp", verdict::library_fails},
        {"mmp/infinity.mmp", verdict::library_fails},
        {"mmp/repeat_count_identifier.mmp", verdict::library_fails},
        {"mmp/n_zero.mmp", verdict::library_fails},
        {"mmp/n_negative.mmp", verdict::library_fails},
        {"mmp/decimal_comma.mmp", verdict::wrong_result},
        {"mmp/unquoted_slash.mmp", verdict::wrong_result},
        {"mmp/nan.mmp", verdict::wrong_result},
        {"mmp/header_smaller.mmp", verdict::wrong_result},
        {"mmp/n_one.mmp", verdict::wrong_result},
        {"mmp/long_line.mmp", verdict::read_right},
        {"mmp/mixed_eol.mmp", verdict::read_right},
        {"mmp/utf8.mmp", verdict::read_right},
        {"mmp/long_ids.mmp", verdict::read_right},
        {"mmp/comma_next_line.mmp", verdict::read_right},
        {"exclusion/unterminated_quote.txt", verdict::library_fails},
        {"exclusion/empty.txt", verdict::read_right},
        {"exclusion/nul_byte.txt", verdict::read_right},
        {"exclusion/garbage.txt", verdict::read_right},
        {"exclusion/long_line.txt", verdict::read_right},
        // Two of the four individuals excluded: too few for the three
        // eigenvectors a run uses.
        {"exclusion/mixed_eol.txt", verdict::library_fails},
        {"exclusion/utf8.txt", verdict::read_right},
        {"exclusion/long_ids.txt", verdict::read_right},
        {"exclusion/no_final_newline.txt", verdict::library_fails},
        {"exclusion/repeat_count_identifier.txt", verdict::library_fails},
    };
    return cases;
}

// The directory of one case: the corpus file and what a run needs beside
// it (a sound cohort for a parameter file, a parameter file for an MMp or
// exclusion file).
fs::path lay_out(const fs::path &root, const corpus_case &c) {
    const std::string name = fs::path(c.file).filename().string();
    const std::string kind = c.file.substr(0, c.file.find('/'));
    const fs::path dir = root / (kind + "_" + name);
    fs::create_directory(dir);
    fs::copy_file(corpus(c.file), dir / (kind == "param" ? "params.txt" : name));
    if (kind == "param") {
        test::write_file((dir / "cohort.mmp").string(), cohort_mmp(30, 3, 5));
        test::write_file((dir / "exclusion.txt").string(), "");
    } else if (kind == "mmp") {
        const int l_id = name == "long_ids.mmp" ? 40 : 8;
        test::write_file((dir / "params.txt").string(), parameter_text(name, "no_exclusion.txt", l_id));
    } else {
        fs::copy_file(corpus("exclusion/cohort.mmp"), dir / "cohort.mmp");
        test::write_file((dir / "params.txt").string(), parameter_text("cohort.mmp", name, 35));
    }
    return dir;
}

const std::set<std::string> result_prefixes = {"eigen_gap_", "significant_eigenvalues_", "significant_eigenvector_",
                                               "clusters_", "minimum_distance_", "distance_", "manifest_"};
bool is_result(const std::string &name) {
    return std::any_of(result_prefixes.begin(), result_prefixes.end(),
                       [&name](const std::string &p) { return name.rfind(p, 0) == 0; });
}

class CheckAgreement : public scratch_run {};

// What check and run make of an input the library refuses (or reads into a
// wrong result): check counts it as an error, and a run refuses it before
// the library starts or ends as the library does alone, before any result
// file. `written` and `results`: what the check and the run left behind.
void expect_refused(const outcome &lib, const outcome &check, const outcome &run, bool library_fails,
                    const std::vector<std::string> &written, const std::vector<std::string> &results) {
    EXPECT_EQ(check.status, 3) << check.err;
    EXPECT_NE(check.err.find("vardelmotrix check: error: "), std::string::npos) << check.err;
    if (run.status == 3) {
        EXPECT_NE(run.err.find("vardelmotrix run: not started"), std::string::npos) << run.err;
        EXPECT_TRUE(written.empty()) << written.front();
    } else {
        EXPECT_TRUE(library_fails) << "a run of an input the library reads wrongly: " << run.status << "\n" << run.err;
        EXPECT_EQ(run.status, lib.status) << run.err;
        EXPECT_NE(run.err.find("vardelmotrix run: error: "), std::string::npos) << run.err;
        EXPECT_NE(run.err.find("vardelmotrix: error in "), std::string::npos) << run.err;
    }
    EXPECT_TRUE(results.empty()) << results.front();
}

struct judged {
    outcome lib, check, run;
    std::vector<std::string> written, results;  // what check and run left behind
};

// The library alone in `here` (what it writes removed again), then check and
// run of the same files.
judged judge(const fs::path &here, const char *choice) {
    judged j;
    const std::set<std::string> inputs = files_in(here);
    j.lib = library_run(here, choice);
    for (const std::string &f : files_in(here))
        if (inputs.count(f) == 0) fs::remove(here / f);
    j.check = command(here, {"check", "params.txt", choice});
    j.run = command(here, {"run", "-q", "params.txt", choice});
    for (const std::string &f : files_in(here)) {
        if (inputs.count(f) != 0) continue;
        j.written.push_back(f);
        if (is_result(f)) j.results.push_back(f);
    }
    return j;
}

void remove_written(const fs::path &here, const judged &j) {
    for (const std::string &f : j.written) fs::remove_all(here / f);
}

TEST_F(CheckAgreement, EveryCorpusInputIsJudgedAlikeByCheckTheLibraryAndRun) {
    for (const corpus_case &c : corpus_cases()) {
        SCOPED_TRACE(c.file);
        const fs::path here = lay_out(dir.path(), c);
        for (const char *choice : {"C", "M"}) {
            SCOPED_TRACE(std::string("choice ") + choice);
            const judged j = judge(here, choice);
            if (c.expected == verdict::library_fails) {
                EXPECT_TRUE(j.lib.status == 1 || j.lib.status == 2) << j.lib.status << "\n" << j.lib.err;
                EXPECT_NE(j.lib.err.find("vardelmotrix: error in "), std::string::npos) << j.lib.err;
            } else {
                EXPECT_EQ(j.lib.status, 0) << j.lib.err;
            }
            if (c.expected == verdict::read_right) {
                EXPECT_EQ(j.check.status, 0) << j.check.err;
                EXPECT_EQ(j.run.status, 0) << j.run.err;
                EXPECT_EQ(std::count_if(j.written.begin(), j.written.end(),
                                        [](const std::string &f) { return f.rfind("manifest_", 0) == 0; }),
                          1)
                    << "no manifest";
            } else {
                expect_refused(j.lib, j.check, j.run, c.expected == verdict::library_fails, j.written, j.results);
            }
            remove_written(here, j);
        }
    }
}

// The seeds of the fuzz targets (fuzz/corpus): the MMp target's and the
// check target's files as MMp files, the free-form target's behind the two
// bytes that choose its statement shape, each as the kind of input its name
// gives (.par a parameter file, .mmp an MMp file, .txt an exclusion file).
// Every one the library refuses, check and run refuse too.
TEST_F(CheckAgreement, EveryFuzzSeedTheLibraryRefusesIsRefusedByCheckAndRun) {
    const fs::path seeds = fs::path(VDX_SOURCE_DIR) / "fuzz" / "corpus";
    std::set<std::string> seen;  // the same bytes as the same kind once
    int refused = 0;
    for (const char *target : {"mmp", "check", "free_form"}) {
        std::vector<fs::path> files;
        for (const auto &e : fs::directory_iterator(seeds / target)) files.push_back(e.path());
        std::sort(files.begin(), files.end());
        for (const fs::path &file : files) {
            std::string bytes = test::read_file(file.string());
            std::string name = file.filename().string();
            if (std::string(target) == "free_form") {
                ASSERT_GE(bytes.size(), 2u) << name;
                bytes.erase(0, 2);
                name.erase(name.rfind('_'));
            }
            const std::string extension = fs::path(name).extension().string();
            const std::string kind = std::string(target) != "free_form" || extension == ".mmp" ? "mmp"
                                     : extension == ".par"                                   ? "param"
                                                                                             : "exclusion";
            if (!seen.insert(kind + '\0' + bytes).second) continue;
            SCOPED_TRACE(std::string(target) + "/" + file.filename().string());
            const fs::path here = dir.path() / ("fuzz_" + std::string(target) + "_" + file.filename().string());
            fs::create_directory(here);
            if (kind == "param") {
                test::write_file((here / "params.txt").string(), bytes);
                test::write_file((here / "cohort.mmp").string(), cohort_mmp(30, 3, 5));
                test::write_file((here / "exclusion.txt").string(), "");
            } else if (kind == "mmp") {
                test::write_file((here / "input.mmp").string(), bytes);
                test::write_file((here / "params.txt").string(), parameter_text("input.mmp", "no_exclusion.txt", 8));
            } else {
                fs::copy_file(corpus("exclusion/cohort.mmp"), here / "cohort.mmp");
                test::write_file((here / "exclusion.txt").string(), bytes);
                test::write_file((here / "params.txt").string(), parameter_text("cohort.mmp", "exclusion.txt", 35));
            }
            for (const char *choice : {"C", "M"}) {
                SCOPED_TRACE(std::string("choice ") + choice);
                const judged j = judge(here, choice);
                ASSERT_NE(j.lib.status, -1) << "the library did not finish: " << j.lib.err;
                if (j.lib.status != 0) {
                    ++refused;
                    EXPECT_TRUE(j.lib.status == 1 || j.lib.status == 2) << j.lib.status << "\n" << j.lib.err;
                    expect_refused(j.lib, j.check, j.run, true, j.written, j.results);
                }
                remove_written(here, j);
            }
        }
    }
    // The seeds hold the failing inputs of the bad-input corpus.
    EXPECT_GT(refused, 0);
}

// Every file of the corpus is one of the cases above, so that an input added
// to it is judged too.
TEST(CheckAgreementCorpus, EveryCorpusFileHasACase) {
    std::set<std::string> listed;
    for (const corpus_case &c : corpus_cases()) listed.insert(c.file);
    for (const char *kind : {"param", "mmp", "exclusion"}) {
        for (const auto &e : fs::directory_iterator(corpus(kind))) {
            const std::string file = std::string(kind) + "/" + e.path().filename().string();
            if (file == "exclusion/cohort.mmp") continue;  // the cohort of the exclusion files
            EXPECT_EQ(listed.count(file), 1u) << file << " has no case";
        }
    }
}

// The run hands the library the parameter file's path in 100 characters: a
// longer one is an error of check, and the run refuses it before anything.
TEST_F(CheckAgreement, AParameterPathTheLibraryCannotTakeIsAnError) {
    const fs::path here = dir.path() / "long";
    fs::create_directory(here);
    test::write_file((here / "cohort.mmp").string(), cohort_mmp(30, 3, 5));
    const std::string name = std::string(98, 'p') + ".par";  // 102 characters
    test::write_file((here / name).string(), parameter_text("cohort.mmp", "none.txt", 8));
    const outcome check = command(here, {"check", name});
    EXPECT_EQ(check.status, 3);
    EXPECT_NE(check.err.find("vardelmotrix check: error: " + name +
                             ": the parameter file path has 102 characters; the library takes at most 100"),
              std::string::npos)
        << check.err;
    const outcome run = command(here, {"run", "-q", name, "C"});
    EXPECT_NE(run.status, 0);
    EXPECT_EQ(files_in(here), (std::set<std::string>{"cohort.mmp", name}));
}

}  // namespace
}  // namespace vdx::reliability
