/*
 * Turns the library's events into progress_event records and words them for display. The tracker
 * keeps what is under way in now_: a solver call opened by decomposition_began stays there until
 * its own end, the next heading or another logged start passes it to finish_solver, which measures
 * it and feeds the timings. A pass is held the same way from pass_began to the cluster that ends
 * it. Durations are differences of the `at` values, so events must come in the order they
 * happened.
 */
#include "run/progress.h"

#include <algorithm>
#include <cstdio>

namespace vdx::cli {
namespace {

constexpr std::string_view kept_text = "kept from the earlier decomposition";

// A reduction's remaining pass is short: anything longer than this (or a
// quarter of the eigenvalues that left the reduction) was computed whole.
constexpr double longest_reduced = 0.2;

// A count as the log writes it after its label: six columns.
std::string with_count(std::string_view label, std::int32_t count) {
    // Room for the longest 32-bit value, 11 characters with its sign, and the terminator. Six is a
    // minimum width: 2 gets five blanks before it, while 1234567 takes seven columns and is not
    // cut.
    char number[16];
    std::snprintf(number, sizeof number, "%6d", count);
    return std::string(label) + number;
}

}  // namespace

std::string heading_text(const heading_event &h) {
    switch (h.heading) {
    case run_heading::read_mmp_matrix: return "READ THE MMp MATRIX AND INDIVIDUAL INFORMATION";
    case run_heading::construct_weight_matrix: return "CONSTRUCT WEIGHT MATRIX FROM MMp";
    case run_heading::transformation_completed: return "TRANSFORMATION COMPLETED";
    case run_heading::check_exclusions: return "CHECK IF ANY INDIVIDUALS NEED TO BE EXCLUDED FROM THE ANALYSIS";
    case run_heading::counts_after_exclusion: return "COUNTS AFTER EXCLUSION OF INDIVIDUALS";
    case run_heading::determine_dimension: return "DETERMINE THE DIMENSION OF THE PROBLEM";
    case run_heading::determine_eigenvalues: return "DETERMINE THE EIGENVALUES";
    case run_heading::significant_number: return "DETERMINE THE SIGNIFICANT NUMBER OF EIGENVALUES";
    case run_heading::eigengap_heuristic: return "USING THE EIGENGAP HEURISTIC";
    case run_heading::significant_count: return with_count("NUMBER OF SIGNIFICANT EIGENVALUES :: ", h.count);
    case run_heading::used_count: return with_count("NUMBER OF EIGENVALUES USED FOR CALCULATIONS :: ", h.count);
    case run_heading::determine_eigenvectors: return "DETERMINE THE SIGNIFICANT EIGENVECTORS";
    case run_heading::continuing_with_clusters: return "CONTINUING WITH DETERMINING CLUSTERS and outliers";
    case run_heading::assign_clusters: return "ASSIGN THE CLUSTERS TO THE INDIVIDUALS";
    case run_heading::clustering_completed: return "CLUSTERING COMPLETED";
    case run_heading::rescale_eigenvectors: return "RESCALE THE EIGENVECTORS BASED ON THE CLUSTERS";
    case run_heading::decomposition_stored:
        return "SIGNIFICANT PART OF THE EIGENVALUE DECOMPOSITION FOR THIS STEP IS STORED IN ::";
    case run_heading::distance_matrix:
        return "CALCULATE THE DISTANCE MATRIX BASED ON THE SIGNIFICANT EIGENVECTORS USING THE NJW ALGORITHM";
    case run_heading::minimum_distances_stored: return "MINIMUM DISTANCES ARE STORED IN ::";
    case run_heading::matching_file: return "WRITE THE FILE THAT IS USED FOR THE MATCHING STEP";
    }
    // Reached only by a value that has no case above; a new heading needs its words there.
    return "?";
}

// The count of eigenvectors is nev less one, so nev 2 gives the singular and nev 5 gives "4
// significant eigenvectors". For eigenvalues nev is not read.
std::string solver_call_text(const progress_event &e) {
    // Eigenvectors as the log counts them, the trivial one aside.
    std::string s = e.solver == solver_kind::eigenvalues ? "eigenvalues"
                    : e.nev == 2                        ? "1 significant eigenvector"
                                                        : std::to_string(e.nev - 1) + " significant eigenvectors";
    if (!e.context.empty()) s += " of " + e.context;
    return s + ", " + std::to_string(e.n) + " x " + std::to_string(e.n);
}

// Headings stand at the margin and the other lines are indented by two blanks. Which fields are
// read depends on `what`, so an event must have the fields of its type filled in.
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
        // The estimate is 0 for the first pass and for passes whose decompositions are reported
        // themselves; the clause is then left out.
        if (e.estimate > 0.0) s += "; the decompositions of the group about " + duration_text(e.estimate);
        return s;
    }
    case t::cluster_assigned: {
        std::string s = "  cluster " + std::to_string(e.cluster) + ": " + std::to_string(e.size) + " individuals, " +
                        (e.small ? "small" : "homogeneous") + ", " + std::to_string(e.remaining) + " remaining";
        // Pass 0 marks a cluster assigned with no pass under way, which has no duration to show.
        if (e.pass > 0) s += " (pass " + std::to_string(e.pass) + ": " + duration_text(e.took) + ")";
        return s;
    }
    }
    return {};
}

// An open solver call is finished before the step changes, so its event comes ahead of the heading
// in the returned list and its time ends where the heading begins.
std::vector<progress_event> progress_tracker::heading(double at, const heading_event &h) {
    std::vector<progress_event> out;
    // A decomposition the library has not told ended by the next heading
    // ended there.
    if (now_.solver) finish_solver(at, out);
    now_.step = heading_text(h);
    now_.step_since = at;
    if (h.heading == run_heading::assign_clusters) {
        clustering_ = true;
        // Each clustering finds out anew whether its decompositions are logged; the first one
        // reported sets this again.
        detailed_ = false;
    } else if (h.heading == run_heading::clustering_completed) {
        clustering_ = false;
        now_.pass.reset();
    }
    progress_event e;
    e.what = progress_event::type::heading;
    e.at = at;
    e.text = now_.step;
    out.push_back(std::move(e));
    return out;
}

std::vector<progress_event> progress_tracker::decomposition_began(double at, const decomposition_event &d) {
    std::vector<progress_event> out;
    // Only what the log reports is shown: the passes of output level 1
    // show their group instead.
    if (!d.logged) return out;
    // This has to come before the test for a reduction below, because finish_solver sets
    // last_solver_, which that test reads.
    if (now_.solver) finish_solver(at, out);
    const solver_kind kind =
        d.what == decomposition_event::call::all_eigenvalues ? solver_kind::eigenvalues : solver_kind::eigenvectors;
    progress_event e;
    e.what = progress_event::type::solver_started;
    e.at = at;
    e.solver = kind;
    e.n = d.n;
    e.nev = kind == solver_kind::eigenvectors ? d.nev : 0;
    if (clustering_) {
        detailed_ = true;
        // After the start of a later pass the first eigenvalues are those of its group, and
        // further ones in the same pass belong to candidate clusters. In the first pass every
        // eigenvalue call is a candidate's, since pass_began leaves group_next_ false there.
        e.context = kind == solver_kind::eigenvectors || group_next_ ? "the group" : "a candidate cluster";
        if (kind == solver_kind::eigenvalues) group_next_ = false;
    }
    e.kept = d.kept;
    // The reduction can be used only if the call finished last was for eigenvalues of the same
    // size. After eigenvalues with n 2000, a fast call for 5 eigenvectors with n 2000 counts as
    // reduced; one for all 2000 does not, nor does one that follows another eigenvector call.
    const progress_event *before = last_solver_ ? &*last_solver_ : nullptr;
    e.reduced = !e.kept && d.fast && kind == solver_kind::eigenvectors && before != nullptr &&
                before->solver == solver_kind::eigenvalues && before->n == e.n && e.nev < e.n && !before->kept;
    if (e.kept) {
        e.estimate = 0.0;
    } else if (e.reduced) {
        e.estimate = timings_.curve(kind).steps.at(static_cast<double>(e.n));
    } else {
        e.estimate = timings_.estimate(kind, e.n);
    }
    // Copied before the move below empties e. finish_solver later takes the start time, the
    // estimate and the flags from this copy.
    now_.solver = e;
    out.push_back(std::move(e));
    return out;
}

// Closes the open call only if solver and size agree with it. An end that arrives after a heading
// has already closed the call finds nothing open and returns an empty list, so no call is finished
// twice.
std::vector<progress_event> progress_tracker::decomposition_ended(double at, const decomposition_event &d) {
    std::vector<progress_event> out;
    if (!d.logged || !now_.solver) return out;
    const solver_kind kind =
        d.what == decomposition_event::call::all_eigenvalues ? solver_kind::eigenvalues : solver_kind::eigenvectors;
    // The end of one shown already ended by a later one.
    if (now_.solver->solver != kind || now_.solver->n != d.n) return out;
    finish_solver(at, out);
    return out;
}

// Needs now_.solver to be set, which each caller checks first. The start event itself becomes the
// finish event, so solver, size, context and estimate carry over unchanged unless the call turns
// out to have been computed whole.
void progress_tracker::finish_solver(double at, std::vector<progress_event> &out) {
    progress_event e = std::move(*now_.solver);
    now_.solver.reset();
    e.what = progress_event::type::solver_finished;
    // Until the next line e.at is still the start: begun at 10.0 and ended at 12.5 gives 2.5.
    e.took = at - e.at;
    e.at = at;
    // Longer than a reduction left can take: computed whole.
    if (e.reduced && e.took > std::max(longest_reduced, last_solver_->took / 4)) {
        // If the eigenvalues took 4 s the limit is 1 s, so a call of 1.5 s is taken as whole, gets
        // the full estimate and is observed below. If they took 0.4 s, a quarter is 0.1 and the
        // limit stays at 0.2. last_solver_ is present here because only a call that followed a
        // finished one can be marked reduced.
        e.reduced = false;
        e.estimate = timings_.estimate(e.solver, e.n);
    }
    // A kept result says nothing of the solver's speed.
    if (!e.kept && !e.reduced) timings_.observe(e.solver, e.n, e.took);
    // Set only now, as the test above needs the call before this one. Kept results are recorded
    // too, so that the next start sees there is no reduction to use.
    last_solver_ = e;
    out.push_back(std::move(e));
}

std::vector<progress_event> progress_tracker::pass_began(double at, const clustering_pass_event &p) {
    std::vector<progress_event> out;
    progress_event e;
    e.what = progress_event::type::pass_started;
    e.at = at;
    e.pass = p.pass;
    e.group = p.individuals;
    e.remaining = p.individuals;
    // The first pass works on the decomposition of the whole analysis; the
    // later ones decompose their group first, which the log shows only with
    // output level 2 (and then each decomposition is reported itself).
    if (e.pass > 1 && !detailed_)
        e.estimate = timings_.estimate(solver_kind::eigenvalues, e.group) +
                     timings_.estimate(solver_kind::eigenvectors, e.group);
    // Tells decomposition_began that the next eigenvalues are the group's; the first pass has none
    // of its own to announce.
    group_next_ = e.pass > 1;
    // The stored copy gives cluster_assigned the pass number and the start time.
    now_.pass = e;
    out.push_back(std::move(e));
    return out;
}

std::vector<progress_event> progress_tracker::cluster_assigned(double at, const cluster_event &c) {
    std::vector<progress_event> out;
    progress_event e;
    e.what = progress_event::type::cluster_assigned;
    e.at = at;
    e.cluster = c.cluster;
    e.size = c.size;
    e.remaining = c.remaining;
    e.small = c.small;
    if (now_.pass) {  // else the closing cluster of the individuals left over
        e.pass = now_.pass->pass;
        // A pass begun at 30 whose cluster comes at 42 took 12 seconds, its decompositions
        // included.
        e.took = at - now_.pass->at;
    }
    // Without this, a closing cluster that has no pass of its own would be given the number and
    // time of the last one.
    now_.pass.reset();
    out.push_back(std::move(e));
    return out;
}

}  // namespace vdx::cli
