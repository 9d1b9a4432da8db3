// What a run is doing, from the library's events (vardelmotrix_events.h):
// the log's headings, each decomposition (which solver, the size of the
// matrix, when it started and how long it took), and on the clustering
// choice each pass with the individuals it works on and each cluster as it
// is assigned.
//
// A decomposition is shown when the run log reports it: the dimension,
// rescaling and matching steps always do, the clustering passes only with
// output level 2; with output level 1 a pass shows only its group and the
// cluster it ends with, and an estimate of the group's decompositions.
//
// The library tells which decompositions it served from its earlier result
// (kept: no estimate). In its fast solver mode the eigenpairs asked for
// right after the eigenvalues of the same subset start from those
// eigenvalues' reduction to tridiagonal form: what is left is about one
// pass over the matrix, and that is the estimate (unless the eigenvalues
// were themselves kept, and so left no reduction).
#pragma once

#include "run/solver_timing.h"
#include "vardelmotrix_events.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::cli {

struct progress_event {
    enum class type {
        heading,          // text: a heading of the log
        solver_started,   // solver, n, nev, context, estimate
        solver_finished,  // the same, and took
        pass_started,     // pass, group, estimate (0: none)
        cluster_assigned  // cluster, size, small, remaining, pass and took (0: none)
    };
    type what = type::heading;
    double at = 0.0;  // seconds since the start of the run
    std::string text;

    solver_kind solver = solver_kind::eigenvalues;
    std::int64_t n = 0;
    std::int64_t nev = 0;        // eigenvectors asked, the trivial one included
    std::string context;         // "", "the group", "a candidate cluster"
    bool kept = false;           // served from the run's earlier decomposition
    bool reduced = false;        // eigenpairs from the eigenvalues' reduction (fast mode)
    double estimate = 0.0;       // as computed (0 when kept)
    double took = 0.0;

    int pass = 0;
    std::int64_t group = 0;
    int cluster = 0;
    std::int64_t size = 0;
    bool small = false;
    std::int64_t remaining = 0;
};

// The words of a heading as the run log writes them (without trailing
// blanks): "DETERMINE THE EIGENVALUES", "NUMBER OF SIGNIFICANT EIGENVALUES ::      2".
std::string heading_text(const heading_event &h);

// The solver call of a solver event: "eigenvalues of a candidate cluster,
// 800 x 800", "4 significant eigenvectors, 2000 x 2000".
std::string solver_call_text(const progress_event &e);

// One permanent progress line, without the elapsed-time stamp.
std::string describe(const progress_event &e);

class progress_tracker {
public:
    explicit progress_tracker(solver_timings timings) : timings_(std::move(timings)) {}

    // One event of the library, `at` seconds after the start. Each returns
    // what it tells, in order.
    std::vector<progress_event> heading(double at, const heading_event &h);
    std::vector<progress_event> decomposition_began(double at, const decomposition_event &d);
    std::vector<progress_event> decomposition_ended(double at, const decomposition_event &d);
    std::vector<progress_event> pass_began(double at, const clustering_pass_event &p);
    std::vector<progress_event> cluster_assigned(double at, const cluster_event &c);

    // What runs now, for a line that is redrawn in place.
    struct running {
        std::string step;        // the last heading
        double step_since = 0.0;
        std::optional<progress_event> solver;  // a solver call under way
        std::optional<progress_event> pass;    // a clustering pass under way
    };
    const running &now() const { return now_; }

    const solver_timings &timings() const { return timings_; }

private:
    void finish_solver(double at, std::vector<progress_event> &out);

    solver_timings timings_;
    running now_;
    std::optional<progress_event> last_solver_;  // the last one finished
    bool clustering_ = false;         // between ASSIGN THE CLUSTERS and CLUSTERING COMPLETED
    bool detailed_ = false;           // the passes log their decompositions
    bool group_next_ = false;         // the next eigenvalues are those of a pass's group
};

}  // namespace vdx::cli
