// How far apart the members of the matched sets are, against the cohort's
// typical nearest-neighbour distance: a set whose case and control are many
// times farther apart than a case and its nearest control usually are was
// matched across ancestry (or holds an outlier), though the matching is
// optimal. The summary of `match` names such sets and gives a caliper that
// would forbid them.
#pragma once

#include "match/full_matching.h"

#include <cstdint>
#include <vector>

namespace vdx::cli {

// A set is far when one of its case-control pairs is more than this many
// times the median nearest-neighbour distance apart: an order of magnitude
// is well outside what ancestry-matched pairs show and well inside what a
// pair across populations does.
inline constexpr double far_set_factor = 10.0;

// Individuals of one population often lie at the same direction to the
// last digits, so that the median nearest distance can be a rounding error:
// the typical distance is never taken below this share of the median
// case-control distance.
inline constexpr double typical_floor_share = 0.01;

struct matched_set_quality {
    // The cohort's typical nearest-neighbour distance: the median, over the
    // cases and the controls, of the distance to the nearest individual of
    // the other status (finite distances only; NaN when there is none), but
    // at least typical_floor_share x the median case-control distance.
    double median_nearest = 0.0;
    // The largest case-control distance within a set, per set (set numbers
    // of the result), and the largest of all.
    std::vector<double> largest_in_set;
    double largest = 0.0;
    std::int64_t largest_set = -1;
    // Sets whose largest distance exceeds far_set_factor x median_nearest,
    // farthest first (none when the typical distance is 0).
    std::vector<std::int64_t> far_sets;
    // The caliper that would forbid the far sets' pairs: far_set_factor x
    // median_nearest.
    double caliper_hint = 0.0;
};

matched_set_quality assess_matched_sets(const full_matching_problem &problem, const full_matching_result &result);

}  // namespace vdx::cli
