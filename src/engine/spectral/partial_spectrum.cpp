#include "engine/spectral/partial_spectrum.h"

#include "base/analysis_state.h"
#include "base/exported.h"
#include "engine/solver_observer.h"
#include "base/worker_threads.h"

#define EIGEN_USE_BLAS
#include <Eigen/Core>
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
#include <utility>

// Eigen's products go to the BLAS library (EIGEN_USE_BLAS), whose kernels
// are those of the processor the run is on; its declarations of DGEMV and
// DGEMM serve the products below too.
extern "C" {
// OpenBLAS only; absent with another BLAS.
int openblas_get_num_threads(void) __attribute__((weak));
void openblas_set_num_threads(int) __attribute__((weak));
}

namespace vdx::spectral {

namespace {

// Measured on 15 cores (bench/partial_spectrum_bench.cpp): below this many
// individuals reducing the whole matrix is quicker than the partial
// solver's passes over it for the 101 eigenpairs the count asks.
constexpr std::int32_t measured_crossover = 3000;

// Rows of a product (columns of the weights) a task takes, fixed so that
// every element is computed by the same BLAS call whatever the number of
// worker threads.
constexpr std::int64_t product_rows = 64;

// From this many individuals the products are shared out over the worker
// threads (one-thread BLAS calls, the solver's own products on one thread
// too); below it each product is one call on the BLAS library's threads, as
// are the solver's products, which then weigh as much as the passes over
// the weights. Measured on the shared machine: the BLAS threads faster up
// to 10,000 (5.1 s against 6.2 s at 10,000), the worker threads at 20,000
// (24 s against 49 s).
constexpr std::int32_t worker_products_from = 12000;

// VDX_PARTIAL_WORKERS_FROM in the environment moves that size (for tests).
std::int32_t worker_products_threshold() {
    const char *text = std::getenv("VDX_PARTIAL_WORKERS_FROM");
    if (text == nullptr || *text == '\0') return worker_products_from;
    const char *end = text + std::strlen(text);
    std::int32_t n = 0;
    const auto [stop, error] = std::from_chars(text, end, n);
    if (error != std::errc() || stop != end || n < 1) {
        fail("partial_spectrum", "VDX_PARTIAL_WORKERS_FROM is \"" + std::string(text) +
                                     "\": it must be a whole number from 1");
    }
    return n;
}

// A result is used only with residuals and orthonormality at most these
// (the eigenvalues then agree with the dense solver's to far below any
// margin the count meets in practice).
constexpr double residual_limit = 1e-8;
constexpr double orthonormality_limit = 1e-9;

// While it lives, BLAS calls run on the thread that makes them, so that the
// worker threads sharing out a product do not each start the BLAS
// library's threads.
class one_blas_thread {
public:
    one_blas_thread() {
        if (openblas_get_num_threads != nullptr && openblas_set_num_threads != nullptr) {
            before_ = openblas_get_num_threads();
            if (before_ != 1) openblas_set_num_threads(1);
        }
    }
    ~one_blas_thread() {
        if (before_ > 1) openblas_set_num_threads(before_);
    }
    one_blas_thread(const one_blas_thread &) = delete;
    one_blas_thread &operator=(const one_blas_thread &) = delete;

private:
    int before_ = 0;
};

// The subset's weights W(a, b) = mmp(list(a), list(b)), symmetric, applied
// to vectors and blocks. Row a of W x is column list(a) of mmp, read
// through list, against x: a column in storage order. When the members fill
// nearly all of the span from the first to the last of them (the whole
// analysis, with or without a few exclusions), the product reads that block
// of mmp, with zeros in the vector for those left out, which add nothing;
// its columns are shared out over the worker threads in runs of
// product_rows, one one-thread BLAS call each.
class subset_weights_operator {
public:
    subset_weights_operator(std::int32_t n, std::vector<double> deg)
        : n_(n), n_ind_(state::n_ind), mmp_(mmp_data()), deg_(std::move(deg)), t_(static_cast<std::size_t>(n)) {
        const std::int32_t *list = list_data();
        rows_.resize(static_cast<std::size_t>(n));
        for (std::int32_t a = 0; a < n; ++a) rows_[at(a)] = static_cast<std::size_t>(list[a] - 1);
        if (n > 0) {
            first_ = rows_[0];
            span_ = rows_[at(n - 1)] - first_ + 1;
        }
        // At most a quarter more rows and columns read than there are members.
        blocked_ = n > 0 && 4 * span_ <= 5 * static_cast<std::size_t>(n);
        if (!blocked_ && n > 0) {
            // A scattered subset (a group of the clustering) is copied
            // compact, when the memory is there: no more than the dense
            // solver's Laplacian of it would take, and read as a block too.
            // Without the memory, its columns are gathered through list at
            // every product.
            const std::size_t un = static_cast<std::size_t>(n);
            compact_.reset(new (std::nothrow) double[un * un]);
            if (compact_) {
                parallel_for(n, grain_for(n), [&](std::int64_t begin, std::int64_t end) {
                    for (std::size_t a = static_cast<std::size_t>(begin); a < static_cast<std::size_t>(end); ++a) {
                        const double *col = column(a);
                        double *to = compact_.get() + a * un;
                        for (std::size_t b = 0; b < un; ++b) to[b] = col[rows_[b]];
                    }
                });
                blocked_ = true;
                first_ = 0;
                span_ = un;
            }
        }
        if (blocked_) {
            tf_.assign(span_, 0.0);
            yf_.assign(span_, 0.0);
        }
        // A scattered subset without its compact copy is gathered on the
        // worker threads.
        workers_ = !blocked_ || n >= worker_products_threshold();
    }

    std::int32_t size() const { return n_; }
    // Whether the products are shared out over the worker threads (else
    // each is one call on the BLAS library's threads).
    bool workers() const { return workers_; }
    const std::vector<double> &deg() const { return deg_; }
    std::int64_t products() const { return products_; }

    // Whether W(a, b) == W(b, a) for every pair, compared tile by tile.
    bool symmetric() const {
        constexpr std::size_t tile = 64;
        const std::size_t un = static_cast<std::size_t>(n_);
        const std::size_t tiles = (un + tile - 1) / tile;
        std::atomic<bool> same{true};
        parallel_for(static_cast<std::int64_t>(tiles), 1, [&](std::int64_t begin, std::int64_t end) {
            for (std::size_t ti = static_cast<std::size_t>(begin); ti < static_cast<std::size_t>(end); ++ti) {
                const std::size_t i0 = ti * tile;
                const std::size_t i1 = std::min(i0 + tile, un);
                for (std::size_t j0 = 0; j0 <= i0 && same.load(std::memory_order_relaxed); j0 += tile) {
                    const std::size_t j1 = std::min(j0 + tile, un);
                    for (std::size_t j = j0; j < j1; ++j) {
                        for (std::size_t i = std::max(i0, j + 1); i < i1; ++i) {
                            if (weight(i, j) != weight(j, i)) same.store(false, std::memory_order_relaxed);
                        }
                    }
                }
            }
        });
        return same.load();
    }

    // y = x + D W D x, the matrix 2I - L, whose largest eigenvalues are
    // 2 minus the smallest of L, all of them between 0 and 2.
    void shifted(const double *x, double *y) const {
        ++products_;
        const std::size_t un = static_cast<std::size_t>(n_);
        for (std::size_t a = 0; a < un; ++a) t_[a] = deg_[a] * x[a];
        if (blocked_ && !workers_) {
            // One call on the BLAS library's threads.
            for (std::size_t a = 0; a < un; ++a) tf_[at_(a)] = t_[a];
            const int span = static_cast<int>(span_);
            const int lda = block_lda();
            const int one = 1;
            const double alpha = 1.0;
            const double beta = 0.0;
            dgemv_("T", &span, &span, &alpha, block(), &lda, tf_.data(), &one, &beta, yf_.data(), &one);
            for (std::size_t a = 0; a < un; ++a) y[a] = x[a] + deg_[a] * yf_[at_(a)];
            return;
        }
        if (blocked_) {
            // The block's columns shared out over the worker threads, each
            // a one-thread call on a fixed run of 64.
            for (std::size_t a = 0; a < un; ++a) tf_[at_(a)] = t_[a];
            parallel_for(static_cast<std::int64_t>(span_), product_rows, [&](std::int64_t begin, std::int64_t end) {
                const int span = static_cast<int>(span_);
                const int cols = static_cast<int>(end - begin);
                const int lda = block_lda();
                const int one = 1;
                const double alpha = 1.0;
                const double beta = 0.0;
                const double *a = block() + static_cast<std::size_t>(begin) * static_cast<std::size_t>(lda);
                dgemv_("T", &span, &cols, &alpha, a, &lda, tf_.data(), &one, &beta, yf_.data() + begin, &one);
            });
            for (std::size_t a = 0; a < un; ++a) y[a] = x[a] + deg_[a] * yf_[at_(a)];
            return;
        }
        parallel_for(n_, product_rows, [&](std::int64_t begin, std::int64_t end) {
            rows_times_vector(begin, end, t_.data(), y);
            for (std::size_t a = static_cast<std::size_t>(begin); a < static_cast<std::size_t>(end); ++a)
                y[a] = x[a] + deg_[a] * y[a];
        });
    }

    // R = L V - V diag(lambda) for the k columns of V (leading dimension
    // n), one pass over the weights; false when the memory for it cannot
    // be had.
    bool residuals(const double *v, const double *lambda, std::int32_t k, double *r) const {
        ++products_;
        const std::size_t un = static_cast<std::size_t>(n_);
        const std::size_t uk = static_cast<std::size_t>(k);
        std::vector<double> dv;
        try {
            dv.resize(un * uk);
        } catch (const std::bad_alloc &) {
            return false;
        }
        for (std::size_t j = 0; j < uk; ++j)
            for (std::size_t a = 0; a < un; ++a) dv[a + j * un] = deg_[a] * v[a + j * un];
        std::atomic<bool> short_of_memory{false};
        if (blocked_) {
            if (!block_times_block(dv.data(), k, r)) return false;
        } else {
            parallel_for(n_, product_rows, [&](std::int64_t begin, std::int64_t end) {
                if (!rows_times_block(begin, end, dv.data(), k, r)) short_of_memory.store(true);
            });
        }
        if (short_of_memory.load()) return false;
        for (std::size_t j = 0; j < uk; ++j) {
            for (std::size_t a = 0; a < un; ++a) {
                const double lv = v[a + j * un] - deg_[a] * r[a + j * un];
                r[a + j * un] = lv - lambda[j] * v[a + j * un];
            }
        }
        return true;
    }

private:
    // W(a, b): from the compact copy when there is one, read in tiles.
    double weight(std::size_t a, std::size_t b) const {
        return compact_ ? compact_[a + b * static_cast<std::size_t>(n_)] : mmp_[rows_[a] + rows_[b] * at(n_ind_)];
    }
    const double *column(std::size_t a) const { return mmp_ + rows_[a] * at(n_ind_); }

    const double *block() const { return compact_ ? compact_.get() : mmp_ + first_ + first_ * at(n_ind_); }
    int block_lda() const { return compact_ ? n_ : n_ind_; }
    // Member a's row and column in the block.
    std::size_t at_(std::size_t a) const { return compact_ ? a : rows_[a] - first_; }

    // W X for the k columns of X (leading dimension n) by one product on
    // the block.
    bool block_times_block(const double *x, std::int32_t k, double *y) const {
        const std::size_t uk = static_cast<std::size_t>(k);
        std::vector<double> xf, yf;
        try {
            xf.assign(span_ * uk, 0.0);
            yf.resize(span_ * uk);
        } catch (const std::bad_alloc &) {
            return false;
        }
        const std::size_t un = static_cast<std::size_t>(n_);
        for (std::size_t j = 0; j < uk; ++j)
            for (std::size_t a = 0; a < un; ++a) xf[at_(a) + j * span_] = x[a + j * un];
        if (!workers_) {
            const int span = static_cast<int>(span_);
            const int lda = block_lda();
            const double alpha = 1.0;
            const double beta = 0.0;
            dgemm_("T", "N", &span, &k, &span, &alpha, block(), &lda, xf.data(), &span, &beta, yf.data(), &span);
        } else parallel_for(static_cast<std::int64_t>(span_), product_rows, [&](std::int64_t begin, std::int64_t end) {
            const int span = static_cast<int>(span_);
            const int cols = static_cast<int>(end - begin);
            const int lda = block_lda();
            const double alpha = 1.0;
            const double beta = 0.0;
            const double *a = block() + static_cast<std::size_t>(begin) * static_cast<std::size_t>(lda);
            dgemm_("T", "N", &cols, &k, &span, &alpha, a, &lda, xf.data(), &span, &beta, yf.data() + begin, &span);
        });
        for (std::size_t j = 0; j < uk; ++j)
            for (std::size_t a = 0; a < un; ++a) y[a + j * un] = yf[at_(a) + j * span_];
        return true;
    }

    // y(a) = sum over b of W(b, a) t(b) for a in [begin, end).
    void rows_times_vector(std::int64_t begin, std::int64_t end, const double *t, double *y) const {
        const std::size_t un = static_cast<std::size_t>(n_);
        const std::size_t *idx = rows_.data();
        for (std::size_t a = static_cast<std::size_t>(begin); a < static_cast<std::size_t>(end); ++a) {
            const double *col = column(a);
            double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
            std::size_t b = 0;
            for (; b + 4 <= un; b += 4) {
                s0 += col[idx[b]] * t[b];
                s1 += col[idx[b + 1]] * t[b + 1];
                s2 += col[idx[b + 2]] * t[b + 2];
                s3 += col[idx[b + 3]] * t[b + 3];
            }
            for (; b < un; ++b) s0 += col[idx[b]] * t[b];
            y[a] = (s0 + s1) + (s2 + s3);
        }
    }

    // Rows [begin, end) of W X for the k columns of X (leading dimension n).
    bool rows_times_block(std::int64_t begin, std::int64_t end, const double *x, std::int32_t k, double *y) const {
        const int rows = n_;
        const int cols = static_cast<int>(end - begin);
        const int ldy = n_;
        const double alpha = 1.0;
        const double beta = 0.0;
        // The columns of these rows gathered through list, then one product.
        const std::size_t un = static_cast<std::size_t>(n_);
        std::unique_ptr<double[]> panel(new (std::nothrow) double[un * static_cast<std::size_t>(cols)]);
        if (!panel) return false;
        for (int c = 0; c < cols; ++c) {
            const double *col = column(static_cast<std::size_t>(begin) + static_cast<std::size_t>(c));
            double *to = panel.get() + static_cast<std::size_t>(c) * un;
            for (std::size_t b = 0; b < un; ++b) to[b] = col[rows_[b]];
        }
        dgemm_("T", "N", &cols, &k, &rows, &alpha, panel.get(), &rows, x, &rows, &beta, y + begin, &ldy);
        return true;
    }

    std::int32_t n_;
    std::int32_t n_ind_;
    const double *mmp_;
    std::vector<double> deg_;
    std::vector<std::size_t> rows_;
    std::size_t first_ = 0;  // the first member's row in mmp
    std::size_t span_ = 0;   // rows from the first member to the last
    bool blocked_ = false;
    bool workers_ = true;
    std::unique_ptr<double[]> compact_;  // the scattered subset's weights, n by n
    mutable std::vector<double> t_;
    mutable std::vector<double> tf_;
    mutable std::vector<double> yf_;
    mutable std::int64_t products_ = 0;
};

// The operator as the solver takes it.
class shifted_laplacian {
public:
    using Scalar = double;
    explicit shifted_laplacian(const subset_weights_operator &w) : w_(w) {}
    Eigen::Index rows() const { return w_.size(); }
    Eigen::Index cols() const { return w_.size(); }
    void perform_op(const double *x_in, double *y_out) const { w_.shifted(x_in, y_out); }

private:
    const subset_weights_operator &w_;
};

struct attempt {
    bool converged = false;
    partial_pairs pairs;
};

attempt solve(const subset_weights_operator &w, std::int32_t nev, double tolerance, std::int32_t extra,
              std::int32_t restarts) {
    const std::int32_t n = w.size();
    // Twice the wanted pairs: fewer restarts than with less, and more gains
    // nothing (the passes over the weights stay about ten per pair).
    const std::int32_t ncv = std::min(n, std::max(2 * nev + 1, nev + 20) + extra);
    shifted_laplacian op(w);
    Spectra::SymEigsSolver<shifted_laplacian> eigs(op, nev, ncv);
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
};

certificate certify(const subset_weights_operator &w, const partial_pairs &p, bool decide) {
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
    if (!(c.largest_residual <= residual_limit) || !(c.orthonormality <= orthonormality_limit)) return c;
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
            double critical = 0.0;
            if (!eigengap_critical_value(n, critical)) {
                c.failure = dense_reason::no_decision;
                return c;
            }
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

bool eigengap_critical_value(std::int32_t m, double &critical) {
    if (std::min(state::max_sig_ev, m - 1) < 2) return false;
    std::vector<double> ev(static_cast<std::size_t>(m));
    // Eigenvalues 0, g, g, ...: the first gap is g and the others are 0;
    // the step counts one significant gap exactly when g exceeds its
    // critical value and a zero gap does not.
    const auto counts = [&](double g) {
        ev[0] = 0.0;
        std::fill(ev.begin() + 1, ev.end(), g);
        const std::int32_t quiet = 0;
        std::int32_t n_sig = 0;
        significant_eigenvalues_(ev.data(), &m, &n_sig, &quiet);
        return n_sig == 1;
    };
    double below = 0.0;
    double above = 1.0;
    if (counts(below) || !counts(above)) return false;
    for (int i = 0; i < 2000; ++i) {
        const double mid = below + (above - below) / 2.0;
        if (!(mid > below && mid < above)) break;
        (counts(mid) ? above : below) = mid;
    }
    critical = below;  // the largest gap not counted
    return true;
}

namespace {
// The program's observer hears of every request the partial solver was
// considered for.
void report_partial_spectrum(const partial_spectrum_event &report) noexcept {
    events::tell([&](run_observer &o) { o.partial_spectrum(report); });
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
    subset_weights_operator w(n, std::move(deg));
    if (!w.symmetric()) {
        report.dense = dense_reason::not_symmetric;
        report_partial_spectrum(report);
        return false;
    }
    bool done = false;
    {
        // Products shared out over the worker threads make one-thread BLAS
        // calls, and the solver's own products run on one thread then too
        // (beside worker threads, the BLAS library's threads only got in
        // their way: 56 s at 20,000 against 24 s).
        std::optional<one_blas_thread> serial;
        if (w.workers()) serial.emplace();
        for (int pass = 0; pass < 2 && !done; ++pass) {
            report.tightened = pass > 0;
            // The cohorts measured converge in about ten restarts; a solver
            // that has not converged long after that is better replaced by
            // the dense one than waited for.
            attempt a = pass == 0 ? solve(w, nev, 1e-10, 0, 60) : solve(w, nev, 1e-13, nev, 120);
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
            }
        }
    }
    solver_call_returned();
    report.products = w.products();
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
