// `vardelmotrix check` on a table of small bad inputs: each names its
// problem with the file and line, and errors end with status 3 while
// warnings leave 0 (3 under --strict).
#include "cli_process.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

using vdx::test::run_cli;
using vdx::test::write_file;

// The leading values of one matrix record, in the order mmp_text writes them. dx is 2 for a case,
// 1 for a control and 0 for unknown, the codes that the expected messages of the table spell out.
struct record {
    std::string id;
    int sex = 1, dx = 1, group = 1;
};

// An MMp file of the records: diagonal 1, every other value 0.05, one
// record per line; `header` replaces the two header lines.
std::string mmp_text(const std::vector<record> &records, const std::string &header = "") {
    const std::size_t n = records.size();
    std::string s = header.empty() ? std::to_string(n) + "\n5000\n" : header;
    for (std::size_t i = 0; i < n; ++i) {
        const record &r = records[i];
        s += r.id + " " + std::to_string(r.sex) + " " + std::to_string(r.dx) + " " + std::to_string(r.group);
        // For four() the third record reads "ID03 1 2 1 0.05 0.05 1.0 0.05", which is n + 4 = 8
        // values. The table's cases search for pieces of this text, so a change of the spacing or
        // of the number format here has to be carried into their search strings.
        for (std::size_t j = 0; j < n; ++j) s += i == j ? " 1.0" : " 0.05";
        s += "\n";
    }
    return s;
}

// Two cases and two controls, so matching has both groups to work with. The identifiers are four
// characters long and distinct, so the default l_id of 6 cuts none of them.
std::vector<record> four() { return {{"ID01", 1, 2}, {"ID02", 2, 1}, {"ID03", 1, 2}, {"ID04", 2, 1}}; }

// dir_line and exclusion go into the file as they are, quotes included; that lets a case pass the
// unquoted out/ and see how it is read.
std::string params_text(const std::string &dir_line = "\"out/\"", int l_id = 6,
                        const std::string &exclusion = "\"exclude.txt\"") {
    return "chk01\n" + dir_line + "\n\"cohort.mmp\"\n" + exclusion + "\n" + std::to_string(l_id) + "\n2\n1\n-1\n-1\n";
}

// Changes the first occurrence only: the case of old Mac line ends turns just the line feed after
// the "4" of the header into a carriage return. Text that does not occur leaves s as it was, so
// `from` must match the builders' output to the blank.
std::string replaced(std::string s, const std::string &from, const std::string &to) {
    const auto at = s.find(from);
    if (at != std::string::npos) s.replace(at, from.size(), to);
    return s;
}

// One row of the table: the files to write, the arguments to add, and what the command has to
// answer. `what` serves only to name the row when an expectation fails.
struct bad_input {
    const char *what;
    // With "-" the parameter file still names exclude.txt, and its absence draws a warning of its
    // own. The rows that expect no problems therefore write an exclusion list that names one of
    // the records.
    std::string params, mmp, exclusion;  // exclusion "-": no file
    std::vector<std::string> args;       // after "check params.txt"
    // A warning and a clean input both end with 0, so for those rows it is the message that tells
    // them apart.
    int status;
    // The exact text "no problems found" also switches the check: it is looked for in standard
    // output, and standard error must then be empty.
    std::string message;  // a part of standard error
};

TEST(CheckCommand, EveryBadInputIsNamedWithItsFileAndWhatToDo) {
    const std::string good_mmp = mmp_text(four());
    std::vector<record> long_ids;
    // The identifiers agree in their first 18 characters and differ in the 19th. Cut to an l_id of
    // 12 all four become "COHORT_A_SAM", so three of them clash with the first, and 19 is the
    // smallest length that separates them.
    for (int i = 1; i <= 4; ++i) long_ids.push_back({"COHORT_A_SAMPLE_00" + std::to_string(i), 1, i % 2 + 1});
    std::vector<record> slashed = four();
    // mmp_text writes identifiers without quotes, so the slash stands bare in the record.
    slashed[2].id = "ID/03";
    std::vector<record> unknown_status = four();
    // Cases become unknown and controls stay, which leaves the 0 cases and 2 controls of the
    // message. The same matrix is an error for matching (M) and only a warning for clustering (C).
    for (record &r : unknown_status) r.dx = r.dx == 2 ? 0 : 1;
    std::vector<record> twice = four();
    // The first and the last record now share the whole identifier, so no length can separate
    // them, unlike the long identifiers above.
    twice[3].id = "ID01";
    // Only value 1 of record 3 changes; its mirror, value 3 of record 1, stays 0.05. The one
    // differing pair is thus 0.25 - 0.05 = 0.20 apart.
    std::string asymmetric = replaced(good_mmp, "ID03 1 2 1 0.05", "ID03 1 2 1 0.25");
    std::string isolated = mmp_text(four());
    // ID04 correlates with nobody: its row and column are 0 off the diagonal.
    isolated = "4\n5000\nID01 1 2 1 1.0 0.05 0.05 0\nID02 2 1 1 0.05 1.0 0.05 0\n"
               "ID03 1 2 1 0.05 0.05 1.0 0\nID04 2 1 1 0 0 0 1.0\n";

    // In the messages "value k" counts within the matrix row, after the four leading values, so
    // the -inf behind "ID03 1 2 1 0.05" is value 2. A decimal comma splits one value into two,
    // which gives ID02 9 values where 8 belong. The exponent forms 5D-2 and 0.5-1 both read as
    // 0.05, so that matrix stays symmetric and clean. For the maximum number of dimensions, 1
    // leaves only the trivial eigenvector and 2 is the smallest value accepted.
    const bad_input cases[] = {
        {"clean", params_text(), good_mmp, "ID03\n", {}, 0, "no problems found"},
        {"identifiers cut by l_id", params_text("\"out/\"", 12), mmp_text(long_ids), "-", {}, 3,
         "cohort.mmp: 3 individual(s) share their first 12 characters (l_id) with an earlier one, so the run cannot "
         "tell them apart: line 3 COHORT_A_SAMPLE_001 and line 4 COHORT_A_SAMPLE_002; line 3 COHORT_A_SAMPLE_001 and "
         "line 5 COHORT_A_SAMPLE_003; line 3 COHORT_A_SAMPLE_001 and line 6 COHORT_A_SAMPLE_004; l_id 19 is the smallest that keeps every identifier apart"},
        {"identifier twice", params_text(), mmp_text(twice), "-", {}, 3, "no l_id keeps them apart"},
        {"output directory missing", params_text("\"nowhere/\""), good_mmp, "-", {}, 3,
         "params.txt line 2: the output directory nowhere/ ("},
        {"output directory unquoted", params_text("out/"), good_mmp, "-", {}, 0,
         "warning: params.txt line 2: output directory: the unquoted out/ reads as \"out\""},
        {"output directory unquoted, strict", params_text("out/"), good_mmp, "-", {"--strict"}, 3,
         "error: params.txt line 2: output directory: the unquoted out/ reads as \"out\""},
        {"output directory without its slash", params_text("\"out\""), good_mmp, "-", {}, 0,
         "\"out\" does not end in / (or \\), so every file would be written into the current directory"},
        {"exclusion file missing", params_text(), good_mmp, "-", {}, 0,
         "params.txt line 4: the exclusion file exclude.txt ("},
        {"exclusion naming nobody", params_text(), good_mmp, "ID03\nID99\n", {}, 0,
         "exclude.txt: 1 identifier(s) match nobody in cohort.mmp (in their first 6 characters): line 2 ID99"},
        {"two identifiers on an exclusion line", params_text(), good_mmp, "ID03 ID04\n", {}, 0,
         "exclude.txt: 1 line(s) hold more than one identifier; the run reads only the first of each line: line 1"},
        // The run would read the record shifted by one value.
        {"decimal comma", params_text(), replaced(good_mmp, "ID02 2 1 1 0.05", "ID02 2 1 1 0,05"), "-", {}, 3,
         "error: cohort.mmp: 1 record(s) hold more than n + 4 = 8 values on their line (identifier, sex, status, "
         "group and the row), so the run reads their values shifted and drops the last; use a point as the decimal "
         "mark and one blank between values: line 4 (ID02): 9 values, a decimal comma?"},
        // As the run reads it: the comma after a value belongs to it across
        // the line end, so the record holds its n + 4 values and no null.
        {"a comma that starts a record's next line", params_text(),
         replaced(good_mmp, "ID01 1 2 1 1.0 0.05 0.05", "ID01 1 2 1 1.0 0.05\n, 0.05"), "ID03\n", {}, 0,
         "no problems found"},
        {"values after a record that spans lines", params_text(),
         "2\n5000\nID01 1 2 1\n1.0 0.05\nID02 2 1 1\n0.05 1.0 0.3\n", "-", {}, 3,
         "error: cohort.mmp: 1 record(s) end with values beyond the n + 4 = 6 that a record holds, which the run "
         "drops"},
        {"not a number", params_text(), replaced(good_mmp, "ID02 2 1 1 0.05", "ID02 2 1 1 NaN"), "-", {}, 3,
         "error: cohort.mmp: 1 record(s) hold values that are not finite (NaN or infinity), which no correlation "
         "is: the run would take a NaN as no correlation at all, silently, and an infinity breaks the "
         "decomposition; mend the matrix: line 4 (ID02) value 1 NaN"},
        {"infinity", params_text(), replaced(good_mmp, "ID03 1 2 1 0.05 0.05", "ID03 1 2 1 0.05 -inf"), "-", {}, 3,
         "hold values that are not finite (NaN or infinity), which no correlation is: the run would take a NaN as no "
         "correlation at all, silently, and an infinity breaks the decomposition; mend the matrix: line 5 (ID03) "
         "value 2 -inf"},
        // Forms the run reads as numbers are no error.
        {"exponents the run reads", params_text(),
         replaced(good_mmp, "ID03 1 2 1 0.05 0.05 1.0", "ID03 1 2 1 5D-2 0.5-1 1.0"), "ID04\n", {}, 0,
         "no problems found"},
        {"a quoted value", params_text(), replaced(good_mmp, "ID03 1 2 1 0.05", "ID03 1 2 1 '0.05'"), "-", {}, 3,
         "1 record(s) hold values that are not numbers; the run would fail: line 5 (ID03) value 1 \"0.05\""},
        {"a repeat count the run refuses", params_text(), replaced(good_mmp, "ID03 1 2 1 0.05", "ID03 1 2 1 0*0.05"),
         "-", {}, 3, "line 5 (ID03) value 1 \"0*0.05\""},
        {"a status beyond the integers", params_text(), replaced(good_mmp, "ID03 1 2 1", "ID03 1 2147483648 1"), "-",
         {}, 3, "line 5 (ID03) code \"2147483648\""},
        {"asymmetric", params_text(), asymmetric, "-", {}, 0,
         "the matrix is not symmetric: 1 pair(s) differ; the largest difference, 0.200000, is between value 1 of "
         "record 3 (ID03) and value 3 of record 1 (ID01)"},
        {"diagonal far from 1", params_text(), replaced(good_mmp, "ID02 2 1 1 0.05 1.0", "ID02 2 1 1 0.05 3.0"),
         "-", {}, 0, "1 record(s) have a diagonal value far from 1"},
        {"status codes 0, matching", params_text(), mmp_text(unknown_status), "-", {"M"}, 3,
         "the analysis holds 0 cases and 2 controls (status 2 and 1): matching (choice M) needs both"},
        {"status codes 0, clustering", params_text(), mmp_text(unknown_status), "-", {"C"}, 0,
         "2 record(s) have status 0: unknown, as `vardelmotrix mmp` writes for a phenotype that is missing"},
        {"another status code", params_text(), replaced(good_mmp, "ID03 1 2 1", "ID03 1 -9 1"), "-", {"C"}, 0,
         "1 record(s) have a status code other than 2 (case), 1 (control) and 0 (unknown)"},
        {"one-line header", params_text(), mmp_text(four(), "4 5000\n"), "-", {}, 3,
         "cohort.mmp line 1: the header \"4 5000\" is on one line"},
        {"few SNPs", params_text(), mmp_text(four(), "4\n60\n"), "-", {}, 0,
         "cohort.mmp line 2: the matrix is based on 60 SNPs"},
        {"byte-order mark", params_text(), "\xEF\xBB\xBF" + good_mmp, "-", {}, 3,
         "cohort.mmp: starts with a byte-order mark"},
        {"old Mac line ends", params_text(), replaced(good_mmp, "\n", "\r"), "-", {}, 3,
         "cohort.mmp line 1: ends in a carriage return without a line feed"},
        {"extra records", params_text(), good_mmp + "ID05 1 1 1 0.05 0.05 0.05 0.05\n", "-", {}, 3,
         "error: cohort.mmp line 7: the file holds more than the 4 records its header announces; from this line on "
         "nothing is read, so these individuals would be left out silently"},
        {"a header of -5", params_text(), mmp_text(four(), "-5\n5000\n"), "-", {}, 3,
         "error: cohort.mmp line 1: the header announces -5 individual(s), which the run takes as none: an analysis "
         "needs at least 2"},
        {"a header of 1", params_text(), mmp_text({{"ID01", 1, 2}}, "1\n5000\n"), "-", {}, 3,
         "error: cohort.mmp line 1: the header announces 1 individual(s): an analysis needs at least 2, and the run "
         "would finish with no eigenvector besides the trivial one"},
        {"maximum dimensions 0", replaced(params_text(), "\n-1\n-1\n", "\n0\n-1\n"), good_mmp, "-", {}, 3,
         "error: params.txt line 8: the maximum number of dimensions 0 leaves no eigenvector besides the trivial one"},
        {"maximum dimensions -5", replaced(params_text(), "\n-1\n-1\n", "\n-5\n-1\n"), good_mmp, "-", {}, 3,
         "error: params.txt line 8: the maximum number of dimensions -5 leaves no eigenvector"},
        {"maximum dimensions 1", replaced(params_text(), "\n-1\n-1\n", "\n1   one dimension\n-1\n"), good_mmp, "-",
         {}, 3, "error: params.txt line 8: the maximum number of dimensions 1 leaves no eigenvector"},
        // Found on its own line after an empty one, as the run reads it.
        {"maximum dimensions 1 after an empty line", replaced(params_text(), "\n-1\n-1\n", "\n\n1,2\n-1\n"),
         good_mmp, "-", {}, 3, "error: params.txt line 9: the maximum number of dimensions 1 leaves no eigenvector"},
        {"maximum dimensions 2", replaced(params_text(), "\n-1\n-1\n", "\n2\n-1\n"), good_mmp, "ID03\n", {}, 0,
         "no problems found"},
        {"l_id beyond the integers", replaced(params_text(), "\n6\n", "\n99999999999\n"), good_mmp, "-", {}, 3,
         "error: params.txt line 5: the identifier length l_id \"99999999999\" lies outside the integers the run "
         "reads"},
        {"SNP number not an integer", replaced(params_text(), "\n-1\n-1\n", "\n-1\n1e5\n"), good_mmp, "-", {}, 3,
         "error: params.txt line 9: the SNP number \"1e5\" is not a whole number: the run fails on it"},
        {"extension with a slash", "\"a/b\"" + params_text().substr(5), good_mmp, "-", {}, 3,
         "error: params.txt line 1: the extension \"a/b\" holds a slash, which makes every output file name a path "
         "into a directory (out/VDX_log_a/b  .txt)"},
        {"too few records", params_text(), mmp_text(four(), "5\n5000\n"), "-", {}, 3,
         "of the 5 records that its header announces: the run would fail"},
        {"unquoted slash in an identifier", params_text(), mmp_text(slashed), "-", {}, 3,
         "1 record(s) hold a slash, which ends the record early"},
        {"isolated individual", params_text(), isolated, "-", {}, 0,
         "1 record(s) in the analysis have no correlation above 1e-16 with anyone else in it: each is a component "
         "of its own, which the eigengap heuristic counts as structure; exclude them or check the matrix: line 6 "
         "(ID04)"},
        {"isolated individual excluded", params_text(), isolated, "ID04\n", {}, 0, "no problems found"},
        {"zero-weight row", params_text(), replaced(isolated, "ID04 2 1 1 0 0 0 1.0", "ID04 2 1 1 0 0 0 0"), "-", {},
         3,
         "1 record(s) in the analysis have no correlation above 1e-16 at all, their own included: their rows of the "
         "weight matrix are zero and the normalized Laplacian is undefined; exclude them or check the matrix: line 6 "
         "(ID04)"},
    };
    for (const bad_input &c : cases) {
        SCOPED_TRACE(c.what);
        // A new directory for each row, so an exclude.txt written for one row cannot be found by a
        // later row that needs it missing.
        vdx::test::scratch_dir dir;
        // Made for every row, so the directory is missing only where the parameter file points
        // elsewhere, as with nowhere/.
        std::filesystem::create_directory(dir.path() / "out");
        write_file(dir.file("params.txt"), c.params);
        write_file(dir.file("cohort.mmp"), c.mmp);
        if (c.exclusion != "-") write_file(dir.file("exclude.txt"), c.exclusion);
        std::vector<std::string> args = {"check", "params.txt"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        // The parameter file and the paths inside it are relative, and the scratch directory
        // passed here is what they are resolved from; the messages can then name plain cohort.mmp
        // and params.txt.
        const auto r = run_cli(args, dir.path().string());
        EXPECT_EQ(r.status, c.status) << r.err;
        const bool clean = c.message == "no problems found";
        // The message is only a part of the output, since a row may draw further warnings, such as
        // the one for a missing exclusion file.
        EXPECT_NE((clean ? r.out : r.err).find(c.message), std::string::npos) << r.err << r.out;
        if (clean) {
            // Finding the clean message is not enough: a stray warning would also leave the status
            // at 0.
            EXPECT_EQ(r.err, "");
        }
    }
}

// The paths are the run's: from another directory the check says where it
// looked.
TEST(CheckCommand, PathsAreResolvedFromWhereTheRunStarts) {
    vdx::test::scratch_dir dir;
    std::filesystem::create_directory(dir.path() / "study");
    // Everything the parameter file names by relative path lies under study, while the command
    // starts one level above it. The files are good in themselves, so only the starting directory
    // can make the check fail.
    std::filesystem::create_directory(dir.path() / "study" / "out");
    write_file(dir.file("study/params.txt"), params_text());
    write_file(dir.file("study/cohort.mmp"), mmp_text(four()));
    const auto r = run_cli({"check", "study/params.txt"}, dir.path().string());
    // A matrix that cannot be read is an error, whereas a missing exclusion file in the table
    // above leaves the status at 0.
    EXPECT_EQ(r.status, 3);
    // The expected path lies directly in the scratch directory, without study/. canonical resolves
    // symbolic links, so the comparison also holds where the temporary directory is reached
    // through one.
    EXPECT_NE(r.err.find("the MMp file cohort.mmp (" + std::filesystem::canonical(dir.path()).string() +
                         "/cohort.mmp) cannot be read"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.err.find("paths in the parameter file are relative to the directory the run starts in"),
              std::string::npos);
}

// A parameter file that is not there is named with where it was looked for,
// without the hint about the paths inside it.
TEST(CheckCommand, MissingParameterFileNamesWhereItWasLookedFor) {
    vdx::test::scratch_dir dir;
    const auto r = run_cli({"check", "nowhere/params.txt"}, dir.path().string());
    EXPECT_EQ(r.status, 3);
    // absolute and lexically_normal leave symbolic links as they are, unlike canonical in the test
    // before: the expected path here is the scratch directory as it was named, followed by the
    // argument.
    EXPECT_NE(r.err.find("the parameter file (" + std::filesystem::absolute(dir.path()).lexically_normal().string() +
                         "/nowhere/params.txt) cannot be read (No such file or directory)"),
              std::string::npos)
        << r.err;
    // The hint must be absent: it explains paths read from a parameter file, and here none could
    // be opened.
    EXPECT_EQ(r.err.find("paths in the parameter file"), std::string::npos) << r.err;
}

}  // namespace
