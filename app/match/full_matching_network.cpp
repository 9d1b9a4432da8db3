#include "match/full_matching_network.h"

#include <lemon/network_simplex.h>
#include <lemon/smart_graph.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <utility>

namespace vdx::cli::full_matching_detail {
namespace {

using digraph = lemon::SmartDigraph;
using simplex = lemon::NetworkSimplex<digraph, std::int64_t, std::int64_t>;

}  // namespace

network_solution solve_network(const flow_problem &f, const std::vector<pair_key> &candidates) {
    digraph g;
    const std::int64_t nodes = f.n_centres + f.n_partners + 3;
    g.reserveNode(static_cast<int>(nodes));
    g.reserveArc(static_cast<int>(candidates.size() + 3 * static_cast<std::size_t>(nodes)));
    std::vector<digraph::Node> node(static_cast<std::size_t>(nodes));
    for (auto &n : node) n = g.addNode();
    const auto centre = [&](std::int64_t a) { return node[static_cast<std::size_t>(a)]; };
    const auto partner = [&](std::int64_t b) { return node[static_cast<std::size_t>(f.n_centres + b)]; };
    const digraph::Node end = node[static_cast<std::size_t>(nodes - 3)];
    const digraph::Node sink = node[static_cast<std::size_t>(nodes - 2)];
    const digraph::Node artificial = node[static_cast<std::size_t>(nodes - 1)];

    digraph::ArcMap<std::int64_t> lower(g, 0), upper(g, 0), cost(g, 0);
    digraph::NodeMap<std::int64_t> supply(g, 0);
    const auto arc = [&](digraph::Node u, digraph::Node v, std::int64_t lo, std::int64_t up, std::int64_t c) {
        const digraph::Arc e = g.addArc(u, v);
        lower[e] = lo;
        upper[e] = up;
        cost[e] = c;
        return e;
    };
    std::vector<digraph::Arc> pair_arc;
    pair_arc.reserve(candidates.size());
    for (const pair_key &k : candidates) {
        const auto [r, c] = f.rows_are_centres() ? std::pair{k.centre, k.partner} : std::pair{k.partner, k.centre};
        pair_arc.push_back(arc(centre(k.centre), partner(k.partner), 0, 1, f.cost(f.row(r)[c])));
    }
    const std::int64_t big_m = (f.n_centres + f.n_partners + 1) * f.largest + 1;
    std::vector<digraph::Arc> artificial_arc;
    artificial_arc.reserve(static_cast<std::size_t>(f.n_centres));
    for (std::int64_t a = 0; a < f.n_centres; ++a) {
        supply[centre(a)] = f.most;
        if (f.most > f.least) arc(centre(a), sink, 0, f.most - f.least, 0);
        artificial_arc.push_back(arc(centre(a), artificial, 0, f.most, big_m));
    }
    for (std::int64_t b = 0; b < f.n_partners; ++b) {
        arc(partner(b), end, 0, 1, 0);
        if (f.most_centres > 1) arc(partner(b), sink, 0, f.most_centres - 1, 0);
    }
    arc(end, sink, f.n_partners - f.partners_omittable, f.n_partners, 0);
    // The artificial node also supplies the partners that must be matched,
    // at cost M each, for when the centres cannot reach them.
    const digraph::Arc artificial_end = arc(artificial, end, 0, f.n_partners, big_m);
    arc(artificial, sink, 0, f.n_centres * f.most + f.n_partners, 0);
    supply[artificial] = f.n_partners;
    supply[sink] = -f.n_centres * f.most - f.n_partners;

    simplex ns(g);
    ns.lowerMap(lower).upperMap(upper).costMap(cost).supplyMap(supply);
    const simplex::ProblemType status = ns.run();
    // The artificial routes make every network feasible and no arc has an
    // unbounded negative cycle: anything else is a fault of the construction.
    if (status != simplex::OPTIMAL) {
        std::fprintf(stderr, "vardelmotrix match: internal error: the flow network was not solved (%d)\n",
                     static_cast<int>(status));
        std::exit(2);
    }
    network_solution s;
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (ns.flow(pair_arc[i]) > 0) s.pairs.push_back(candidates[i]);
    s.centre_pi.resize(static_cast<std::size_t>(f.n_centres));
    s.partner_pi.resize(static_cast<std::size_t>(f.n_partners));
    s.artificial_flow.resize(static_cast<std::size_t>(f.n_centres));
    for (std::int64_t a = 0; a < f.n_centres; ++a) {
        s.centre_pi[static_cast<std::size_t>(a)] = ns.potential(centre(a));
        s.artificial_flow[static_cast<std::size_t>(a)] = ns.flow(artificial_arc[static_cast<std::size_t>(a)]);
    }
    for (std::int64_t b = 0; b < f.n_partners; ++b) s.partner_pi[static_cast<std::size_t>(b)] = ns.potential(partner(b));
    s.partners_short = ns.flow(artificial_end);
    return s;
}

namespace {

// Visits every eligible cell of the matrix in storage order: cell(r, c, d)
// for each, then row_done(r) at the end of each row.
template <class Cell, class RowDone>
void for_each_eligible(const flow_problem &f, Cell &&cell, RowDone &&row_done) {
    const std::int64_t rows = f.n_rows(), cols = f.n_cols();
    for (std::int64_t r = 0; r < rows; ++r) {
        const float *d = f.row(r);
        for (std::int64_t c = 0; c < cols; ++c) {
            const double v = d[c];
            if (f.eligible(v, r, c)) cell(r, c, v);
        }
        row_done(r);
    }
}

// The pairs of the cells a bounded list kept along row r (or, with
// `column`, down column r), appended to `out`; the list is emptied.
void take_pairs(const flow_problem &f, std::int64_t r, bool column, least_k &kept, std::vector<pair_key> &out) {
    for (const auto &[key, other] : kept.heap) {
        const auto [a, b] = column ? f.pair_of(other, r) : f.pair_of(r, other);
        out.push_back({a, b});
    }
    kept.heap.clear();
}

}  // namespace

first_scan scan_matrix(const flow_problem &f, bool all_pairs) {
    first_scan s;
    s.row_eligible.assign(static_cast<std::size_t>(f.n_rows()), 0);
    s.col_eligible.assign(static_cast<std::size_t>(f.n_cols()), 0);
    std::vector<least_k> col_best(static_cast<std::size_t>(f.n_cols()));
    least_k best;
    const auto k = static_cast<std::size_t>(first_candidates);
    for_each_eligible(
        f,
        [&](std::int64_t r, std::int64_t c, double v) {
            ++s.row_eligible[static_cast<std::size_t>(r)];
            ++s.col_eligible[static_cast<std::size_t>(c)];
            s.largest = std::max(s.largest, v);
            if (all_pairs) {
                const auto [a, b] = f.pair_of(r, c);
                s.candidates.push_back({a, b});
                return;
            }
            best.offer(k, v, c);
            col_best[static_cast<std::size_t>(c)].offer(k, v, r);
        },
        [&](std::int64_t r) { take_pairs(f, r, false, best, s.candidates); });
    for (std::int64_t c = 0; c < f.n_cols(); ++c)
        take_pairs(f, c, true, col_best[static_cast<std::size_t>(c)], s.candidates);
    for (const std::int64_t n : s.row_eligible) s.eligible += n;
    std::sort(s.candidates.begin(), s.candidates.end());
    s.candidates.erase(std::unique(s.candidates.begin(), s.candidates.end()), s.candidates.end());
    return s;
}

// Eligible pairs not in the network whose reduced cost under the solution's
// potentials is negative: the most negative few of each matrix row. The
// network simplex prices arc uv as cost + pi(u) - pi(v).
std::vector<pair_key> price(const flow_problem &f, const network_solution &s,
                            const std::vector<pair_key> &in_network) {
    std::vector<pair_key> found;
    const auto k = static_cast<std::size_t>(added_per_row);
    least_k worst;
    for_each_eligible(
        f,
        [&](std::int64_t r, std::int64_t c, double v) {
            const auto [a, b] = f.pair_of(r, c);
            const std::int64_t pi = s.centre_pi[static_cast<std::size_t>(a)] - s.partner_pi[static_cast<std::size_t>(b)];
            // Most pairs are far from pricing negative: a double estimate,
            // off by less than 2^10 units for potentials below 2^62, settles
            // them without rounding the cost.
            if (v * f.scale + static_cast<double>(pi) > 4096.0) return;
            const std::int64_t reduced = f.cost(v) + pi;
            if (reduced >= 0) return;
            if (std::binary_search(in_network.begin(), in_network.end(), pair_key{a, b})) return;
            worst.offer(k, static_cast<double>(reduced), c);
        },
        [&](std::int64_t r) { take_pairs(f, r, false, worst, found); });
    return found;
}

}  // namespace vdx::cli::full_matching_detail
