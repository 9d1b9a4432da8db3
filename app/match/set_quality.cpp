/*
 * Judges how far apart the members of matched sets are, against the distances typical of the whole
 * matrix. One pass over the matrix finds the nearest partner of each individual and samples pairs,
 * and the medians of the two give the typical distance. The largest distance between a case and a
 * control is then found for each set. Sets whose largest distance exceeds a multiple of the
 * typical one are listed as far, the worst first, and that multiple is also given as a caliper
 * hint.
 */
#include "match/set_quality.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace vdx::cli {

// Set numbers are used as indices after a test for negative ones only, so they must be below
// n_sets, as check_full_matching requires.
matched_set_quality assess_matched_sets(const full_matching_problem &p, const full_matching_result &r) {
    matched_set_quality q;
    // Reorders the vector it is given. For an even count the lower middle value is the largest of
    // those before mid: 4, 1, 3, 2 has 3 at mid and 2 below it, giving 2.5.
    const auto median = [](std::vector<double> &v) {
        if (v.empty()) return std::numeric_limits<double>::quiet_NaN();
        const std::size_t mid = v.size() / 2;
        std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid), v.end());
        double m = v[mid];
        if (v.size() % 2 == 0) m = 0.5 * (m + *std::max_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(mid)));
        return m;
    };
    // The nearest partner of each case and of each control, and every
    // finite pair for the floor.
    std::vector<double> nearest_control(static_cast<std::size_t>(p.n_cases), std::numeric_limits<double>::infinity());
    std::vector<double> nearest_case(static_cast<std::size_t>(p.n_controls), std::numeric_limits<double>::infinity());
    // The floor's median comes from at most about a million pairs taken
    // evenly: a matrix of a hundred million pairs needs no copy of itself.
    constexpr std::int64_t sampled = 1 << 20;
    const std::int64_t all = p.n_cases * p.n_controls;
    // A matrix of 20000 by 5000 has 100 million pairs, and divided by 1048576 that gives a stride
    // of 95. Small matrices get a stride of 1 and use every finite pair.
    const std::int64_t stride = std::max<std::int64_t>(1, all / sampled);
    std::vector<double> pairs;
    pairs.reserve(static_cast<std::size_t>(std::min(all, sampled + 1)));
    for (std::int64_t i = 0; i < p.n_cases; ++i) {
        for (std::int64_t j = 0; j < p.n_controls; ++j) {
            const double d = p.at(i, j);
            if (!std::isfinite(d)) continue;
            if ((i * p.n_controls + j) % stride == 0) pairs.push_back(d);
            nearest_control[static_cast<std::size_t>(i)] = std::min(nearest_control[static_cast<std::size_t>(i)], d);
            nearest_case[static_cast<std::size_t>(j)] = std::min(nearest_case[static_cast<std::size_t>(j)], d);
        }
    }
    std::vector<double> nearest;
    // An individual with no finite distance still holds infinity and is left out, so it cannot
    // pull the median up.
    for (const double d : nearest_control)
        if (std::isfinite(d)) nearest.push_back(d);
    for (const double d : nearest_case)
        if (std::isfinite(d)) nearest.push_back(d);
    q.median_nearest = median(nearest);
    // The order of the arguments matters. The sample may hold no finite pair although a nearest
    // distance exists, and its median is then NaN; std::max returns its first argument in that
    // case, which keeps the nearest median.
    if (std::isfinite(q.median_nearest)) q.median_nearest = std::max(q.median_nearest, typical_floor_share * median(pairs));

    std::vector<std::vector<std::int64_t>> controls_of(static_cast<std::size_t>(r.n_sets));
    for (std::int64_t j = 0; j < p.n_controls; ++j) {
        const std::int64_t s = r.control_set[static_cast<std::size_t>(j)];
        if (s >= 0) controls_of[static_cast<std::size_t>(s)].push_back(j);
    }
    q.largest_in_set.assign(static_cast<std::size_t>(r.n_sets), 0.0);
    for (std::int64_t i = 0; i < p.n_cases; ++i) {
        const std::int64_t s = r.case_set[static_cast<std::size_t>(i)];
        if (s < 0) continue;
        double &largest = q.largest_in_set[static_cast<std::size_t>(s)];
        // A set with several cases comes up once for each of them, and the maximum carries on from
        // the earlier ones.
        for (const std::int64_t j : controls_of[static_cast<std::size_t>(s)]) largest = std::max(largest, p.at(i, j));
    }
    for (std::int64_t s = 0; s < r.n_sets; ++s) {
        // The first set is taken even if its largest distance is 0, so largest_set names a set
        // whenever there is one. On a tie the lower number stays.
        if (q.largest_set < 0 || q.largest_in_set[static_cast<std::size_t>(s)] > q.largest) {
            q.largest = q.largest_in_set[static_cast<std::size_t>(s)];
            q.largest_set = s;
        }
    }
    // With no typical distance, or a typical distance of 0 (identical
    // individuals), no set is called far.
    if (std::isfinite(q.median_nearest) && q.median_nearest > 0.0) {
        q.caliper_hint = far_set_factor * q.median_nearest;
        for (std::int64_t s = 0; s < r.n_sets; ++s)
            if (q.largest_in_set[static_cast<std::size_t>(s)] > q.caliper_hint) q.far_sets.push_back(s);
        // Far sets were added in ascending number, and the stable sort keeps that order among
        // equal distances.
        std::stable_sort(q.far_sets.begin(), q.far_sets.end(), [&](std::int64_t a, std::int64_t b) {
            return q.largest_in_set[static_cast<std::size_t>(a)] > q.largest_in_set[static_cast<std::size_t>(b)];
        });
    }
    return q;
}

}  // namespace vdx::cli
