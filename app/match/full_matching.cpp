// Optimal full matching as a minimum-cost flow, solved by LEMON's network
// simplex on a growing set of candidate pairs.
//
// The network. One side of the matching, "centres" (the cases, unless the
// ratios only allow sets of one control with several cases, when the roles
// swap), may take several partners; the other side, "partners", may also be
// the single member of a set of several centres. With at most H partners per
// centre, at least L, and at most J centres per partner:
//   centre a: supply H; arc a -> partner b, capacity 1, cost d(a, b), for
//             each eligible pair; arc a -> sink, capacity H - L (the partner
//             slots a leaves empty);
//   partner b: arc b -> end, capacity 1 (b is matched); arc b -> sink,
//             capacity J - 1 (the further centres b takes);
//   end -> sink: lower bound (partners that must be matched), capacity
//             (partners);
//   sink: demand (centres x H).
// An integral flow is a set of pairs in which every centre has between L
// and H partners and every partner at most J centres, and every full
// matching within the limits is such a flow of the same cost. A flow may
// hold a pair whose two ends both have further pairs; with L >= 2 partners
// have one pair only, and otherwise dropping such a pair keeps every limit
// and does not raise the cost, so the pairs of an optimal flow, pruned so,
// form an optimal full matching: stars, each one set.
//
// Candidate pairs. A dense problem has centres x partners arcs, most of which
// an optimal matching never uses. The network starts with each individual's
// nearest eligible partners and grows by pricing: after each solve, every
// eligible pair left out of the network is priced with the solver's node
// potentials, and those of negative reduced cost join (the most negative
// few per matrix row). When none is left, the potentials prove the flow
// optimal over all eligible pairs (complementary slackness).
//
// Feasibility. Each centre also has an arc of cost M to an artificial node,
// which has a supply of its own (partners) and arcs to the end node (cost M)
// and to the sink, so every restricted network has a flow. M exceeds the
// cost of any full matching; when the final flow still uses an arc of cost
// M, no full matching within the limits exists.
#include "match/full_matching.h"

#include <lemon/network_simplex.h>
#include <lemon/smart_graph.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <utility>

namespace vdx::cli {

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

std::optional<match_ratio> parse_match_ratio(const std::string &text, bool rounded_up) {
    if (text == "inf" || text == "Inf" || text == "infinity") return match_ratio{match_ratio::kind::unbounded, 0};
    double v = 0.0;
    try {
        std::size_t used = 0;
        const auto slash = text.find('/');
        if (slash != std::string::npos) {
            const double num = std::stod(text.substr(0, slash), &used);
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
        return std::nullopt;
    }
    if (!(v >= 0.0) || std::isnan(v)) return std::nullopt;
    if (std::isinf(v)) return match_ratio{match_ratio::kind::unbounded, 0};
    if (v == 0.0) return match_ratio{match_ratio::kind::zero, 0};
    // Counts past the limit are refused before they are turned into whole
    // numbers: the flow's capacities and supplies are products of them.
    constexpr double most = static_cast<double>(match_ratio::largest_count);
    if (v > most) return std::nullopt;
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
    if (whole == 1) return match_ratio{match_ratio::kind::controls_per_case, 1};
    return match_ratio{match_ratio::kind::cases_per_control, whole};
}

namespace {

using digraph = lemon::SmartDigraph;
using simplex = lemon::NetworkSimplex<digraph, std::int64_t, std::int64_t>;

// The largest distance becomes at most 2^30 cost units, fewer for very
// large networks: a potential is a sum of at most one arc cost per node, and
// with M = (nodes) x (largest cost) every potential must stay within 2^62.
double largest_cost_of(std::int64_t nodes) {
    const double n = static_cast<double>(nodes + 1);
    return std::min(1073741824.0, std::exp2(std::floor(std::log2(std::exp2(61.0) / (2.0 * n * n)))));
}
// Nearest partners per matrix row and column in the first network; further
// pairs found violating per row and round.
constexpr std::int64_t first_candidates = 8;
constexpr std::int64_t added_per_row = 8;

// The distances are held as floats: the caliper is compared rounded the same
// way, so that a pair written at exactly the caliper stays eligible.
double stored_caliper(double caliper) { return static_cast<double>(static_cast<float>(caliper)); }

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

// The first candidates: for every row and every column of the matrix its
// nearest eligible cells. Also counts the eligible cells of each row and
// column and the largest eligible distance.
struct first_scan {
    std::vector<pair_key> candidates;
    std::vector<std::int64_t> row_eligible, col_eligible;
    std::int64_t eligible = 0;
    double largest = 0.0;
};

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

std::string list_names(const std::vector<std::int64_t> &who, const std::vector<std::string> &names,
                       const char *kind) {
    std::ostringstream s;
    const std::size_t shown = std::min<std::size_t>(who.size(), 10);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) s << ", ";
        const auto w = static_cast<std::size_t>(who[i]);
        if (w < names.size()) s << names[w];
        else s << kind << " " << who[i] + 1;
    }
    if (who.size() > shown) s << " and " << who.size() - shown << " more";
    return s.str();
}

std::string restriction_text(const full_matching_options &o, bool grouped) {
    std::string t;
    if (std::isfinite(o.caliper)) {
        char b[64];
        std::snprintf(b, sizeof b, "within the caliper %g", o.caliper);
        t = b;
    }
    if (grouped) t += std::string(t.empty() ? "" : " and ") + "in the same group";
    return t.empty() ? "at a finite distance" : t;
}

// Why no matching exists, found by counting: partners that nobody can take,
// then the ratio limits overall and per group; otherwise the limits
// together. `stuck` are centres the final flow could not place.
std::string explain_infeasible(const flow_problem &f, const full_matching_options &o, const first_scan &scan,
                               const std::vector<std::int64_t> &stuck, const std::vector<std::string> &centre_names,
                               const std::vector<std::string> &partner_names) {
    const char *centre_kind = f.centres_are_cases ? "case" : "control";
    const char *partner_kind = f.centres_are_cases ? "control" : "case";
    const std::string where = restriction_text(o, f.grouped());
    const auto &centre_eligible = f.rows_are_centres() ? scan.row_eligible : scan.col_eligible;
    const auto &partner_eligible = f.rows_are_centres() ? scan.col_eligible : scan.row_eligible;
    std::ostringstream s;

    std::vector<std::int64_t> lonely_centres, lonely_partners;
    for (std::int64_t a = 0; a < f.n_centres; ++a)
        if (centre_eligible[static_cast<std::size_t>(a)] == 0) lonely_centres.push_back(a);
    for (std::int64_t b = 0; b < f.n_partners; ++b)
        if (partner_eligible[static_cast<std::size_t>(b)] == 0) lonely_partners.push_back(b);
    if (!lonely_centres.empty()) {
        s << lonely_centres.size() << " " << centre_kind << (lonely_centres.size() == 1 ? " has" : "s have") << " no "
          << partner_kind << " " << where << ", and every " << centre_kind
          << " must be matched: " << list_names(lonely_centres, centre_names, centre_kind);
        return s.str();
    }
    if (static_cast<std::int64_t>(lonely_partners.size()) > f.partners_omittable) {
        s << lonely_partners.size() << " " << partner_kind << (lonely_partners.size() == 1 ? " has" : "s have")
          << " no " << centre_kind << " " << where << ", but at most " << f.partners_omittable
          << " may stay unmatched (--omit-fraction " << o.omit_fraction
          << "): " << list_names(lonely_partners, partner_names, partner_kind);
        return s.str();
    }
    const std::string ratios =
        "--min-controls " + o.min_controls.text() + " and --max-controls " + o.max_controls.text();
    // Counting limits, per group when sets stay within groups.
    std::vector<std::int32_t> groups{0};
    if (f.grouped()) {
        groups.clear();
        for (std::int64_t a = 0; a < f.n_centres; ++a)
            groups.push_back(f.rows_are_centres() ? f.row_group(a) : f.col_group(a));
        std::sort(groups.begin(), groups.end());
        groups.erase(std::unique(groups.begin(), groups.end()), groups.end());
    }
    const std::int64_t must_partners = f.n_partners - f.partners_omittable;
    std::int64_t partners_reachable = 0;
    for (const std::int32_t grp : groups) {
        std::int64_t na = 0, nb = 0;
        for (std::int64_t a = 0; a < f.n_centres; ++a)
            if (!f.grouped() || (f.rows_are_centres() ? f.row_group(a) : f.col_group(a)) == grp) ++na;
        for (std::int64_t b = 0; b < f.n_partners; ++b)
            if (!f.grouped() || (f.rows_are_centres() ? f.col_group(b) : f.row_group(b)) == grp) ++nb;
        const std::string in_group = f.grouped() ? " in group " + std::to_string(grp) : "";
        if (f.least * na > nb) {
            s << ratios << " ask for at least " << f.least * na << " " << partner_kind << "s for the " << na << " "
              << centre_kind << (na == 1 ? "" : "s") << in_group << ", but there are " << nb << " " << partner_kind
              << (nb == 1 ? "" : "s") << in_group;
            return s.str();
        }
        if (na > f.most_centres * nb) {
            s << ratios << " let " << nb << " " << partner_kind << (nb == 1 ? "" : "s") << in_group
              << " take at most " << f.most_centres * nb << " " << centre_kind << "s, but there are " << na
              << " " << centre_kind << "s" << in_group << " to match";
            return s.str();
        }
        partners_reachable += std::min(nb, f.most * na);
    }
    if (partners_reachable < must_partners) {
        s << ratios << " let the " << f.n_centres << " " << centre_kind << "s take at most " << partners_reachable
          << " " << partner_kind << "s" << (f.grouped() ? " within their groups" : "") << ", but at least "
          << must_partners << " of the " << f.n_partners << " must be matched (--omit-fraction " << o.omit_fraction
          << ")";
        return s.str();
    }
    s << "no full matching keeps every pair " << where << " with " << ratios << " and --omit-fraction "
      << o.omit_fraction << ": too few partners " << where << " for "
      << list_names(stuck, centre_names, centre_kind);
    return s.str();
}

}  // namespace

full_matching_outcome solve_full_matching(const full_matching_problem &problem, const full_matching_options &options,
                                          const std::vector<std::string> &case_names,
                                          const std::vector<std::string> &control_names) {
    full_matching_outcome out;
    const match_ratio &lo = options.min_controls;
    const match_ratio &hi = options.max_controls;
    // The command refuses these before it reads anything; options made
    // in code meet the same rules here, before any count is multiplied.
    if (std::string refused = refused_options(options); !refused.empty()) {
        out.infeasible = std::move(refused);
        return out;
    }
    flow_problem f;
    f.p = &problem;
    // Below one control per case every set is one control with several
    // cases: the controls are then the centres.
    f.centres_are_cases = hi.k != match_ratio::kind::cases_per_control;
    f.n_centres = f.centres_are_cases ? problem.n_cases : problem.n_controls;
    f.n_partners = f.centres_are_cases ? problem.n_controls : problem.n_cases;
    if (f.centres_are_cases) {
        f.most = hi.k == match_ratio::kind::unbounded ? std::max<std::int64_t>(f.n_partners, 1) : hi.count;
        f.most = std::min(f.most, std::max<std::int64_t>(f.n_partners, 1));
        f.least = lo.k == match_ratio::kind::controls_per_case ? lo.count : 1;
        f.most_centres = lo.k == match_ratio::kind::zero                ? std::max<std::int64_t>(f.n_centres, 1)
                         : lo.k == match_ratio::kind::cases_per_control ? lo.count
                                                                        : 1;
        f.most_centres = std::min(f.most_centres, std::max<std::int64_t>(f.n_centres, 1));
        f.partners_omittable =
            static_cast<std::int64_t>(std::floor(options.omit_fraction * static_cast<double>(problem.n_controls)));
    } else {
        f.most = lo.k == match_ratio::kind::zero ? std::max<std::int64_t>(f.n_partners, 1) : lo.count;
        f.most = std::min(f.most, std::max<std::int64_t>(f.n_partners, 1));
        f.least = hi.count;
        f.most_centres = 1;
    }
    f.caliper = stored_caliper(options.caliper);
    if (f.n_centres == 0 || f.n_partners == 0) {
        out.infeasible = "the matrix has no cases or no controls to match";
        return out;
    }
    if (f.n_centres * f.most > std::numeric_limits<std::int32_t>::max() ||
        f.n_centres + f.n_partners > std::numeric_limits<std::int32_t>::max() / 4) {
        out.infeasible = "the problem is too large for the flow network (cases x controls above 2^31)";
        return out;
    }

    first_scan scan = scan_matrix(f, options.all_pairs);
    if (f.least > f.most) {
        // More partners asked of a centre than there are: the counting
        // explanation names it.
        out.infeasible = explain_infeasible(f, options, scan, {}, f.centres_are_cases ? case_names : control_names,
                                            f.centres_are_cases ? control_names : case_names);
        return out;
    }
    const double largest_cost = largest_cost_of(f.n_centres + f.n_partners + 3);
    f.largest = static_cast<std::int64_t>(largest_cost);
    f.scale = scan.largest > 0.0 ? std::exp2(std::floor(std::log2(largest_cost / scan.largest))) : 1.0;

    std::vector<pair_key> candidates = std::move(scan.candidates);
    full_matching_result r;
    r.candidate_pairs = scan.eligible;
    network_solution s;
    for (;;) {
        ++r.pricing_rounds;
        s = solve_network(f, candidates);
        const std::vector<pair_key> more = price(f, s, candidates);
        if (more.empty()) break;
        candidates.insert(candidates.end(), more.begin(), more.end());
        std::sort(candidates.begin(), candidates.end());
    }
    r.network_arcs = static_cast<std::int64_t>(candidates.size());

    std::vector<std::int64_t> stuck;
    for (std::int64_t a = 0; a < f.n_centres; ++a)
        if (s.artificial_flow[static_cast<std::size_t>(a)] > 0) stuck.push_back(a);
    if (!stuck.empty() || s.partners_short > 0) {
        out.infeasible = explain_infeasible(f, options, scan, stuck, f.centres_are_cases ? case_names : control_names,
                                            f.centres_are_cases ? control_names : case_names);
        return out;
    }

    // Prune pairs whose two ends both have other pairs (zero distances can
    // leave such pairs in an optimal flow), then one set per star.
    std::vector<std::int64_t> centre_degree(static_cast<std::size_t>(f.n_centres), 0);
    std::vector<std::int64_t> partner_degree(static_cast<std::size_t>(f.n_partners), 0);
    for (const pair_key &k : s.pairs) {
        ++centre_degree[static_cast<std::size_t>(k.centre)];
        ++partner_degree[static_cast<std::size_t>(k.partner)];
    }
    std::vector<pair_key> kept;
    for (const pair_key &k : s.pairs) {
        auto &dc = centre_degree[static_cast<std::size_t>(k.centre)];
        auto &dp = partner_degree[static_cast<std::size_t>(k.partner)];
        if (dc > 1 && dp > 1) {
            --dc;
            --dp;
            continue;
        }
        kept.push_back(k);
    }
    // A star's centre is its end of degree above one (either end of a 1:1
    // pair): its set is the set of that end, numbered in case order below.
    std::vector<std::int64_t> centre_set(static_cast<std::size_t>(f.n_centres), -1);
    std::vector<std::int64_t> partner_set(static_cast<std::size_t>(f.n_partners), -1);
    std::int64_t provisional = 0;
    for (const pair_key &k : kept) {
        auto &sc = centre_set[static_cast<std::size_t>(k.centre)];
        auto &sp = partner_set[static_cast<std::size_t>(k.partner)];
        if (sc < 0 && sp < 0) sc = sp = provisional++;
        else if (sc < 0) sc = sp;
        else sp = sc;
        const auto [row, col] = f.rows_are_centres() ? std::pair{k.centre, k.partner} : std::pair{k.partner, k.centre};
        r.total_distance += static_cast<double>(f.row(row)[col]);
    }
    std::vector<std::int64_t> &case_set = f.centres_are_cases ? centre_set : partner_set;
    std::vector<std::int64_t> &control_set = f.centres_are_cases ? partner_set : centre_set;
    std::vector<std::int64_t> renumber(static_cast<std::size_t>(provisional), -1);
    for (std::int64_t &set : case_set) {
        auto &n = renumber[static_cast<std::size_t>(set)];
        if (n < 0) n = r.n_sets++;
        set = n;
    }
    for (std::int64_t &set : control_set)
        if (set >= 0) set = renumber[static_cast<std::size_t>(set)];
    const auto &control_eligible = problem.cases_are_rows ? scan.col_eligible : scan.row_eligible;
    for (std::size_t j = 0; j < control_set.size(); ++j) {
        if (control_set[j] >= 0) continue;
        if (control_eligible[j] == 0) ++r.controls_without_partner;
        else ++r.controls_omitted;
    }
    r.case_set = std::move(case_set);
    r.control_set = std::move(control_set);
    out.result = std::move(r);
    return out;
}

std::string refused_options(const full_matching_options &o) {
    for (const auto &[ratio, name] : {std::pair{&o.min_controls, "--min-controls"}, {&o.max_controls, "--max-controls"}})
        if ((ratio->k == match_ratio::kind::controls_per_case || ratio->k == match_ratio::kind::cases_per_control) &&
            (ratio->count < 1 || ratio->count > match_ratio::largest_count))
            return std::string(name) + " counts 1 to " + std::to_string(match_ratio::largest_count) + ", not " +
                   std::to_string(ratio->count);
    if (o.max_controls.k == match_ratio::kind::zero) return "--max-controls must be above 0";
    if (o.min_controls.value() > o.max_controls.value())
        return "--min-controls " + o.min_controls.text() + " is above --max-controls " + o.max_controls.text();
    if (!(o.omit_fraction >= 0.0 && o.omit_fraction < 1.0)) return "--omit-fraction must be at least 0 and below 1";
    if (o.omit_fraction > 0.0 && o.max_controls.k == match_ratio::kind::cases_per_control)
        return "--omit-fraction cannot be combined with --max-controls below 1: controls are then the single member "
               "of every set, and leaving some out is not a flow problem";
    if (std::isnan(o.caliper) || o.caliper < 0) return "--caliper is a distance of 0 or more";
    return {};
}

std::string check_full_matching(const full_matching_problem &problem, const full_matching_options &options,
                                const full_matching_result &result) {
    if (static_cast<std::int64_t>(result.case_set.size()) != problem.n_cases ||
        static_cast<std::int64_t>(result.control_set.size()) != problem.n_controls)
        return "the result has the wrong number of cases or controls";
    struct set_members {
        std::vector<std::int64_t> cases, controls;
    };
    std::vector<set_members> sets(static_cast<std::size_t>(result.n_sets));
    const auto member_of = [&](std::int64_t set) -> set_members * {
        return set >= 0 && set < result.n_sets ? &sets[static_cast<std::size_t>(set)] : nullptr;
    };
    for (std::int64_t i = 0; i < problem.n_cases; ++i) {
        set_members *s = member_of(result.case_set[static_cast<std::size_t>(i)]);
        if (s == nullptr) return "case " + std::to_string(i + 1) + " is in no set";
        s->cases.push_back(i);
    }
    std::int64_t unmatched = 0;
    for (std::int64_t j = 0; j < problem.n_controls; ++j) {
        const std::int64_t set = result.control_set[static_cast<std::size_t>(j)];
        if (set < 0) {
            ++unmatched;
            continue;
        }
        set_members *s = member_of(set);
        if (s == nullptr) return "control " + std::to_string(j + 1) + " has a set number out of range";
        s->controls.push_back(j);
    }
    const auto omittable =
        static_cast<std::int64_t>(std::floor(options.omit_fraction * static_cast<double>(problem.n_controls)));
    if (unmatched > omittable)
        return std::to_string(unmatched) + " controls unmatched, more than the " + std::to_string(omittable) +
               " the omit fraction allows";
    const double lo = options.min_controls.value(), hi = options.max_controls.value();
    double total = 0.0;
    for (std::size_t k = 0; k < sets.size(); ++k) {
        const set_members &s = sets[k];
        const std::string name = "set " + std::to_string(k + 1);
        if (s.cases.empty() || s.controls.empty()) return name + " lacks a case or a control";
        if (s.cases.size() > 1 && s.controls.size() > 1) return name + " has several cases and several controls";
        const double ratio = static_cast<double>(s.controls.size()) / static_cast<double>(s.cases.size());
        if (ratio < lo * (1 - 1e-12) || ratio > hi * (1 + 1e-12))
            return name + " has " + std::to_string(s.controls.size()) + " controls for " +
                   std::to_string(s.cases.size()) + " cases, outside the ratio limits";
        for (const std::int64_t i : s.cases)
            for (const std::int64_t j : s.controls) {
                const double d = problem.at(i, j);
                if (!std::isfinite(d) || d > stored_caliper(options.caliper))
                    return name + " holds a pair beyond the caliper";
                if (!problem.case_group.empty() &&
                    problem.case_group[static_cast<std::size_t>(i)] != problem.control_group[static_cast<std::size_t>(j)])
                    return name + " crosses groups";
                total += d;
            }
    }
    if (std::fabs(total - result.total_distance) > 1e-9 * std::max(1.0, total))
        return "the total distance is not the sum of the sets' distances";
    return {};
}

}  // namespace vdx::cli
