// The files of `vardelmotrix simulate`: the MMp file must read back to the
// very values simulated, the parameter file must hold the nine values the
// library reads, and paths that a parameter file cannot hold are refused.
#include "inputs/parameter_peek.h"
#include "commands/simulate_command.h"
#include "formats/mmp_text.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <charconv>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

using namespace vdx::cli;
using vdx::test::read_crlf_lines;

// Splits at runs of whitespace, so the columns of a line may be padded freely and a blank line
// gives an empty vector. An identifier that held a blank would count as two words and upset the
// word counts checked below.
std::vector<std::string> words(const std::string &line) {
    std::istringstream in(line);
    std::vector<std::string> w;
    for (std::string s; in >> s;) w.push_back(s);
    return w;
}

TEST(SimulatePaths, RefusesWhatAParameterFileCannotHold) {
    // Two rows sit one past their limit. Forty d's, a separator and the 10 characters of
    // cohort.mmp make 51 against the 50 allowed; 149 r's become 150 once the closing separator is
    // added, as the message shows. The lambdas capture nothing, which is what lets them convert to
    // plain function pointers.
    const struct {
        void (*change)(simulate_files &);
        const char *message;  // empty: accepted
    } cases[] = {
        {[](simulate_files &f) { f.out_dir = std::string(40, 'd'); },
         "the path dddddddddddddddddddddddddddddddddddddddd/cohort.mmp is longer than the 50 characters a parameter "
         "file keeps; use a shorter --out or --name"},
        {[](simulate_files &f) { f.ext = "toolong"; }, "--ext must have 1 to 5 characters"},
        {[](simulate_files &f) { f.ext = ""; }, "--ext must have 1 to 5 characters"},
        {[](simulate_files &f) { f.ext = "a/b"; }, "--ext cannot hold blanks, separators or quotation marks"},
        {[](simulate_files &f) { f.results_dir = "my results"; },
         "the output directory cannot hold a blank: the directory part ends at a separator followed by a blank"},
        {[](simulate_files &f) { f.results_dir = std::string(149, 'r'); },
         "the output directory rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr"
         "rrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrrr/ is longer than 149 characters"},
    };
    for (const auto &c : cases) {
        // Built afresh for each row, so the one field the row changes is the sole cause of the
        // refusal.
        simulate_files f;
        c.change(f);
        try {
            plan_paths(f);
            ADD_FAILURE() << "accepted: " << c.message;
        } catch (const std::invalid_argument &e) {
            EXPECT_STREQ(e.what(), c.message);
        }
    }
}

// With nothing set, the names stand bare and the results go to "./". Once set, out_dir goes before
// every file of the cohort but not before results_dir: "res" becomes "res/", not "c/res/".
TEST(SimulatePaths, NamesTheFilesUnderTheOutputDirectory) {
    simulate_files f;
    simulate_paths p = plan_paths(f);
    EXPECT_EQ(p.mmp, "cohort.mmp");
    EXPECT_EQ(p.exclusion, "cohort_exclude.txt");
    EXPECT_EQ(p.data_dir, "./");
    f.out_dir = "c";
    f.name = "x";
    f.results_dir = "res";
    p = plan_paths(f);
    EXPECT_EQ(p.mmp, "c/x.mmp");
    EXPECT_EQ(p.params, "c/x_params.txt");
    EXPECT_EQ(p.truth, "c/x_truth.txt");
    EXPECT_EQ(p.data_dir, "res/");
}

TEST(SimulateFiles, MmpFileReadsBackToTheSimulatedValues) {
    vdx::test::scratch_dir dir;
    cohort_settings s;
    s.individuals = 5;
    s.snps = 40;
    s.populations = 2;
    const simulated_cohort cohort = simulate_cohort(s);
    simulate_files f;
    f.out_dir = dir.path().string();
    f.exclude = 2;
    // The scratch path may be long; write the files directly.
    simulate_paths p{dir.file("c.mmp"), dir.file("c_ex.txt"), dir.file("c_par.txt"), dir.file("c_truth.txt"), "out/"};
    // Takes the paths as given instead of calling plan_paths, whose limit of 50 characters a
    // scratch directory could exceed.
    write_cohort_files(cohort, s, f, p);

    const std::vector<std::string> lines = read_crlf_lines(p.mmp);
    // Two header lines, the number of individuals and the number of SNPs, then one row for each of
    // the 5 individuals.
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_EQ(lines[0], "5");
    EXPECT_EQ(lines[1], "40");
    for (std::size_t i = 0; i < 5; ++i) {
        const std::vector<std::string> w = words(lines[2 + i]);
        // Identifier, sex, dx and group, then one value for each of the 5 individuals. It asserts
        // because the indexing below needs all nine words.
        ASSERT_EQ(w.size(), 4u + 5u);
        const simulated_individual &who = cohort.people[i];
        EXPECT_EQ(w[0], who.id);
        EXPECT_EQ(w[1], std::to_string(who.sex));
        EXPECT_EQ(w[2], std::to_string(who.dx));
        EXPECT_EQ(w[3], std::to_string(who.group));
        for (std::size_t j = 0; j < 5; ++j) {
            double v = 0.0;
            // from_chars ignores the locale and rounds to the nearest double, which lets the
            // comparison below be exact.
            const auto r = std::from_chars(w[4 + j].data(), w[4 + j].data() + w[4 + j].size(), v);
            ASSERT_EQ(r.ec, std::errc());
            // The matrix is stored by columns: row 1, column 2 is element 1 + 2 * 5 = 11.
            EXPECT_EQ(v, cohort.mmp[i + j * 5]) << i << "," << j;  // shortest form: exact round trip
        }
    }

    const std::vector<std::string> excluded = read_crlf_lines(p.exclusion);
    ASSERT_EQ(excluded.size(), 2u);
    // Strictly less: the identifiers are in ascending order and none is written twice.
    EXPECT_LT(excluded[0], excluded[1]);
    const std::vector<std::string> truth = read_crlf_lines(p.truth);
    ASSERT_EQ(truth.size(), 6u);
    EXPECT_EQ(truth[0], "id kind population group sex dx excluded q1 q2");
    std::set<std::string> flagged;
    for (std::size_t i = 1; i < truth.size(); ++i) {
        const std::vector<std::string> w = words(truth[i]);
        ASSERT_EQ(w.size(), 9u);
        // Word 6, counted from 0, is the "excluded" column of the header. The individuals flagged
        // there must be exactly those of the exclusion file.
        if (w[6] == "1") flagged.insert(w[0]);
    }
    EXPECT_EQ(flagged, (std::set<std::string>(excluded.begin(), excluded.end())));
}

TEST(SimulateFiles, ParameterFileHoldsTheNineValuesOnePerLine) {
    vdx::test::scratch_dir dir;
    cohort_settings s;
    s.individuals = 3;
    s.snps = 10;
    s.populations = 1;
    const simulated_cohort cohort = simulate_cohort(s);
    simulate_files f;
    f.ext = "ab";
    f.min_cluster = 7;
    f.output_level = 2;
    f.max_dims = 4;
    simulate_paths p{dir.file("c.mmp"), dir.file("c_ex.txt"), dir.file("c_par.txt"), dir.file("c_truth.txt"),
                     "res/"};
    p.mmp = dir.file("c.mmp");
    write_cohort_files(cohort, s, f, p);
    const std::vector<std::string> lines = read_crlf_lines(p.params);
    // Each line is the value, four blanks and a description. The 7, 2 and 4 come from the fields
    // set above; the 6 and the final -1 are not set by this test.
    const std::vector<std::string> expected = {
        "ab    extension of every output file name",
        "\"res/\"    output directory (ends in /)",
        "\"" + p.mmp + "\"    MMp matrix file",
        "\"" + p.exclusion + "\"    exclusion file",
        "6    identifier length",
        "7    minimum cluster size",
        "2    output level (2 = detailed)",
        "4    maximum number of significant dimensions (-1 = from the data)",
        "-1    SNP number used (-1 = from the data)",
    };
    EXPECT_EQ(lines, expected);
    // Read back by the free-form rules: the quotes protect the slashes.
    const auto texts = peek_parameter_texts(p.params);
    ASSERT_TRUE(texts.has_value());
    EXPECT_EQ(directory_part(texts->data_dir), "res/");
    // The extension reads back padded with blanks to five characters, the most that --ext accepts.
    EXPECT_EQ(texts->ext, "ab   ");
}

TEST(SimulateFiles, ValuesAreWrittenShortestOrToTheAskedDigits) {
    // Precision 0 asks for the shortest text that reads back to the same double; a positive one is
    // a number of significant digits, with trailing zeros dropped, so 1.0 at 6 gives "1". Negative
    // zero keeps its sign. The last row needs 24 characters, which the buffer must have room for.
    const struct {
        double v;
        int precision;
        const char *text;
    } cases[] = {
        {0.1, 0, "0.1"},
        {1.0 / 3.0, 0, "0.3333333333333333"},
        {-1e-05, 0, "-1e-05"},
        {0.0123456789, 6, "0.0123457"},
        {1.0, 6, "1"},
        {-0.000123456789, 6, "-0.000123457"},
        {-0.0, 0, "-0"},
        {-1.7976931348623157e308, 17, "-1.7976931348623157e+308"},
    };
    for (const auto &c : cases) {
        char buf[vdx::formats::mmp_value_chars];
        // The string's extent comes from what format_mmp_value returns, so the buffer needs no
        // terminating null.
        EXPECT_EQ(std::string(buf, vdx::formats::format_mmp_value(buf, c.v, c.precision)), c.text) << c.v;
    }
}

}  // namespace
