// The largest of the minimum distances of one status, for the log.
#include "matching/matching_text.h"

#include <cmath>
#include <limits>

namespace vdx::matching {

// Makes one pass in table order: 0.3, NaN and 0.7 for the wanted status give 0.7. A 99999.0 left
// by closest_partners counts like any other value, so one individual without a partner sets the
// result.
double largest_minimum(const individual *ind, std::int32_t n_ind, const double *column, std::int32_t dx) {
    bool qualifies = false;
    bool has_number = false;
    double largest = -std::numeric_limits<double>::max();
    for (std::int32_t i = 0; i < n_ind; ++i) {
        if (ind[i].in_subset != 1 || ind[i].dx != dx) continue;
        qualifies = true;
        const double v = column[i];
        if (std::isnan(v)) continue;
        has_number = true;
        if (v > largest) largest = v;
    }
    if (qualifies && !has_number) return std::numeric_limits<double>::quiet_NaN();
    return largest;
}

}  // namespace vdx::matching
