// The arrays hc_ works in, and random valid merge histories, for the tests
// and benchmarks of the hierarchical clustering.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace vdx::test {

// hc_'s arguments for n objects of m variables, owned together.
struct hc_workspace {
    std::int32_t n = 0, m = 0, len = 0;
    std::vector<std::int32_t> ia, ib, nn, flag;
    std::vector<double> crit, membr, disnn, diss;

    hc_workspace(std::int32_t n_objects, std::int32_t variables);
    // hc_ on data (n x m, column-major) by method iopt; the history is in
    // ia, ib and crit, steps 1..n-1.
    void run(const double *data, std::int32_t iopt);
};

// The merges of a history, steps 1..n-1.
struct plain_history {
    std::vector<std::int32_t> ia, ib;
    std::vector<double> crit;
};

// A plain agglomeration of n objects (data n x m, column-major) that searches
// the whole triangle at every step for the first smallest current
// dissimilarity (ties to the lowest pair), with hc_'s update formulas for
// methods 1-5: for these reducible methods hc_'s neighbour list must reach
// the same history.
plain_history full_search_history(const std::vector<double> &data, std::int32_t n, std::int32_t m,
                                  std::int32_t iopt);

// A random valid merge history of n objects: at every step two live
// clusters, named by their lowest object, merge and the higher name dies.
// ia and ib get n - 1 steps and a trailing 0, the shape hc_ leaves them in.
template <class Gen>
void random_merge_history(Gen &gen, std::int32_t n, std::vector<std::int32_t> &ia, std::vector<std::int32_t> &ib) {
    std::vector<std::int32_t> live(static_cast<std::size_t>(n));
    for (std::int32_t i = 0; i < n; ++i) live[static_cast<std::size_t>(i)] = i + 1;
    ia.clear();
    ib.clear();
    while (live.size() > 1) {
        std::uniform_int_distribution<std::size_t> pick(0, live.size() - 1);
        const std::size_t a = pick(gen);
        std::size_t b = pick(gen);
        while (b == a) b = pick(gen);
        ia.push_back(std::min(live[a], live[b]));
        ib.push_back(std::max(live[a], live[b]));
        live.erase(live.begin() + static_cast<std::ptrdiff_t>(live[a] > live[b] ? a : b));
    }
    ia.push_back(0);
    ib.push_back(0);
}

}  // namespace vdx::test
