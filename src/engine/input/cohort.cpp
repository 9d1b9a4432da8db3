#include "engine/input/cohort.h"

#include "base/analysis_state.h"
#include "text/text_output.h"
#include "base/work_arrays.h"
#include "engine/steps.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

namespace vdx::input {
namespace {

// Columns the group table can hold: 38 + 6 * 77 = 500 characters.
constexpr std::int32_t max_table_groups = 77;
// A largest group number above 77 ends the run at the table's header. Up to
// this many groups their count lines are logged first, as for any cohort;
// beyond it those lines would only fill the disk (a group number of 2^31-1
// means billions of lines), so the run ends before them.
constexpr std::int32_t max_logged_groups = 100000;

bool counted(const individual &p, cohort who) {
    return who == cohort::all || p.in_analysis == 1;
}

// The largest group of all individuals, whatever `who`: an excluded
// individual keeps its group's column. 0 when there is nobody.
std::int32_t largest_group() {
    const std::span<const individual> all = table();
    if (all.empty()) return 0;
    std::int32_t g = all.front().group;
    for (const individual &p : all) g = std::max(g, p.group);
    return g;
}

// Composes one line of a variable number of values into wline and logs it.
class table_line {
public:
    table_line(routine_name routine, layout l) : composer_(sink_, l, routine) {}
    template <class V>
    table_line &operator<<(const V &v) {
        composer_ << v;
        return *this;
    }
    void log() {
        composer_.finish();
        steps::writeline();
    }

private:
    wline_sink sink_;
    line_composer composer_;
};

}  // namespace

void log_sex_and_status_counts(routine_name routine, cohort who) {
    std::int32_t males = 0, females = 0, cases = 0, controls = 0;
    for (const individual &p : table()) {
        if (!counted(p, who)) continue;
        males += p.sex == 1;
        females += p.sex == 2;
        cases += p.dx == 2;
        controls += p.dx == 1;
    }
    log_line(routine, {A, I(6)}, "number of    males     :: ", males);
    log_line(routine, {A, I(6)}, "number of  females     :: ", females);
    log_line(routine, {A, I(6)}, "number of    cases     :: ", cases);
    log_line(routine, {A, I(6)}, "number of controls     :: ", controls);
}

void log_group_counts(routine_name routine, cohort who) {
    const std::int32_t g_max = largest_group();
    if (g_max < 1) return;
    if (g_max > max_logged_groups) {
        fail(routine, "log line buffer",
             message("End of record: the largest group number, ", g_max,
                     ", is beyond the 77 groups the group table of the log can hold"));
    }
    // Groups are counted from a sorted list rather than one counter per
    // group: the largest group number comes from the file and may be huge.
    const auto in_a_group = [who](const individual &p) { return counted(p, who) && p.group >= 1; };
    work_array<std::int32_t> groups(std::ranges::count_if(table(), in_a_group), routine, "groups");
    std::int32_t *next_group = groups.begin();
    for (const individual &p : table()) {
        if (in_a_group(p)) *next_group++ = p.group;
    }
    std::sort(groups.begin(), groups.end());
    auto next = groups.begin();
    for (std::int32_t g = 1;; ++g) {
        const auto end = std::upper_bound(next, groups.end(), g);
        log_line(routine, {A, I(3), A, I(6)}, "number in group :: ", g, " :: ",
                 static_cast<std::int32_t>(end - next));
        next = end;
        if (g == g_max) break;
    }
}

void log_group_table(routine_name routine, cohort who) {
    const std::int32_t g_max = largest_group();
    const std::int32_t columns = std::max<std::int32_t>(g_max, 0);

    // The header goes first, so more than 77 groups end the run (end of
    // record) before any row is counted.
    {
        const std::array<layout_entry, 2> header{layout_entry{A}, layout_entry{columns, I(6)}};
        table_line line(routine, header);
        line << "                      group ::        ";
        for (std::int32_t g = 1; g <= columns; ++g) line << g;
        line.log();
    }
    // Unreachable after the header above; it keeps the counters below in
    // bounds should the header ever be laid out differently.
    if (columns > max_table_groups) fail(routine, "log line buffer", "End of record");

    struct row {
        std::string_view label;
        std::int32_t sex, dx;
    };
    static constexpr std::array<row, 4> rows{{
        {"number of    male cases     :: ", 1, 2},
        {"number of  female cases     :: ", 2, 2},
        {"number of    male controls  :: ", 1, 1},
        {"number of  female controls  :: ", 2, 1},
    }};
    const std::array<layout_entry, 4> row_layout{layout_entry{A}, layout_entry{I(6)}, layout_entry{X(1)},
                                                 layout_entry{columns, I(6)}};
    for (const row &r : rows) {
        std::array<std::int32_t, max_table_groups + 1> in_group{};
        std::int32_t total = 0;
        for (const individual &p : table()) {
            if (!counted(p, who) || p.sex != r.sex || p.dx != r.dx) continue;
            ++total;
            if (p.group >= 1) ++in_group[static_cast<std::size_t>(p.group)];
        }
        table_line line(routine, row_layout);
        line << r.label << total;
        for (std::int32_t g = 1; g <= columns; ++g) line << in_group[static_cast<std::size_t>(g)];
        line.log();
    }
}

}  // namespace vdx::input
