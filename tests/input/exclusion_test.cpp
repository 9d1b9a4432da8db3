// The exclusion list: which individual an entry takes out, how entries are
// counted and reported, and the cohort counted again.
#include "input_fixture.h"
#include "engine/steps.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

namespace vdx::input_test {
namespace {

// Four individuals; with l_id 4 the first two are both stored as "ABCD".
constexpr const char *cohort_mmp = "4\n10\n"
                                   "ABCD1 1 2 1 1 0 0 0\n"
                                   "ABCD2 2 1 1 0 1 0 0\n"
                                   "WXYZ  1 1 2 0 0 1 0\n"
                                   "'Q R' 2 2 3 0 0 0 1\n";

class exclusion : public input_run {
protected:
    // Reads the cohort with l_id 4 and applies `list` (no file when empty).
    void exclude(const std::optional<std::string> &list) {
        test::reset_state();
        std::filesystem::remove(dir.file("exclude.txt"));
        if (list) write("exclude.txt", *list);
        read_cohort(cohort_mmp, 4, "exclude.txt");
        transform_mmp_matrix_();
        exclude_individuals_();
        lines_ = log_lines();
    }
    // What the step logs about the list itself: the lines after the file
    // name, up to the blank line before the analysis counts.
    std::vector<std::string> list_lines() const {
        const auto name = std::find(lines_.begin(), lines_.end(), "     " + dir.file("exclude.txt") + " ");
        const auto counts = std::find(name, lines_.end(), "Number of individuals in the analysis      ::      " +
                                                              std::to_string(in_analysis()) + " ");
        if (name == lines_.end() || counts == lines_.end()) return {};
        return {name + 1, counts - 1};
    }
    // From the analysis counts to the end of the log.
    std::vector<std::string> summary_lines() const {
        const auto counts = std::find(lines_.begin(), lines_.end(), "COUNTS AFTER EXCLUSION OF INDIVIDUALS ");
        return {counts - 3, lines_.end()};
    }
    int in_analysis() const {
        int k = 0;
        for (std::int32_t i = 0; i < state::n_ind; ++i) k += individuals()[i].in_analysis;
        return k;
    }
    std::vector<std::string> lines_;
};

TEST_F(exclusion, EntriesNameTheFirstIndividualWithTheSameLeadingCharacters) {
    struct row {
        const char *what;
        std::optional<std::string> list;
        std::string flags;  // in_analysis of the four individuals
        std::vector<std::string> logged_about_list;
    };
    const row rows[] = {
        {"no file", std::nullopt, "1111", logged({"", "No individuals were excluded"})},
        {"empty file", "", "1111", logged({"Number of individuals excluded ::      0"})},
        {"one of three names nobody", "WXYZ\nNOPE\n'Q R'\n", "1100",
         logged({"Individual in exclusion list not found in MMp :: NOPE", "Number of individuals excluded ::      3"})},
        {"repeated entry", "WXYZ\nWXYZ\n", "1101", logged({"Number of individuals excluded ::      2"})},
        // Only the first of two individuals stored as "ABCD" is taken out,
        // whatever follows the four characters in the entry.
        {"prefix of l_id characters", "ABCDxyz\n", "0111", logged({"Number of individuals excluded ::      1"})},
        {"blank lines and remarks", "\n\nWXYZ  a remark\n   \n\n'Q R'\n\n", "1100",
         logged({"Number of individuals excluded ::      2"})},
        // A null value leaves the entry variable as the last read left it.
        {"null entry", "WXYZ\n,\n", "1101", logged({"Number of individuals excluded ::      2"})},
        {"letter case counts", "wxyz\n", "1111",
         logged({"Individual in exclusion list not found in MMp :: wxyz", "Number of individuals excluded ::      1"})},
        {"not found, cut to l_id", "LONGNAME\n", "1111",
         logged({"Individual in exclusion list not found in MMp :: LONG", "Number of individuals excluded ::      1"})},
    };
    for (const row &r : rows) {
        SCOPED_TRACE(r.what);
        exclude(r.list);
        std::string flags;
        for (std::int32_t i = 0; i < 4; ++i) {
            const individual &p = individuals()[i];
            flags += static_cast<char>('0' + p.in_analysis);
            EXPECT_EQ(p.cluster, p.in_analysis == 1 ? 0 : -1) << i;
        }
        EXPECT_EQ(flags, r.flags);
        EXPECT_EQ(list_lines(), r.logged_about_list);
        const auto excluded = static_cast<int>(std::count(r.flags.begin(), r.flags.end(), '0'));
        const auto summary = summary_lines();
        ASSERT_GE(summary.size(), 2u);
        EXPECT_EQ(summary[0], "Number of individuals in the analysis      ::      " + std::to_string(4 - excluded) + " ");
        EXPECT_EQ(summary[1], "Number of individuals excluded             ::      " + std::to_string(excluded) + " ");
    }
}

// The only member of group 3 is excluded: group 3 keeps its line and column.
TEST_F(exclusion, ExcludedIndividualsStillDefineTheGroups) {
    exclude("'Q R'\nABCD\n");
    EXPECT_EQ(summary_lines(), logged({
                                   "Number of individuals in the analysis      ::      2",
                                   "Number of individuals excluded             ::      2",
                                   "",
                                   "COUNTS AFTER EXCLUSION OF INDIVIDUALS",
                                   "number of    males     ::      1",
                                   "number of  females     ::      1",
                                   "number of    cases     ::      0",
                                   "number of controls     ::      2",
                                   "",
                                   "number in group ::   1 ::      1",
                                   "number in group ::   2 ::      1",
                                   "number in group ::   3 ::      0",
                                   "",
                                   "                      group ::             1     2     3",
                                   "number of    male cases     ::      0      0     0     0",
                                   "number of  female cases     ::      0      0     0     0",
                                   "number of    male controls  ::      1      0     1     0",
                                   "number of  female controls  ::      1      1     0     0",
                               }));
}

using exclusion_failure = exclusion;

TEST_F(exclusion_failure, AListThatExistsButCannotBeReadEndsTheRun) {
    std::filesystem::create_directory(dir.file("exclude.txt"));
    read_cohort(cohort_mmp, 4, "exclude.txt");
    EXPECT_RUN_ERROR(steps::exclude_individuals(), 2, "exclude_individuals.*exclude\\.txt");
}

}  // namespace
}  // namespace vdx::input_test
