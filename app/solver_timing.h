// How long the library's two eigen-solvers take on this machine, so that the
// progress of a run can say how long a decomposition will last.
//
// Both solvers spend their time reducing the dense n-by-n Laplacian to
// tridiagonal form, which grows as n^3 once the BLAS threads are all busy
// and the matrix no longer fits the caches; below that the threads are
// partly idle and the time grows more slowly. The command measures each
// solver once per machine, with the library's own arguments, on two small
// matrices; between those sizes the time is interpolated on the power law
// they show, above the larger one it grows as n^3, below the smaller one as
// n^2. Every decomposition a run finishes corrects the level of the later
// estimates, and the large ones are kept with the calibration for the next
// run on the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace vdx::cli {

enum class solver_kind { eigenvalues, eigenvectors };

// Seconds of one solver call, from the two calibration calls.
struct solver_curve {
    std::int64_t n_small = 0;
    double t_small = 0.0;
    std::int64_t n_large = 0;
    double t_large = 0.0;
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

    // The file form: one line per curve and per observation.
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
// and n_large individuals, best of two calls each.
solver_timings measure_solvers(std::int64_t n_small, std::int64_t n_large);

// Writes through a temporary file and a rename; false when it cannot.
bool store_timings(const std::string &path, const std::string &machine, const solver_timings &t);
std::optional<solver_timings> load_timings(const std::string &path, const std::string &machine);

// "< 0.01 s", "0.43 s", "4.3 s", "12 s", "4 min 05 s", "1 h 02 min".
std::string duration_text(double seconds);

}  // namespace vdx::cli
