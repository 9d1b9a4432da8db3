// The command as a user meets it: whole standard output, standard error and
// exit status for its refusals, its help and the simulator.
#include "cli_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using vdx::test::run_cli;

// Each test makes its own scratch directory, hands run_cli the arguments with that directory as
// working directory, and compares the status and text that come back. The refusal test walks a
// table of expected_run rows and compares both streams whole, so one changed character in a
// message fails it. The help test pins only the first line, the usage marker and the list of
// subcommands, while the simulate test also looks at the files left on disk. Order matters in the
// refusal test: the directory is checked for emptiness after the whole table and before the one
// run that gets past the path check.
struct expected_run {
    std::vector<std::string> args;
    int status;
    std::string out, err;
};

TEST(Cli, RefusalsBeforeTheLibraryIsCalled) {
    vdx::test::scratch_dir dir;
    // One character over the limit of 100, so the shortest path that is refused for its length.
    // The parentheses matter: with braces, 101 and 'p' would become the two characters of the
    // string "ep".
    const std::string long_path(101, 'p');
    // No row creates its parameter file, so the blank and CHOICE refusals must come from the
    // arguments alone. Status 2 marks what a subcommand refuses after parsing has succeeded.
    const expected_run cases[] = {
        // Every error of the command-line parser has the one usage status.
        {{}, 64, "", "A subcommand is required\nRun with --help for more information.\n"},
        {{"run"}, 64, "", "PARAMS is required\nRun with --help for more information.\n"},
        {{"run", long_path}, 2, "",
         "vardelmotrix run: the parameter file path has 101 characters; the library takes at most 100 (run from a "
         "directory nearer to the file)\n"},
        {{"run", "params.txt "}, 2, "",
         "vardelmotrix run: the parameter file path ends in a blank, which the library would drop\n"},
        {{"run", "params.txt", "CM"}, 2, "",
         "vardelmotrix run: CHOICE is one character (C for clusters, M for matching), not \"CM\"\n"},
        {{"run", "params.txt", ""}, 2, "",
         "vardelmotrix run: CHOICE is one character (C for clusters, M for matching), not \"\"\n"},
        {{"rscripts", long_path}, 2, "",
         "vardelmotrix rscripts: the parameter file path has 101 characters; the library takes at most 100 (run "
         "from a directory nearer to the file)\n"},
        {{"simulate", "--populations", "1", "--admixed", "3"}, 2, "",
         "vardelmotrix simulate: admixed individuals need at least 2 populations\n"},
        {{"simulate", "--ext", "sixsix"}, 2, "", "vardelmotrix simulate: --ext must have 1 to 5 characters\n"},
        {{"simulate", "--precision", "18"}, 2, "", "vardelmotrix simulate: --precision must lie between 0 and 17\n"},
    };
    for (const expected_run &c : cases) {
        const auto r = run_cli(c.args, dir.path().string());
        // Indexing an empty vector is undefined, hence both size checks. The label holds at most
        // two arguments: {"run", "params.txt", "CM"} shows as "run params.txt", the same as the
        // row with the empty CHOICE.
        const std::string what = c.args.empty() ? "(no arguments)" : c.args[0] + " " + (c.args.size() > 1 ? c.args[1] : "");
        EXPECT_EQ(r.status, c.status) << what;
        EXPECT_EQ(r.out, c.out) << what;
        EXPECT_EQ(r.err, c.err) << what;
    }
    // A refused simulation writes nothing.
    EXPECT_TRUE(std::filesystem::is_empty(dir.path()));

    // A path of exactly 100 characters is the library's to judge.
    const auto r = run_cli({"run", "--quiet", std::string(100, 'p')}, dir.path().string());
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.out, "");
    // Searching backwards from position 0 can match only at the start, so 0 means the text begins
    // with this prefix. Status 2 is shared with the refusals above; the prefix "vardelmotrix:
    // error in" instead of "vardelmotrix run:" is what shows that the library answered.
    EXPECT_EQ(r.err.rfind("vardelmotrix: error in read_input_data", 0), 0u) << r.err;
}

TEST(Cli, EverySubcommandHasHelp) {
    vdx::test::scratch_dir dir;
    const struct {
        const char *command, *first_line;
    } cases[] = {
        {"run", "run one analysis through genetic_distance_matching_"},
        {"rscripts", "write the R scripts full_matching_EXT.R and case_control_distance_EXT.R of a parameter file"},
        {"simulate", "write a synthetic cohort: an MMp file, a parameter file, an exclusion file and a truth table"},
        {"mmp", nullptr},  // its own developer words it
        {"check", "check the parameter file, the MMp file and the exclusion file of a run"},
        {"exclude", "write the next run's exclusion list: this run's exclusion list and its outliers together"},
    };
    for (const auto &c : cases) {
        const auto r = run_cli({c.command, "--help"}, dir.path().string());
        EXPECT_EQ(r.status, 0) << c.command;
        EXPECT_EQ(r.err, "") << c.command;
        // A null first_line skips the comparison, which would otherwise read a string through a
        // null pointer.
        if (c.first_line != nullptr) {
            // If the help had no line break, find would give npos and substr would take the whole
            // output, so the comparison still holds.
            EXPECT_EQ(r.out.substr(0, r.out.find('\n')), c.first_line) << c.command;
        }
        EXPECT_NE(r.out.find("Usage: "), std::string::npos) << c.command;
    }
    const auto top = run_cli({"--help"}, dir.path().string());
    EXPECT_EQ(top.status, 0);
    // The line break and two blanks before the name, and the blank after it, tie the match to an
    // entry of the subcommand list; a bare "run" would also be found inside a description.
    for (const char *command : {"run", "rscripts", "simulate", "mmp", "check", "exclude"})
        EXPECT_NE(top.out.find(std::string("\n  ") + command + " "), std::string::npos) << command;
}

TEST(Cli, SimulateNamesWhatItWrote) {
    vdx::test::scratch_dir dir;
    const auto r = run_cli({"simulate", "-n", "30", "-s", "500", "--name", "c", "--exclude", "2", "--results", "res/"},
                           dir.path().string());
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // The 3 populations and the Fst of 0.05 are not among the arguments, so this text also pins
    // those two defaults.
    EXPECT_EQ(r.out,
              "wrote 30 individuals, 500 SNPs, 3 populations (Fst 0.05)\n"
              "  c_params.txt\n  c.mmp\n  c_exclude.txt\n  c_truth.txt\n"
              "run it with: vardelmotrix run c_params.txt\n");
    for (const char *f : {"c_params.txt", "c.mmp", "c_exclude.txt", "c_truth.txt"})
        EXPECT_TRUE(std::filesystem::exists(dir.path() / f)) << f;
    // One line for each individual asked for with --exclude 2.
    EXPECT_EQ(vdx::test::read_crlf_lines(dir.file("c_exclude.txt")).size(), 2u);
    // The run's output directory exists, or the run could not open its log.
    EXPECT_TRUE(std::filesystem::is_directory(dir.path() / "res"));
}

}  // namespace
