// PLINK individual lists (FID IID lines) where the command takes an
// exclusion list: translated through the identifier map by `exclude`, and
// refused with the fix by the checks when a run would read one as FIDs.
#include "cli_process.h"
#include "inputs/plink_lists.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

using vdx::cli::plink_list_kind;
using vdx::test::read_crlf_lines;
using vdx::test::read_file;
using vdx::test::run_cli;
using vdx::test::scratch_dir;
using vdx::test::write_file;

// Three individuals in the MMp file, one left out of it by mmp.
vdx::cli::mmp_individuals three_and_one() {
    vdx::cli::mmp_individuals m;
    // Each identifier leads to its FID and IID. The identifiers equal the IIDs, and F1 covers two
    // individuals, so a match by FID alone could not tell A from B.
    m.in_file = {{"A", {"F1", "A"}}, {"B", {"F1", "B"}}, {"C", {"F2", "C"}}};
    m.left_out = {{"E", "F3", "E", "no_genotype"}};
    return m;
}

// Each line of a list falls into one of three counts: in the file, left out of it, or nobody. A
// remove list gives the identifiers of its matches; a keep list gives those of the file that it
// does not name, so keeping F1 B excludes A and C.
TEST(PlinkLists, TranslateThroughTheIdentifierMap) {
    const struct {
        const char *what;
        std::vector<vdx::cli::listed_pair> list;
        plink_list_kind kind;
        std::vector<std::string> identifiers;
        std::size_t in_file, left_out, nobody;
        const char *first_nobody;
    } cases[] = {
        {"remove names", {{"F1", "B", 1}, {"F2", "C", 2}}, plink_list_kind::remove, {"B", "C"}, 2, 0, 0, ""},
        {"keep leaves out the others", {{"F1", "B", 1}}, plink_list_kind::keep, {"A", "C"}, 1, 0, 0, ""},
        // A pair of the map matched by both values: the IID of another family is nobody.
        {"FID and IID both count", {{"F2", "A", 1}, {"F9", "Z", 2}}, plink_list_kind::remove, {}, 0, 0, 2, "F2 A"},
        {"the left out are told apart", {{"F3", "E", 1}, {"F1", "A", 2}}, plink_list_kind::remove, {"A"}, 1, 1, 0, ""},
        {"keep of nobody excludes everyone", {{"F9", "Z", 1}}, plink_list_kind::keep, {"A", "B", "C"}, 0, 0, 1, "F9 Z"},
        {"a pair twice is one exclusion", {{"F1", "A", 1}, {"F1", "A", 2}}, plink_list_kind::remove, {"A"}, 2, 0, 0, ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        const auto t = vdx::cli::translate_plink_list(c.list, c.kind, three_and_one());
        EXPECT_EQ(t.identifiers, c.identifiers);
        // Entries are lines, not individuals: the last case counts 2 entries and 2 in the file,
        // but gives the identifier A once.
        EXPECT_EQ(t.entries, c.list.size());
        EXPECT_EQ(t.in_file, c.in_file);
        EXPECT_EQ(t.left_out, c.left_out);
        EXPECT_EQ(t.nobody, c.nobody);
        // The first unknown pair as "FID IID", empty when every line was matched.
        EXPECT_EQ(t.first_nobody, c.first_nobody);
    }
}

// A list counts as PLINK's when a pair of it is in the map; one such pair among strangers is
// enough. Lines whose first value is itself an identifier stay the library's own list even with a
// second column, and pairs that match nobody are not claimed either.
TEST(PlinkLists, ReadAndRecognised) {
    scratch_dir dir;
    const struct {
        const char *what, *text;
        bool plink;
    } cases[] = {
        {"pairs with a header and more columns", "#FID\tIID\nF1 A extra\n\nF2\tC\r\n", true},
        {"the library's own list", "A\r\nC\r\n", false},
        {"first values that are identifiers", "A F1\nC F2\n", false},
        {"pairs of nobody", "F7 X\nF8 Y\n", false},
        {"one pair of the map among strangers", "F7 X\nF2 C\n", true},
        {"an empty list", "", false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        write_file(dir.file("list.txt"), c.text);
        EXPECT_EQ(vdx::cli::is_plink_list_for(dir.file("list.txt"), three_and_one(), 35), c.plink);
    }
    write_file(dir.file("list.txt"), "FID IID\nF1 A extra\n\nF2\tC\r\n");
    const auto list = vdx::cli::read_plink_list(dir.file("list.txt"));
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].fid + "/" + list[0].iid + "/" + std::to_string(list[0].line), "F1/A/2");
    EXPECT_EQ(list[1].fid + "/" + list[1].iid + "/" + std::to_string(list[1].line), "F2/C/4");
    write_file(dir.file("list.txt"), "F1 A\nB\n");
    try {
        vdx::cli::read_plink_list(dir.file("list.txt"));
        // Reached only when nothing was thrown; without it a reader that accepts the short line
        // would pass the test.
        ADD_FAILURE() << "a line of one value was read";
    } catch (const vdx::cli::table_error &e) {
        EXPECT_NE(std::string(e.what()).find("list.txt line 2 holds one value"), std::string::npos) << e.what();
    }
}

// Splits at tabs only: a carriage return would stay in the last field, and an empty last field
// gives no element. The first row is the header, which is why the callers count from 1.
std::vector<std::vector<std::string>> read_table(const std::string &path) {
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(read_file(path));
    for (std::string line; std::getline(in, line);) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string v; std::getline(fields, v, '\t');) f.push_back(v);
        rows.push_back(std::move(f));
    }
    return rows;
}

// A fileset of 80 simulated individuals whose FIDs are not their IIDs
// (famN perN), the fourth (fam3 per3) without a genotype, written to an
// MMp file with its parameter file by `mmp`.
class PlinkListWorkflow : public ::testing::Test {
protected:
    void SetUp() override {
        const std::string toolkit = "/usr/bin/plink1.9";
        ASSERT_TRUE(std::filesystem::exists(toolkit)) << toolkit << " is missing (scripts/setup installs it)";
        write_file(dir_.file("sim.txt"), "2000 null 0.2 0.5 1 1\n");
        // The fixed seed gives the same 40 cases and 40 controls each time. The command changes
        // into the scratch directory so that the names in it can be relative.
        ASSERT_EQ(std::system(("cd '" + dir_.path().string() + "' && '" + toolkit +
                               "' --simulate sim.txt --simulate-ncases 40 --simulate-ncontrols 40 --seed 5 "
                               "--make-bed --out sim >/dev/null 2>&1")
                                  .c_str()),
                  0);
        std::string fam;
        std::istringstream in(read_file(dir_.file("sim.fam")));
        // Only the first column is rewritten: the three letters before the number are replaced, so
        // per5 becomes fam5, and the rest of the line keeps its IID per5. With equal FIDs and
        // IIDs, a list of pairs read by its first value would exclude the right people by
        // accident.
        for (std::string fid, rest; in >> fid && std::getline(in, rest);) fam += "fam" + fid.substr(3) + rest + "\n";
        write_file(dir_.file("sim.fam"), fam);
        std::string bed = read_file(dir_.file("sim.bed"));
        for (std::size_t s = 0; s < 2000; ++s) {  // individual 3: the top two bits of the first byte
            // A PLINK bed file has 3 bytes before the genotypes and four individuals to a byte, so
            // 80 individuals take 20 bytes for each marker.
            char &byte = bed[3 + s * 20];
            // The mask 0x3f keeps individuals 0 to 2 as they are, and 0x40 sets the two bits of
            // individual 3 to 01, the code for a missing genotype. Done for all 2000 markers, this
            // leaves per3 with no genotype at all.
            byte = static_cast<char>((static_cast<unsigned char>(byte) & 0x3f) | 0x40);
        }
        write_file(dir_.file("sim.bed"), bed);
        std::filesystem::create_directory(dir_.path() / "results");
        // Leaves sim.mmp, its identifier map sim.mmp.idmap and p.txt in the scratch directory,
        // from which the tests below start.
        const auto r = run_cli({"mmp", "--bfile", "sim", "--params", "p.txt", "--out", "sim.mmp"}, dir_.path().string());
        ASSERT_EQ(r.status, 0) << r.err;
    }
    vdx::test::cli_result run(const std::vector<std::string> &args) { return run_cli(args, dir_.path().string()); }

    // Each test gets a fixture of its own and so a new directory, which lets the tests overwrite
    // exclude.txt and delete the identifier map.
    scratch_dir dir_;
};

TEST_F(PlinkListWorkflow, TheChecksRefuseAListOfPairsAndExcludeTranslatesIt) {
    // This is the exclusion file p.txt names. Two of the pairs are in the MMp file; the third is
    // the individual without a genotype, which mmp left out.
    write_file(dir_.file("exclude.txt"), "fam5 per5\nfam6 per6\nfam3 per3\n");
    for (const char *command : {"check", "run"}) {
        SCOPED_TRACE(command);
        const auto r = run({command, "p.txt", "C"});
        EXPECT_EQ(r.status, 3) << r.err;
        EXPECT_NE(r.err.find(std::string("vardelmotrix ") + command +
                             ": error: exclude.txt: holds FID IID pairs of sim.mmp.idmap (a PLINK --remove list); "
                             "the run reads the first value of a line, the FID, as the MMp identifier and would "
                             "exclude nobody by it: write the run's list with `vardelmotrix exclude p.txt --out "
                             "exclude_ids.txt --next-params next_params.txt` and run next_params.txt"),
                  std::string::npos)
            << r.err;
        // The refusal has to come before the analysis: no result may be written from a list that
        // would exclude nobody.
        EXPECT_FALSE(std::filesystem::exists(dir_.file("results/keep_run01.txt")));
    }
    // The fix as given, with no outlier list anywhere.
    auto r = run({"exclude", "p.txt", "--out", "exclude_ids.txt", "--next-params", "next_params.txt"});
    ASSERT_EQ(r.status, 0) << r.err;
    // The three lines split into 2 in the file and 1 left out already, so two identifiers are
    // written. The pairs count as the earlier exclusions, because they came from the run's own
    // exclusion file.
    EXPECT_EQ(r.out,
              "exclude.txt: a PLINK --remove list of 3 individual(s), read through sim.mmp.idmap: 2 in the MMp file, 1 "
              "left out of it by mmp already, 0 in neither; 2 identifier(s) to exclude\n"
              "2 earlier exclusion(s) kept (exclude.txt, a PLINK list), 0 outlier(s) added (no outlier list read), 0 "
              "from the PLINK list(s) added, 0 already excluded; wrote exclude_ids.txt (2 identifiers)\n"
              "wrote next_params.txt: the parameters of p.txt with the exclusion file exclude_ids.txt\n");
    EXPECT_EQ(read_crlf_lines(dir_.file("exclude_ids.txt")), (std::vector<std::string>{"per5", "per6"}));
    r = run({"run", "--quiet", "next_params.txt", "C"});
    ASSERT_EQ(r.status, 0) << r.err;
    // Everyone of the fileset is kept or removed once; the three of the
    // list by their reasons.
    std::set<std::string> kept;
    const auto keep = read_table(dir_.file("results/keep_run01.txt"));
    for (std::size_t i = 1; i < keep.size(); ++i) kept.insert(keep[i][0] + " " + keep[i][1]);
    std::map<std::string, std::string> reason;
    const auto remove = read_table(dir_.file("results/remove_run01.txt"));
    for (std::size_t i = 1; i < remove.size(); ++i) {
        // Nobody may be in both files. Together with the sum of 80 at the end this shows that each
        // individual is accounted for exactly once.
        EXPECT_EQ(kept.count(remove[i][0] + " " + remove[i][1]), 0u) << remove[i][0];
        reason[remove[i][0] + " " + remove[i][1]] = remove[i][2];
    }
    EXPECT_EQ(reason.at("fam5 per5"), "excluded");
    EXPECT_EQ(reason.at("fam6 per6"), "excluded");
    // The reason is the missing genotype, not the list, although the list names this individual
    // too.
    EXPECT_EQ(reason.at("fam3 per3"), "no_genotype");
    EXPECT_EQ(kept.size() + reason.size(), 80u);
}

TEST_F(PlinkListWorkflow, KeepAndRemoveListsJoinTheEarlierExclusions) {
    // An earlier list in the library's own form, one identifier to a line. It has to survive in
    // each result below.
    write_file(dir_.file("exclude.txt"), "per10\r\n");
    write_file(dir_.file("remove.txt"), "FID IID\nfam11 per11\nfam99 per99\n");
    // --keep: everyone but these ten is excluded.
    std::string keep;
    for (int i = 0; i < 10; ++i) keep += "fam" + std::to_string(i) + "\tper" + std::to_string(i) + "\n";
    write_file(dir_.file("keep.txt"), keep);
    const struct {
        const char *what;
        std::vector<std::string> options;
        // Remove gives per10 from before and per11, while fam99 is nobody: 2. Keep starts from the
        // 79 individuals in the MMp file and spares nine of the ten listed, per3 not being in the
        // file: 70, with per10 already among them. Both together stay at 70, since per11 is
        // excluded by the keep list anyway.
        std::size_t identifiers;
        std::set<std::string> some_excluded, some_not;
    } cases[] = {
        {"remove", {"--remove", "remove.txt"}, 2, {"per10", "per11"}, {"per12", "per3"}},
        // per3 has no genotype: not in the MMp file, so not to be excluded.
        {"keep", {"--keep", "keep.txt"}, 70, {"per10", "per79", "per11"}, {"per0", "per9", "per3"}},
        {"both", {"--keep", "keep.txt", "--remove", "remove.txt"}, 70, {"per10", "per11", "per40"}, {"per1"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::string> args{"exclude", "p.txt", "--out", "ids.txt"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const auto r = run(args);
        ASSERT_EQ(r.status, 0) << r.err;
        const auto ids = read_crlf_lines(dir_.file("ids.txt"));
        EXPECT_EQ(ids.size(), c.identifiers) << r.out;
        const std::set<std::string> listed(ids.begin(), ids.end());
        // A set drops repeats, so equal sizes mean that per10, given both by the earlier list and
        // by the keep list, was written once.
        EXPECT_EQ(listed.size(), ids.size()) << "an identifier twice";
        for (const std::string &id : c.some_excluded) EXPECT_EQ(listed.count(id), 1u) << id;
        for (const std::string &id : c.some_not) EXPECT_EQ(listed.count(id), 0u) << id;
        // Holds for the cases that read remove.txt; its line for fam99 per99 must be warned about,
        // but does not fail the command.
        if (c.options.back() == "remove.txt") {
            EXPECT_NE(r.err.find("warning: 1 line(s) of remove.txt name nobody of the MMp file's input"),
                      std::string::npos)
                << r.err;
        }
    }
    // Without the identifier map a pair cannot be translated.
    std::filesystem::remove(dir_.file("sim.mmp.idmap"));
    const auto r = run({"exclude", "p.txt", "--remove", "remove.txt", "--out", "ids2.txt"});
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("translated to MMp identifiers through sim.mmp.idmap; there is none"), std::string::npos)
        << r.err;
    // A failed translation must leave no list behind that a later run could take for a complete
    // one.
    EXPECT_FALSE(std::filesystem::exists(dir_.file("ids2.txt")));
}

}  // namespace
