#include "run/progress.h"

#include "run/log_follower.h"

#include <algorithm>
#include <charconv>

namespace vdx::cli {
namespace {

bool starts_with(std::string_view line, std::string_view prefix) { return line.substr(0, prefix.size()) == prefix; }

constexpr std::string_view kept_text = "kept from the earlier decomposition";

// A kept result is copied, not computed: anything longer than this (or a
// quarter of the decomposition it would repeat) was computed again.
constexpr double longest_kept = 0.2;

// The integer that follows `marker` in the line (blanks skipped); 0 when
// there is none.
std::int64_t number_after(std::string_view line, std::string_view marker) {
    const std::size_t at = line.find(marker);
    if (at == std::string_view::npos) return 0;
    std::string_view rest = line.substr(at + marker.size());
    rest.remove_prefix(std::min(rest.find_first_not_of(' '), rest.size()));
    std::int64_t value = 0;
    std::from_chars(rest.data(), rest.data() + rest.size(), value);
    return value;
}

}  // namespace

std::string solver_call_text(const progress_event &e) {
    // Eigenvectors as the log counts them, the trivial one aside.
    std::string s = e.solver == solver_kind::eigenvalues ? "eigenvalues"
                    : e.nev == 2                        ? "1 significant eigenvector"
                                                        : std::to_string(e.nev - 1) + " significant eigenvectors";
    if (!e.context.empty()) s += " of " + e.context;
    return s + ", " + std::to_string(e.n) + " x " + std::to_string(e.n);
}

std::string describe(const progress_event &e) {
    using t = progress_event::type;
    switch (e.what) {
    case t::heading:
        return e.text;
    case t::solver_started:
        if (e.kept) return "  " + solver_call_text(e) + ": " + std::string(kept_text);
        return "  " + solver_call_text(e) + ": about " + duration_text(e.estimate);
    case t::solver_finished:
        return "  " + solver_call_text(e) + ": " + duration_text(e.took) + " (estimated " + duration_text(e.estimate) +
               ")";
    case t::pass_started: {
        std::string s = "  clustering pass " + std::to_string(e.pass) + ": " + std::to_string(e.group) +
                        " individuals not yet assigned";
        if (e.estimate > 0.0) s += "; the decompositions of the group about " + duration_text(e.estimate);
        return s;
    }
    case t::cluster_assigned: {
        std::string s = "  cluster " + std::to_string(e.cluster) + ": " + std::to_string(e.size) + " individuals, " +
                        (e.small ? "small" : "homogeneous") + ", " + std::to_string(e.remaining) + " remaining";
        if (e.pass > 0) s += " (pass " + std::to_string(e.pass) + ": " + duration_text(e.took) + ")";
        return s;
    }
    }
    return {};
}

std::vector<progress_event> progress_tracker::feed(double at, std::string_view line) {
    std::vector<progress_event> out;
    // Whatever the solver's caller logs next, it logs after the call.
    if (now_.solver) finish_solver(at, out);

    if (is_step_heading(line)) {
        now_.step = std::string(line);
        now_.step_since = at;
        progress_event e;
        e.what = progress_event::type::heading;
        e.at = at;
        e.text = now_.step;
        out.push_back(std::move(e));
    }

    if (starts_with(line, "number of individuals included")) {
        included_ = number_after(line, "::");
    } else if (line == "determine eigenvalues of Normalized Laplacian") {
        start_solver(at, solver_kind::eigenvalues, 0, out);
    } else if (starts_with(line, "determine the ") && line.find(" significant eigenvectors of Normalized") != line.npos) {
        start_solver(at, solver_kind::eigenvectors, number_after(line, "determine the") + 1, out);
    } else if (line == "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS" ||
               line == "WRITE THE FILE THAT IS USED FOR THE MATCHING STEP") {
        asks_again_ = true;
    } else if (line == "ASSIGN THE CLUSTERS TO THE INDIVIDUALS") {
        clustering_ = true;
        detailed_ = false;
        passes_ = 0;
    } else if (clustering_ && starts_with(line, "minimum cluster size required")) {
        min_cluster_ = std::max<std::int64_t>(2, number_after(line, "::"));
    } else if (clustering_ && starts_with(line, "number of individuals to be clustered ")) {
        included_ = number_after(line, "::");
    } else if (clustering_ && starts_with(line, "base number of significant eigenvalues")) {
        if (included_ >= min_cluster_) start_pass(at, included_, out);
    } else if (clustering_ && starts_with(line, "remaining number of individuals to be clustered")) {
        group_next_ = true;
    } else if (clustering_ && (starts_with(line, "Homogeneous cluster ::") || starts_with(line, "      Small cluster ::"))) {
        progress_event e;
        e.what = progress_event::type::cluster_assigned;
        e.at = at;
        e.cluster = static_cast<int>(number_after(line, "cluster ::"));
        e.size = number_after(line, "# individuals ::");
        e.remaining = number_after(line, "remaining ::");
        e.small = line.find("Small") != line.npos;
        if (now_.pass) {  // else the closing cluster of the individuals left over
            e.pass = now_.pass->pass;
            e.took = at - now_.pass->at;
        }
        now_.pass.reset();
        out.push_back(e);
        if (e.remaining >= min_cluster_) start_pass(at, e.remaining, out);
    } else if (line == "CLUSTERING COMPLETED") {
        clustering_ = false;
        now_.pass.reset();
    }
    return out;
}

void progress_tracker::start_solver(double at, solver_kind kind, std::int64_t nev, std::vector<progress_event> &out) {
    progress_event e;
    e.what = progress_event::type::solver_started;
    e.at = at;
    e.solver = kind;
    e.n = included_;
    e.nev = nev;
    if (clustering_) {
        detailed_ = true;
        e.context = kind == solver_kind::eigenvectors || group_next_ ? "the group" : "a candidate cluster";
        if (kind == solver_kind::eigenvalues) group_next_ = false;
    }
    e.kept = kind == solver_kind::eigenvectors && asks_again_ && first_eigenvectors_ &&
             first_eigenvectors_->n == e.n && first_eigenvectors_->nev == e.nev;
    // Eigenvalues that took under a quarter of their estimate were kept
    // results, which leave no reduction behind.
    const progress_event *before = last_solver_ ? &*last_solver_ : nullptr;
    e.reduced = !e.kept && fast_ && kind == solver_kind::eigenvectors && before != nullptr &&
                before->solver == solver_kind::eigenvalues && before->n == e.n && e.nev < e.n &&
                !(before->took < before->estimate / 4 && before->took < longest_kept);
    if (e.kept) {
        e.estimate = 0.0;
    } else if (e.reduced) {
        e.estimate = timings_.curve(kind).steps.at(static_cast<double>(e.n));
    } else {
        e.estimate = timings_.estimate(kind, e.n);
    }
    now_.solver = e;
    out.push_back(std::move(e));
}

void progress_tracker::finish_solver(double at, std::vector<progress_event> &out) {
    progress_event e = std::move(*now_.solver);
    now_.solver.reset();
    e.what = progress_event::type::solver_finished;
    e.took = at - e.at;
    e.at = at;
    // Longer than a kept result or a reduction left can take: computed whole.
    if (e.kept && e.took > std::max(longest_kept, first_eigenvectors_->took / 4)) {
        e.kept = false;
        e.estimate = timings_.estimate(e.solver, e.n);
    }
    if (e.reduced && e.took > std::max(longest_kept, last_solver_->took / 4)) {
        e.reduced = false;
        e.estimate = timings_.estimate(e.solver, e.n);
    }
    // In a pass the eigenvectors are followed by the hierarchical clustering
    // of the group before the next line: quadratic work beside the cubic
    // decomposition, so the observation stays close.
    if (!e.kept && !e.reduced) timings_.observe(e.solver, e.n, e.took);
    if (e.solver == solver_kind::eigenvectors && !first_eigenvectors_) first_eigenvectors_ = e;
    last_solver_ = e;
    out.push_back(std::move(e));
}

void progress_tracker::start_pass(double at, std::int64_t group, std::vector<progress_event> &out) {
    progress_event e;
    e.what = progress_event::type::pass_started;
    e.at = at;
    e.pass = ++passes_;
    e.group = group;
    e.remaining = group;
    // The first pass works on the decomposition of the whole analysis; the
    // later ones decompose their group first, which the log shows only with
    // output level 2 (and then each decomposition is reported itself).
    if (e.pass > 1 && !detailed_)
        e.estimate = timings_.estimate(solver_kind::eigenvalues, group) +
                     timings_.estimate(solver_kind::eigenvectors, group);
    now_.pass = e;
    out.push_back(std::move(e));
}

}  // namespace vdx::cli
