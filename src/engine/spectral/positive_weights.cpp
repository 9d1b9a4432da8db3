#include "engine/spectral/positive_weights.h"

#include "base/analysis_state.h"
#include "base/failure.h"
#include "engine/spectral/kept_decompositions.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace vdx::spectral {

subset_columns require_positive_degrees(std::string_view routine) {
    const std::span<const individual> ind = table();
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < ind.size(); ++i) {
        if (ind[i].in_subset == 1) members.push_back(i);
    }
    // Each member's degree, summed in member order whichever thread sums
    // it (column i: the weights are symmetric and a column is contiguous),
    // in the pass that digests the columns for the solver request that
    // follows (or taken again with them, when the same members were checked
    // since the weights last changed); the names in member order.
    subset_columns columns = columns_of_subset(std::move(members));
    std::vector<std::size_t> without;
    for (std::size_t k = 0; k < columns.members.size(); ++k) {
        const double degree = columns.sums[k];
        if (!(degree > 0.0 && std::isfinite(degree))) without.push_back(columns.members[k]);
    }
    fail_without_positive_degrees(routine, without);
    return columns;
}

void fail_without_positive_degrees(std::string_view routine, const std::vector<std::size_t> &without) {
    if (without.empty()) return;
    const std::span<const individual> ind = table();
    std::string names;
    for (const std::size_t i : without) {
        if (!names.empty()) names += ", ";
        names.append(trim_trailing_blanks(view(ind[i].id, id_length)));
    }
    fail(routine, std::to_string(without.size()) +
                      (without.size() == 1 ? " individual has" : " individuals have") +
                      " no positive finite weight in the analysis (an MMp row at or below 1e-16, as for a "
                      "sample without an observed genotype, or a value that is not finite): " +
                      names + "; list them in the exclusion file and run again");
}

}  // namespace vdx::spectral
