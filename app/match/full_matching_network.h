// The flow network of a full matching and its solver: the problem in
// centre/partner terms, the candidate pairs and their pricing.
#pragma once

#include "match/full_matching.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <utility>
#include <vector>

namespace vdx::cli::full_matching_detail {

// The largest distance becomes at most 2^30 cost units, fewer for very
// large networks: a potential is a sum of at most one arc cost per node, and
// with M = (nodes) x (largest cost) every potential must stay within 2^62.
inline double largest_cost_of(std::int64_t nodes) {
    const double n = static_cast<double>(nodes + 1);
    return std::min(1073741824.0, std::exp2(std::floor(std::log2(std::exp2(61.0) / (2.0 * n * n)))));
}
// Nearest partners per matrix row and column in the first network; further
// pairs found violating per row and round.
constexpr std::int64_t first_candidates = 8;
constexpr std::int64_t added_per_row = 8;

// The distances are held as floats: the caliper is compared rounded the same
// way, so that a pair written at exactly the caliper stays eligible.
inline double stored_caliper(double caliper) { return static_cast<double>(static_cast<float>(caliper)); }

// The problem in centre/partner terms.
struct flow_problem {
    const full_matching_problem *p = nullptr;
    bool centres_are_cases = true;
    std::int64_t n_centres = 0, n_partners = 0;
    std::int64_t most = 0;           // H: partners per centre
    std::int64_t least = 1;          // L
    std::int64_t most_centres = 1;   // J: centres per partner
    std::int64_t partners_omittable = 0;
    double caliper = 0.0;
    double scale = 1.0;  // cost units per distance
    std::int64_t largest = 0;  // cost units of the largest distance, at most

    // The matrix is stored row by row; a row is a centre or a partner.
    bool rows_are_centres() const { return p->cases_are_rows == centres_are_cases; }
    std::int64_t n_rows() const { return rows_are_centres() ? n_centres : n_partners; }
    std::int64_t n_cols() const { return rows_are_centres() ? n_partners : n_centres; }
    const float *row(std::int64_t r) const { return p->distance.data() + static_cast<std::size_t>(r * n_cols()); }
    std::int32_t row_group(std::int64_t r) const {
        const auto &g = p->cases_are_rows ? p->case_group : p->control_group;
        return g.empty() ? 0 : g[static_cast<std::size_t>(r)];
    }
    std::int32_t col_group(std::int64_t c) const {
        const auto &g = p->cases_are_rows ? p->control_group : p->case_group;
        return g.empty() ? 0 : g[static_cast<std::size_t>(c)];
    }
    bool grouped() const { return !p->case_group.empty(); }
    bool eligible(double d, std::int64_t r, std::int64_t c) const {
        return std::isfinite(d) && d <= caliper && (!grouped() || row_group(r) == col_group(c));
    }
    // (centre, partner) of a matrix cell.
    std::pair<std::int64_t, std::int64_t> pair_of(std::int64_t r, std::int64_t c) const {
        return rows_are_centres() ? std::pair{r, c} : std::pair{c, r};
    }
    std::int64_t cost(double d) const { return std::llround(d * scale); }
};

// A bounded list of the k cells with the least key, kept as a max-heap.
struct least_k {
    std::vector<std::pair<double, std::int64_t>> heap;
    void offer(std::size_t k, double key, std::int64_t what) {
        if (heap.size() < k) {
            heap.emplace_back(key, what);
            std::push_heap(heap.begin(), heap.end());
        } else if (key < heap.front().first) {
            std::pop_heap(heap.begin(), heap.end());
            heap.back() = {key, what};
            std::push_heap(heap.begin(), heap.end());
        }
    }
};

struct pair_key {
    std::int64_t centre, partner;
    bool operator<(const pair_key &o) const { return centre != o.centre ? centre < o.centre : partner < o.partner; }
    bool operator==(const pair_key &o) const { return centre == o.centre && partner == o.partner; }
};

struct network_solution {
    std::vector<pair_key> pairs;               // the pairs with flow
    std::vector<std::int64_t> centre_pi, partner_pi;
    std::vector<std::int64_t> artificial_flow;  // per centre
    std::int64_t partners_short = 0;           // matched partners the centres could not provide
};

network_solution solve_network(const flow_problem &f, const std::vector<pair_key> &candidates);

// The first candidates: for every row and every column of the matrix its
// nearest eligible cells. Also counts the eligible cells of each row and
// column and the largest eligible distance.
struct first_scan {
    std::vector<pair_key> candidates;
    std::vector<std::int64_t> row_eligible, col_eligible;
    std::int64_t eligible = 0;
    double largest = 0.0;
};

first_scan scan_matrix(const flow_problem &f, bool all_pairs);

// Eligible pairs not in the network whose reduced cost under the solution's
// potentials is negative: the most negative few of each matrix row. The
// network simplex prices arc uv as cost + pi(u) - pi(v).
std::vector<pair_key> price(const flow_problem &f, const network_solution &s,
                            const std::vector<pair_key> &in_network);

}  // namespace vdx::cli::full_matching_detail
