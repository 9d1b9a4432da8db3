// What a run is doing, read from its run log line by line: the step
// headings, each decomposition (which solver, the size of the matrix, when
// it started and how long it took), and on the clustering choice each pass
// with the individuals it works on and each cluster as it is assigned.
//
// The tracker knows the log's lines, not the library: a solver call starts
// with the line that announces it ("determine eigenvalues of Normalized
// Laplacian", "determine the   4 significant eigenvectors ...") and ends with
// whatever line comes next. Those lines are written with the log detail
// level 2, which the dimension, rescaling and matching steps always use and
// the clustering passes only with output level 2; with output level 1 a pass
// shows only its group and the cluster it ends with.
//
// The library keeps the first decomposition of each solver in a run, and
// the eigenvectors of the whole analysis are asked for again by the
// rescaling of the clustering and by the eigenvector file of the matching:
// in those two steps, eigenvectors of the size and count of the run's first
// ones are shown as kept, not estimated. Should one take longer than a kept
// result can (the library could not keep it), it is reported as computed.
// In the fast solver mode the eigenpairs asked for right after the
// eigenvalues of the same subset start from those eigenvalues' reduction to
// tridiagonal form: what is left is about one pass over the matrix, and that
// is the estimate (unless the eigenvalues took so little that they were
// themselves kept, and so left no reduction).
#pragma once

#include "run/solver_timing.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vdx::cli {

struct progress_event {
    enum class type {
        heading,          // text: a step heading of the log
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

// The solver call of a solver event: "eigenvalues of a candidate cluster,
// 800 x 800", "4 significant eigenvectors, 2000 x 2000".
std::string solver_call_text(const progress_event &e);

// One permanent progress line, without the elapsed-time stamp.
std::string describe(const progress_event &e);

class progress_tracker {
public:
    // `fast`: the library runs its fast solver mode.
    explicit progress_tracker(solver_timings timings, bool fast = fast_mode())
        : timings_(std::move(timings)), fast_(fast) {}

    // One complete log line (without its line end and trailing blanks), seen
    // `at` seconds after the start. Returns what it tells, in order.
    std::vector<progress_event> feed(double at, std::string_view line);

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
    void start_solver(double at, solver_kind kind, std::int64_t nev, std::vector<progress_event> &out);
    void start_pass(double at, std::int64_t group, std::vector<progress_event> &out);

    solver_timings timings_;
    bool fast_;
    running now_;
    std::optional<progress_event> last_solver_;  // the last one finished
    std::int64_t included_ = 0;       // the last "number of individuals included"
    bool clustering_ = false;         // between ASSIGN THE CLUSTERS and CLUSTERING COMPLETED
    bool detailed_ = false;           // the passes log their decompositions
    bool group_next_ = false;         // the next eigenvalues are those of a pass's group
    bool asks_again_ = false;         // in a step that asks for the first eigenvectors again
    std::optional<progress_event> first_eigenvectors_;  // the run's first, finished
    std::int64_t min_cluster_ = 2;
    int passes_ = 0;
};

}  // namespace vdx::cli
