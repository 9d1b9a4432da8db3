// Optimal full matching of cases and controls on a distance matrix.
//
// A full matching partitions the matched individuals into sets of one case
// with one or more controls, or one control with one or more cases. Its cost
// is the sum, over the sets, of the distances between the set's single
// member and each of the others; an optimal full matching has the least cost
// among all that meet the limits below (Rosenbaum 1991). Following Hansen and
// Klopfer (2006) the problem is a minimum-cost flow, solved here with LEMON's
// network simplex.
//
// Limits, all optional:
// - controls per case within a set between min_controls and max_controls
//   (ratios: 2 allows up to two controls per case, 1/3 a set of three cases
//   and one control). A min_controls that is neither a whole number nor the
//   reciprocal of one is rounded down to the nearest such value, a
//   max_controls rounded up, so that every set shape the ratios allow is
//   one case with k controls or one control with k cases;
// - omit_fraction: at most floor(omit_fraction x controls) controls stay
//   unmatched; every case is matched;
// - caliper: no pair farther apart than it is in a set;
// - groups: with groups given, a set never joins two group numbers.
// A pair whose distance is not finite is never in a set.
//
// The distances enter the flow as integers: each distance times one power of
// two that brings the largest eligible distance to at most 2^30 (less above
// 32,000 individuals, so that no node potential can overflow), rounded. The
// matching is optimal for these integers, so its total is the least to
// within 2^-31 of the largest distance per pair in a set.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <vector>

namespace vdx::cli {

// A controls-per-case ratio as a whole number of controls per case (k >= 1,
// `per_case`) or of cases per control (k >= 1, `per_control`); 0 and
// infinity are kept apart.
struct match_ratio {
    enum class kind { zero, controls_per_case, cases_per_control, unbounded };
    kind k = kind::zero;
    std::int64_t count = 0;  // the whole number of controls_per_case and cases_per_control
    // The largest count a ratio may name: larger ones are refused as text.
    static constexpr std::int64_t largest_count = 1000000000;

    double value() const;
    std::string text() const;  // "2", "1/3", "0", "inf"
};

// A ratio given as "2", "0.5", "1/3", "0" or "inf": `rounded_up` chooses
// the direction of rounding to a whole number or reciprocal. Nothing for a
// negative, non-numeric or zero-denominator text, and for a count of
// controls per case or (for a maximum) of cases per control above
// match_ratio::largest_count.
std::optional<match_ratio> parse_match_ratio(const std::string &text, bool rounded_up);

struct full_matching_options {
    match_ratio min_controls{match_ratio::kind::zero, 0};
    match_ratio max_controls{match_ratio::kind::unbounded, 0};
    double omit_fraction = 0.0;                                 // in [0, 1)
    double caliper = std::numeric_limits<double>::infinity();  // pairs farther apart are not eligible
    // One network with every eligible pair instead of the growing one: the
    // textbook construction, kept as the baseline the benchmarks compare to.
    bool all_pairs = false;
};

// The first limit that no problem can meet, in the command's option terms
// (a maximum of 0, a minimum above the maximum, an omit fraction outside
// [0, 1) or beside a maximum below 1, a caliper that is not a distance of 0
// or more); empty when the options can be used.
std::string refused_options(const full_matching_options &options);

// The problem: n_cases x n_controls distances, read as distance(i, j) for
// case i and control j. The storage is the distance matrix file's order:
// `cases_are_rows` true: row i is case i (row-major n_cases x n_controls);
// false: row j is control j (row-major n_controls x n_cases).
struct full_matching_problem {
    std::int64_t n_cases = 0;
    std::int64_t n_controls = 0;
    bool cases_are_rows = true;
    std::vector<float> distance;
    // Empty, or a group number per case and per control (within-group).
    std::vector<std::int32_t> case_group;
    std::vector<std::int32_t> control_group;

    double at(std::int64_t i, std::int64_t j) const {
        return cases_are_rows ? distance[static_cast<std::size_t>(i * n_controls + j)]
                              : distance[static_cast<std::size_t>(j * n_cases + i)];
    }
};

// The solution: a set number from 0 for every case and control, -1 when
// unmatched (controls only).
struct full_matching_result {
    std::vector<std::int64_t> case_set;
    std::vector<std::int64_t> control_set;
    std::int64_t n_sets = 0;
    double total_distance = 0.0;  // sum over the sets, from the stored distances
    // Unmatched controls: those with no eligible case at all, the others.
    std::int64_t controls_without_partner = 0;
    std::int64_t controls_omitted = 0;
    // Solver work, for the summary and the benchmarks.
    std::int64_t candidate_pairs = 0;  // eligible pairs
    std::int64_t network_arcs = 0;     // case-control arcs of the last network solved
    int pricing_rounds = 0;
};

// Either the matching, or why none exists: `infeasible` names the limit
// that cannot be met and who cannot meet it, in the options' terms.
struct full_matching_outcome {
    std::optional<full_matching_result> result;
    std::string infeasible;
};

// `case_names` and `control_names` name individuals in the explanation of
// an infeasible problem (they may be empty: then numbers are used).
full_matching_outcome solve_full_matching(const full_matching_problem &problem, const full_matching_options &options,
                                          const std::vector<std::string> &case_names,
                                          const std::vector<std::string> &control_names);

// The first limit a result breaks, or empty: every case in a set, controls
// unmatched only within the omit fraction, every set one case with controls
// or one control with cases, the ratios, the caliper and the groups, and a
// total that is the sum of the sets' distances.
std::string check_full_matching(const full_matching_problem &problem, const full_matching_options &options,
                                const full_matching_result &result);

}  // namespace vdx::cli
