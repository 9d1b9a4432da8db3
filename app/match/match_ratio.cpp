// Matching ratios and the limits a full matching is given.
#include "match/full_matching.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <utility>

namespace vdx::cli {

// The ratio as controls per case, so that limits of different kinds can be compared as plain
// numbers: a count of 3 gives 3 or 1/3 by its kind. The unbounded kind leaves the switch and
// becomes infinity.
double match_ratio::value() const {
    switch (k) {
        case kind::zero: return 0.0;
        case kind::controls_per_case: return static_cast<double>(count);
        case kind::cases_per_control: return 1.0 / static_cast<double>(count);
        case kind::unbounded: break;
    }
    return std::numeric_limits<double>::infinity();
}

std::string match_ratio::text() const {
    switch (k) {
        case kind::zero: return "0";
        case kind::controls_per_case: return std::to_string(count);
        case kind::cases_per_control: return "1/" + std::to_string(count);
        case kind::unbounded: break;
    }
    return "inf";
}

// Reads "inf", a plain number or a quotient, and moves a ratio that is not a whole count in the
// direction asked for. Rounded up, 2.5 becomes 3 and 0.4 becomes 1/2; otherwise they become 2 and
// 1/3. Text that is no number, a negative value or a count past the limit gives nullopt.
std::optional<match_ratio> parse_match_ratio(const std::string &text, bool rounded_up) {
    if (text == "inf" || text == "Inf" || text == "infinity") return match_ratio{match_ratio::kind::unbounded, 0};
    double v = 0.0;
    try {
        std::size_t used = 0;
        const auto slash = text.find('/');
        if (slash != std::string::npos) {
            const double num = std::stod(text.substr(0, slash), &used);
            // std::stod stops quietly at the first character it cannot use, so the count of
            // characters read must reach the slash, or "1x/3" would pass as 1/3.
            if (used != slash) return std::nullopt;
            const std::string den_text = text.substr(slash + 1);
            const double den = std::stod(den_text, &used);
            if (used != den_text.size() || !(den > 0.0)) return std::nullopt;
            v = num / den;
        } else {
            v = std::stod(text, &used);
            if (used != text.size()) return std::nullopt;
        }
    } catch (const std::exception &) {
        // std::stod throws both for text without a number and for a value outside the range of
        // double.
        return std::nullopt;
    }
    // A quotient such as "inf/inf" is NaN and is refused here, before any comparison or rounding
    // relies on it.
    if (!(v >= 0.0) || std::isnan(v)) return std::nullopt;
    if (std::isinf(v)) return match_ratio{match_ratio::kind::unbounded, 0};
    if (v == 0.0) return match_ratio{match_ratio::kind::zero, 0};
    // Counts past the limit are refused before they are turned into whole
    // numbers: the flow's capacities and supplies are products of them.
    constexpr double most = static_cast<double>(match_ratio::largest_count);
    if (v > most) return std::nullopt;
    // Only rounding up is refused for a tiny ratio, since no allowed count of cases per control
    // would be low enough to keep it. Rounding down can still fall to zero.
    if (rounded_up && 1.0 / v > most + 1.0) return std::nullopt;
    // A tolerance so that "0.333333" and "1/3" name the same ratio.
    constexpr double slack = 1e-6;
    if (v >= 1.0 - slack) {
        const double k = rounded_up ? std::ceil(v - slack) : std::floor(v + slack);
        return match_ratio{match_ratio::kind::controls_per_case, static_cast<std::int64_t>(std::max(1.0, k))};
    }
    const double inv = 1.0 / v;  // above 1: cases per control
    // Rounding the ratio up rounds the number of cases per control down.
    const double k = rounded_up ? std::floor(inv + slack * inv) : std::ceil(inv - slack * inv);
    if (!rounded_up && k > 1e9) return match_ratio{match_ratio::kind::zero, 0};
    const auto whole = static_cast<std::int64_t>(std::clamp(k, 1.0, most));
    // One case per control is stored as one control per case, so a parsed cases_per_control ratio
    // is below 1. The omit fraction test in refused_options depends on that kind.
    if (whole == 1) return match_ratio{match_ratio::kind::controls_per_case, 1};
    return match_ratio{match_ratio::kind::cases_per_control, whole};
}

// Gives the first reason to refuse the options, or an empty string. Counts are tested before
// value() is called, because value() divides by the count of a cases_per_control ratio.
std::string refused_options(const full_matching_options &o) {
    for (const auto &[ratio, name] : {std::pair{&o.min_controls, "--min-controls"}, {&o.max_controls, "--max-controls"}})
        if ((ratio->k == match_ratio::kind::controls_per_case || ratio->k == match_ratio::kind::cases_per_control) &&
            (ratio->count < 1 || ratio->count > match_ratio::largest_count))
            return std::string(name) + " counts 1 to " + std::to_string(match_ratio::largest_count) + ", not " +
                   std::to_string(ratio->count);
    if (o.max_controls.k == match_ratio::kind::zero) return "--max-controls must be above 0";
    if (o.min_controls.value() > o.max_controls.value())
        return "--min-controls " + o.min_controls.text() + " is above --max-controls " + o.max_controls.text();
    // Written as a negated range so that NaN, which fails both comparisons, is refused too.
    if (!(o.omit_fraction >= 0.0 && o.omit_fraction < 1.0)) return "--omit-fraction must be at least 0 and below 1";
    if (o.omit_fraction > 0.0 && o.max_controls.k == match_ratio::kind::cases_per_control)
        return "--omit-fraction cannot be combined with --max-controls below 1: controls are then the single member "
               "of every set, and leaving some out is not a flow problem";
    // Infinity is accepted and leaves every finite distance within the caliper.
    if (std::isnan(o.caliper) || o.caliper < 0) return "--caliper is a distance of 0 or more";
    return {};
}

}  // namespace vdx::cli
