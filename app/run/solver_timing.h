// How long the library's two eigen-solvers take on this machine, so that the
// progress of a run can say how long a decomposition will last.
//
// Both solvers spend their time reducing the dense n-by-n Laplacian to
// tridiagonal form: n steps, the step at order m working on the trailing
// m-by-m part of the matrix. The command measures each solver once per
// machine, with the library's own arguments, on two small matrices; between
// those sizes the time is interpolated on the power law they show, below
// the smaller one it grows as n^2.
//
// Above the larger size the steps of the larger orders are added to its
// time. A step is cheap per element while the trailing matrix stays in the
// caches and bound by the memory once it does not. The eigenvalue solver's
// unblocked reduction reads the trailing matrix once (a symmetric
// matrix-vector product) and reads and writes it once more (a rank-2
// update) at every step; the eigenvector solver's blocked one (and the
// eigenvalue solver's in the fast mode) makes the product at every step and
// a rank-2k update with a block of columns at every block, matrix-matrix
// work that gains from the caches. So the calibration also times those
// passes alone at orders up to three times the larger size (well past the
// last-level cache, where the cost per element no longer changes). The time
// therefore grows as n^3 throughout, with the step up where the matrix
// outgrows the caches, and with BLAS threads it follows how much they gain
// at each order. Every decomposition a run finishes corrects the level of
// the later estimates, and the large ones are kept with the calibration for
// the next run on the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vdx::cli {

enum class solver_kind { eigenvalues, eigenvectors };

// Seconds of one step of a solver's reduction on a trailing matrix of order
// m, measured at a few orders (ascending); between them the cost per matrix
// element is interpolated linearly, outside them it stays that of the
// nearest order.
struct reduction_steps {
    std::vector<std::int64_t> orders;
    std::vector<double> seconds;
    double at(double m) const;
    // The seconds of the steps of the orders from `from` to `to`.
    double between(std::int64_t from, std::int64_t to) const;
};

// Seconds of one solver call, from the two calibration calls and the steps
// of its reduction.
struct solver_curve {
    std::int64_t n_small = 0;
    double t_small = 0.0;
    std::int64_t n_large = 0;
    double t_large = 0.0;
    reduction_steps steps = {};
    double seconds(std::int64_t n) const;
};

struct solver_observation {
    solver_kind kind = solver_kind::eigenvalues;
    std::int64_t n = 0;
    double seconds = 0.0;
};

class solver_timings {
public:
    solver_timings() = default;
    solver_timings(solver_curve eigenvalues, solver_curve eigenvectors)
        : curves_{eigenvalues, eigenvectors} {}

    // Estimated seconds of one call of `kind` on an n-by-n matrix: the curve,
    // scaled by the observed decomposition nearest in size (of the same kind,
    // else of the other one).
    double estimate(solver_kind kind, std::int64_t n) const;
    // A finished decomposition; ones too short to time well are not kept.
    void observe(solver_kind kind, std::int64_t n, double seconds);

    const solver_curve &curve(solver_kind kind) const { return curves_[static_cast<int>(kind)]; }
    const std::vector<solver_observation> &observations() const { return observed_; }

    // The file form: one line per curve, per curve's reduction steps and per
    // observation.
    std::string to_text(const std::string &machine) const;
    // Nothing when the text is not of this form or belongs to another machine.
    static std::optional<solver_timings> from_text(const std::string &text, const std::string &machine);

private:
    solver_curve curves_[2];
    std::vector<solver_observation> observed_;
};

// What makes solver times differ: the host, its processor and cores, and the
// settings of the BLAS threads.
std::string machine_key();

// $XDG_CACHE_HOME/vardelmotrix (else $HOME/.cache/vardelmotrix) and a file
// named by the host and a hash of the machine key; nothing when neither
// variable is set.
std::optional<std::string> timings_path(const std::string &machine);
// The same file under the cache directory `cache`.
std::string timings_path_under(const std::string &cache, const std::string &machine);

// The two calibration sizes: 400 and 2000 individuals, or the two numbers
// of VDX_SOLVER_CALIBRATION ("200 1000": smaller, quicker to measure and
// less exact above the larger size).
std::pair<std::int64_t, std::int64_t> calibration_sizes();

// Times each solver with the library's arguments on Laplacians of n_small
// and n_large individuals, best of two calls each, and the steps of their
// reductions at the orders reduction_orders(n_large).
solver_timings measure_solvers(std::int64_t n_small, std::int64_t n_large);

// The library's fast solver mode (VDX_SOLVER=fast): the solvers get the
// workspaces their queries ask for, and the calibration times them so.
bool fast_mode();
// Whether the solver's reduction is the blocked one, whose steps make only
// the product over the trailing matrix: the eigenvectors' always, the
// eigenvalues' in the fast mode (the exact mode's minimum workspace keeps
// it unblocked: the product and the rank-2 update at every step).
bool blocked_reduction(solver_kind kind);

// n/2, n, 3n/2, 2n and 3n, those above 6000 (other than n) left out: past
// the last-level cache a step's cost per element no longer changes, and
// larger matrices would only cost memory and calibration time.
std::vector<std::int64_t> reduction_orders(std::int64_t n_large);

// Writes through a temporary file and a rename; false when it cannot.
bool store_timings(const std::string &path, const std::string &machine, const solver_timings &t);
std::optional<solver_timings> load_timings(const std::string &path, const std::string &machine);

// "< 0.01 s", "0.43 s", "4.3 s", "12 s", "4 min 05 s", "1 h 02 min".
std::string duration_text(double seconds);

}  // namespace vdx::cli
