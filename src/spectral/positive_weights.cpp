/*
 * Ends the run if a selected individual's weights, summed over the selection, are not positive and
 * finite, since the degree factors divide by that sum and take its root. The sums are made in
 * parallel, but the failures are gathered serially, so one message names them all in table order.
 */
#include "spectral/positive_weights.h"

#include "run/analysis_state.h"
#include "run/failure.h"
#include "run/worker_threads.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vdx::spectral {

void require_positive_degrees(std::string_view routine) {
    const std::span<const individual> ind = table();
    const std::size_t n = ind.size();
    const double *w = mmp_data();
    std::vector<std::size_t> members;
    for (std::size_t i = 0; i < n; ++i) {
        if (ind[i].in_subset == 1) members.push_back(i);
    }
    // Each member's degree by the worker threads, summed in member order
    // whichever thread sums it; the names in member order.
    std::vector<char> has_degree(members.size(), 0);
    const auto count = static_cast<std::int64_t>(members.size());
    // Each k writes its own char, so the threads need no lock; the packed bits of a vector<bool>
    // would share bytes between them.
    parallel_for(count, grain_for(count), [&](std::int64_t begin, std::int64_t end) {
        for (std::int64_t k = begin; k < end; ++k) {
            // Column i: the weights are symmetric and a column is contiguous.
            const double *column = w + members[static_cast<std::size_t>(k)] * n;
            double degree = 0.0;
            for (const std::size_t j : members) degree += column[j];
            // A NaN sum fails the first comparison, and positive infinity is caught by the second
            // test.
            has_degree[static_cast<std::size_t>(k)] = degree > 0.0 && std::isfinite(degree);
        }
    });
    std::vector<std::size_t> without;
    for (std::size_t k = 0; k < members.size(); ++k) {
        if (!has_degree[k]) without.push_back(members[k]);
    }
    fail_without_positive_degrees(routine, without);
}

// Takes positions in the table counted from 0. An empty list returns normally; otherwise fail ends
// the run, so callers continue only when every degree passed.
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
