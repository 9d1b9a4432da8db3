#include "engine/spectral/partial_spectrum.h"
#include "engine/spectral/block_krylov.h"
#include "engine/spectral/subset_weights.h"
#include "engine/spectral/critical_value.h"

#include "base/analysis_state.h"
#include "base/exported.h"
#include "engine/solver_observer.h"
#include "base/worker_threads.h"
#include "engine/weight_storage.h"

// Eigen with its products on the BLAS library comes with subset_weights.h.
#include <Spectra/SymEigsSolver.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <type_traits>
#include <utility>

namespace vdx::spectral {

namespace {

using namespace subset_detail;

// Measured on 15 cores (bench/partial_spectrum_bench.cpp): below this many
// individuals reducing the whole matrix is quicker than the partial
// solver's passes over it for the 101 eigenpairs the count asks.
constexpr std::int32_t measured_crossover = 3000;

// A result is used only with residuals and orthonormality at most these
// (the eigenvalues then agree with the dense solver's to far below any
// margin the count meets in practice).
constexpr double residual_limit = 1e-8;
constexpr double orthonormality_limit = 1e-9;
// With single weights the products carry single-precision rounding
// (about 1e-7 of the weights), so the residuals cannot go much below it;
// a count is still certified only with every margin above twice the
// largest residual.
constexpr double single_residual_limit = 1e-5;

// The solver's tolerances, first and tightened: a single-precision product
// has no more digits than these to give.
struct tolerances {
    double first;
    double tightened;
};
constexpr tolerances double_tolerances{1e-10, 1e-13};
constexpr tolerances single_tolerances{1e-7, 1e-9};

// The operator as the solver takes it.
template <class Weights>
class shifted_laplacian {
public:
    using Scalar = double;
    explicit shifted_laplacian(const Weights &w) : w_(w) {}
    Eigen::Index rows() const { return w_.size(); }
    Eigen::Index cols() const { return w_.size(); }
    void perform_op(const double *x_in, double *y_out) const { w_.shifted(x_in, y_out); }

private:
    const Weights &w_;
};

struct attempt {
    bool converged = false;
    partial_pairs pairs;
};

template <class Weights>
attempt solve(const Weights &w, std::int32_t nev, double tolerance, std::int32_t extra,
              std::int32_t restarts) {
    const std::int32_t n = w.size();
    // Twice the wanted pairs: fewer restarts than with less, and more gains
    // nothing (the passes over the weights stay about ten per pair).
    const std::int32_t ncv = std::min(n, std::max(2 * nev + 1, nev + 20) + extra);
    shifted_laplacian<Weights> op(w);
    Spectra::SymEigsSolver<shifted_laplacian<Weights>> eigs(op, nev, ncv);
    eigs.init();
    eigs.compute(Spectra::SortRule::LargestAlge, restarts, tolerance, Spectra::SortRule::LargestAlge);
    attempt result;
    if (eigs.info() != Spectra::CompInfo::Successful) return result;
    const Eigen::VectorXd theta = eigs.eigenvalues();
    const Eigen::MatrixXd v = eigs.eigenvectors();
    if (theta.size() != nev || v.cols() != nev) return result;
    result.converged = true;
    const std::size_t un = static_cast<std::size_t>(n);
    result.pairs.values.resize(static_cast<std::size_t>(nev));
    result.pairs.vectors.resize(un * static_cast<std::size_t>(nev));
    // Largest of 2I - L first: the smallest of L, ascending.
    for (std::int32_t j = 0; j < nev; ++j) {
        result.pairs.values[at(j)] = 2.0 - theta(j);
        std::copy(v.col(j).data(), v.col(j).data() + n, result.pairs.vectors.data() + at(j) * un);
    }
    return result;
}

struct certificate {
    bool certified = false;
    dense_reason failure = dense_reason::not_certified;
    double largest_residual = 0.0;
    double orthonormality = 0.0;
    double smallest_margin = 0.0;
    bool residuals_within = false;  // residuals and orthonormality within their limits
};

template <class Weights>
certificate certify(const Weights &w, const partial_pairs &p, bool decide) {
    certificate c;
    const std::int32_t n = w.size();
    const std::int32_t k = static_cast<std::int32_t>(p.values.size());
    const std::size_t un = static_cast<std::size_t>(n);
    std::vector<double> r;
    try {
        r.resize(un * static_cast<std::size_t>(k));
    } catch (const std::bad_alloc &) {
        return c;
    }
    if (!w.residuals(p.vectors.data(), p.values.data(), k, r.data())) return c;
    for (std::int32_t j = 0; j < k; ++j) {
        const Eigen::Map<const Eigen::VectorXd> rj(r.data() + at(j) * un, n);
        c.largest_residual = std::max(c.largest_residual, rj.norm());
    }
    const Eigen::Map<const Eigen::MatrixXd> v(p.vectors.data(), n, k);
    const Eigen::MatrixXd gram = v.transpose() * v - Eigen::MatrixXd::Identity(k, k);
    c.orthonormality = gram.cwiseAbs().maxCoeff();
    const double limit = Weights::single() ? single_residual_limit : residual_limit;
    if (!(c.largest_residual <= limit) || !(c.orthonormality <= orthonormality_limit)) return c;
    c.residuals_within = true;
    // The trivial eigenvalue is 0: a result without it has missed the bottom
    // of the spectrum.
    if (!(std::fabs(p.values[0]) <= c.largest_residual + 1e-12)) return c;
    for (std::int32_t j = 1; j < k; ++j) {
        if (p.values[at(j)] < p.values[at(j - 1)]) return c;
    }
    if (decide) {
        const std::int32_t examined = std::min(state::max_sig_ev, n - 1);
        const std::int32_t computed = k - 1;
        if (examined >= 2) {
            // The value the count itself compares the gaps with.
            const double critical = eigengap_critical_value(n, state::n_snp);
            bool counted = false;
            double margin = HUGE_VAL;
            for (std::int32_t i = 1; i <= computed; ++i) {
                const double gap = std::min(p.values[at(i)], 1.0) - std::min(p.values[at(i - 1)], 1.0);
                margin = std::min(margin, std::fabs(gap - critical));
                if (gap > critical) counted = true;
            }
            c.smallest_margin = margin;
            // Beyond the computed gaps the count sees zeros, which never
            // count; with no computed gap counted it would take every gap.
            if (examined > computed && !counted) {
                c.failure = dense_reason::no_decision;
                return c;
            }
            if (!(margin > 2.0 * c.largest_residual)) return c;
        }
    }
    c.certified = true;
    c.failure = dense_reason::none;
    return c;
}

// The pairs kept for the eigenvector step; an empty key when none are.
struct kept_pairs {
    bool present = false;
    decomposition_key key;
    partial_pairs pairs;
};
kept_pairs last_partial;

}  // namespace

std::int32_t partial_crossover() {
    const char *text = std::getenv("VDX_PARTIAL_FROM");
    if (text == nullptr || *text == '\0') return measured_crossover;
    const char *end = text + std::strlen(text);
    std::int32_t n = 0;
    const auto [stop, error] = std::from_chars(text, end, n);
    if (error != std::errc() || stop != end || n < 1) {
        fail("partial_spectrum", "VDX_PARTIAL_FROM is \"" + std::string(text) + "\": it must be a whole number from 1");
    }
    return n;
}

std::int32_t partial_eigenpairs(std::int32_t n) {
    const std::int32_t gaps = std::min({state::max_sig_ev, n - 1, partial_gap_bound});
    return std::max(gaps, 0) + 1;
}

namespace {
// The program's observer hears of every request the partial solver was
// considered for.
void report_partial_spectrum(const partial_spectrum_event &report) noexcept {
    events::tell([&](run_observer &o) { o.partial_spectrum(report); });
}

// The partial solver's passes on the subset's weights: the first, then a
// tighter one, each certified; true with `result` certified.
template <class Weights>
bool certified_pairs(const Weights &w, std::int32_t nev, bool decide, partial_pairs &result,
                     partial_spectrum_event &report) {
    report.single_precision = Weights::single();
    if (!w.symmetric()) {
        report.dense = dense_reason::not_symmetric;
        return false;
    }
    const tolerances tol = Weights::single() ? single_tolerances : double_tolerances;
    bool done = false;
    {
        // Products shared out over the worker threads make one-thread BLAS
        // calls, and the solver's own products run on one thread then too
        // (beside worker threads, the BLAS library's threads only got in
        // their way: 56 s at 20,000 against 24 s).
        std::optional<one_blas_thread> serial;
        if (w.workers()) serial.emplace();
        // The block solver where the products are shared out over the
        // worker threads (from 12,000 individuals): there a product on a
        // block of 32 costs about three of the Lanczos solver's products on
        // a vector, and the block solver took 0.64 and 0.66 of its time at
        // 20,000 (bench/partial_spectrum_bench); below, each product is one
        // call on the BLAS library's threads and the Lanczos solver wins.
        // The tightened attempt is the Lanczos solver's, as it always was.
        // A named solver is taken as named, for both attempts.
        const partial_solver named = partial_solver_choice();
        const std::int32_t block = partial_block_size();
        const double block_tightened = Weights::single() ? tol.tightened : 1e-12;
        for (int pass = 0; pass < 2 && !done; ++pass) {
            partial_solver solver = named;
            if (named == partial_solver::automatic)
                solver = w.workers() && pass == 0 ? partial_solver::block : partial_solver::lanczos;
            report.tightened = pass > 0;
            // The cohorts measured converge in about ten restarts; a solver
            // that has not converged long after that is better replaced by
            // the dense one than waited for.
            const auto lanczos = [&] {
                return pass == 0 ? solve(w, nev, tol.first, 0, 60) : solve(w, nev, tol.tightened, nev, 120);
            };
            attempt a;
            if (solver == partial_solver::lanczos) {
                a = lanczos();
            } else {
                block_attempt b = solver == partial_solver::block
                                      ? (pass == 0 ? block_krylov_pairs(w, nev, block, tol.first, 0, 400)
                                                   : block_krylov_pairs(w, nev, block, block_tightened, block, 800))
                                      : (pass == 0 ? davidson_pairs(w, nev, tol.first, 0, 200)
                                                   : davidson_pairs(w, nev, block_tightened, nev, 400));
                if (b.outcome == block_outcome::too_large && named == partial_solver::automatic) {
                    // Its basis cannot fit in half the subset: the Lanczos
                    // solver's can.
                    a = lanczos();
                } else if (b.outcome == block_outcome::too_large) {
                    report.dense = dense_reason::block_too_large;
                    break;
                } else {
                    a.converged = b.outcome == block_outcome::converged;
                    a.pairs = std::move(b.pairs);
                }
            }
            if (!a.converged) {
                report.dense = dense_reason::not_converged;
                continue;
            }
            const certificate c = certify(w, a.pairs, decide);
            report.largest_residual = c.largest_residual;
            report.orthonormality = c.orthonormality;
            report.smallest_margin = c.smallest_margin;
            report.dense = c.failure;
            if (c.certified) {
                result = std::move(a.pairs);
                done = true;
            } else if (c.failure == dense_reason::no_decision) {
                break;  // no tolerance makes up for gaps not computed
            } else if (Weights::single() && c.residuals_within) {
                // A margin below twice the residuals: single-precision
                // products give no smaller residuals however tight the
                // tolerance, so the dense solver answers.
                break;
            }
        }
    }
    solver_call_returned();
    report.products = w.products();
    return done;
}
}  // namespace

bool partial_smallest_pairs(std::int32_t n, std::int32_t nev, bool decide, const subset_columns &columns,
                            partial_pairs &result, routine_name routine) {
    partial_spectrum_event report;
    report.n = n;
    report.nev = nev;
    report.eigenvalue_step = decide;
    if (n < partial_crossover()) {
        report.dense = dense_reason::below_crossover;
        report_partial_spectrum(report);
        return false;
    }
    if (nev < 1 || 2 * static_cast<std::int64_t>(nev) > n) {
        report.dense = dense_reason::block_too_large;
        report_partial_spectrum(report);
        return false;
    }
    std::vector<double> deg(static_cast<std::size_t>(n));
    // The column sums of symmetric weights are the degrees, summed in the
    // same order.
    for (std::size_t a = 0; a < deg.size(); ++a) deg[a] = std::sqrt(1.0 / columns.sums[a]);
    static_cast<void>(routine);
    const bool done = weights::weight_storage::current().visit([&](const auto *mmp) {
        using T = std::remove_cv_t<std::remove_pointer_t<decltype(mmp)>>;
        const subset_weights_operator<T> w(n, std::move(deg), mmp);
        return certified_pairs(w, nev, decide, result, report);
    });
    report_partial_spectrum(report);
    return done;
}

void keep_partial(const decomposition_key &key, partial_pairs pairs) {
    last_partial.present = true;
    last_partial.key = key;
    last_partial.pairs = std::move(pairs);
}

const partial_pairs *kept_partial(const decomposition_key &key) {
    return last_partial.present && last_partial.key == key ? &last_partial.pairs : nullptr;
}

void release_partial() { last_partial = kept_pairs{}; }

}  // namespace vdx::spectral
