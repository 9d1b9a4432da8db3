// The check of a full matching's result against its limits.
#include "match/full_matching.h"

#include "match/full_matching_network.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace vdx::cli {

using namespace full_matching_detail;

// Gives an empty string when the result holds, otherwise the text of the first limit found broken.
// The sizes are compared first because the later loops index case_set and control_set by the
// problem's own counts. Members are then gathered by set, so that each set can be judged from its
// two lists alone.
std::string check_full_matching(const full_matching_problem &problem, const full_matching_options &options,
                                const full_matching_result &result) {
    if (static_cast<std::int64_t>(result.case_set.size()) != problem.n_cases ||
        static_cast<std::int64_t>(result.control_set.size()) != problem.n_controls)
        return "the result has the wrong number of cases or controls";
    struct set_members {
        std::vector<std::int64_t> cases, controls;
    };
    std::vector<set_members> sets(static_cast<std::size_t>(result.n_sets));
    const auto member_of = [&](std::int64_t set) -> set_members * {
        return set >= 0 && set < result.n_sets ? &sets[static_cast<std::size_t>(set)] : nullptr;
    };
    for (std::int64_t i = 0; i < problem.n_cases; ++i) {
        set_members *s = member_of(result.case_set[static_cast<std::size_t>(i)]);
        // A case must always belong to a set, while a negative number for a control means it was
        // left out and is only counted. Messages number cases, controls and sets from 1.
        if (s == nullptr) return "case " + std::to_string(i + 1) + " is in no set";
        s->cases.push_back(i);
    }
    std::int64_t unmatched = 0;
    for (std::int64_t j = 0; j < problem.n_controls; ++j) {
        const std::int64_t set = result.control_set[static_cast<std::size_t>(j)];
        if (set < 0) {
            ++unmatched;
            continue;
        }
        set_members *s = member_of(set);
        if (s == nullptr) return "control " + std::to_string(j + 1) + " has a set number out of range";
        s->controls.push_back(j);
    }
    // Rounded down, so a part of a control is never granted: a fraction of 0.25 with 10 controls
    // gives 2.5 and allows 2.
    const auto omittable =
        static_cast<std::int64_t>(std::floor(options.omit_fraction * static_cast<double>(problem.n_controls)));
    if (unmatched > omittable)
        return std::to_string(unmatched) + " controls unmatched, more than the " + std::to_string(omittable) +
               " the omit fraction allows";
    // An unbounded maximum is infinity here, which no ratio exceeds, so the upper test below then
    // passes for every set.
    const double lo = options.min_controls.value(), hi = options.max_controls.value();
    double total = 0.0;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const set_members &s = sets[k];
        const std::string name = "set " + std::to_string(k + 1);
        if (s.cases.empty() || s.controls.empty()) return name + " lacks a case or a control";
        // One side of a set must be a single member. The pair loop below therefore visits just one
        // distance for each member of the other side.
        if (s.cases.size() > 1 && s.controls.size() > 1) return name + " has several cases and several controls";
        const double ratio = static_cast<double>(s.controls.size()) / static_cast<double>(s.cases.size());
        // The slack is relative, so that rounding in a quotient such as 1/3 does not reject a set
        // lying exactly on a limit.
        if (ratio < lo * (1 - 1e-12) || ratio > hi * (1 + 1e-12))
            return name + " has " + std::to_string(s.controls.size()) + " controls for " +
                   std::to_string(s.cases.size()) + " cases, outside the ratio limits";
        for (const std::int64_t i : s.cases)
            for (const std::int64_t j : s.controls) {
                const double d = problem.at(i, j);
                // The finite test is needed even with an infinite caliper, which an infinite
                // distance would not exceed. The caliper goes through float like the distances:
                // 0.1 becomes about 0.1000000015, and a stored 0.1 would fail against the
                // unrounded value.
                if (!std::isfinite(d) || d > stored_caliper(options.caliper))
                    return name + " holds a pair beyond the caliper";
                if (!problem.case_group.empty() &&
                    problem.case_group[static_cast<std::size_t>(i)] != problem.control_group[static_cast<std::size_t>(j)])
                    return name + " crosses groups";
                total += d;
            }
    }
    // The tolerance is absolute for totals up to 1 and relative above: a total of 5000 may differ
    // by 0.000005.
    if (std::fabs(total - result.total_distance) > 1e-9 * std::max(1.0, total))
        return "the total distance is not the sum of the sets' distances";
    return {};
}

}  // namespace vdx::cli
