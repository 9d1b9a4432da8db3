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

#include "match/full_matching_network.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

namespace vdx::cli {

using namespace full_matching_detail;

namespace {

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

}  // namespace vdx::cli
