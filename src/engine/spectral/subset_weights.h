// The weights of a subset applied to vectors and blocks for the partial
// solver, straight from the weight matrix's storage (double or single,
// engine/weight_storage.h): its products shared out over the worker threads
// or made by one BLAS call, and the subset's degrees. Internal to the
// partial solver (partial_spectrum.cpp).
#pragma once

#include "base/analysis_state.h"
#include "base/exported.h"
#include "base/failure.h"
#include "base/worker_threads.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

// Eigen's products go to the BLAS library (EIGEN_USE_BLAS), whose kernels
// are those of the processor the run is on; its declarations of DGEMV and
// DGEMM serve the products below too.
#define EIGEN_USE_BLAS
#include <Eigen/Core>

extern "C" {
// OpenBLAS only; absent with another BLAS.
int openblas_get_num_threads(void) __attribute__((weak));
void openblas_set_num_threads(int) __attribute__((weak));
}

namespace vdx::spectral::subset_detail {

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
inline std::int32_t worker_products_threshold() {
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

// The BLAS products of each precision.
inline void gemv(const int *m, const int *n, const double *a, const int *lda, const double *x, double *y) {
    const int one = 1;
    const double alpha = 1.0;
    const double beta = 0.0;
    dgemv_("T", m, n, &alpha, a, lda, x, &one, &beta, y, &one);
}
inline void gemv(const int *m, const int *n, const float *a, const int *lda, const float *x, float *y) {
    const int one = 1;
    const float alpha = 1.0f;
    const float beta = 0.0f;
    sgemv_("T", m, n, &alpha, a, lda, x, &one, &beta, y, &one);
}

// The subset's weights W(a, b) = mmp(list(a), list(b)), symmetric, applied
// to vectors and blocks. Row a of W x is column list(a) of mmp, read
// through list, against x: a column in storage order. When the members fill
// nearly all of the span from the first to the last of them (the whole
// analysis, with or without a few exclusions), the product reads that block
// of mmp, with zeros in the vector for those left out, which add nothing;
// its columns are shared out over the worker threads in runs of
// product_rows, one one-thread BLAS call each.
//
// Single weights (T float) make the solver's products in single precision,
// SGEMV over half the bytes, the vector rounded to float on the way in and
// the result widened on the way out: the Lanczos recurrence itself stays in
// double. The residuals that certify a result are accumulated in double
// from the very same float weights, which are the matrix of the run (the
// dense solver builds its Laplacian from them too).
template <class T>
class subset_weights_operator {
public:
    subset_weights_operator(std::int32_t n, std::vector<double> deg, const T *mmp)
        : n_(n), n_ind_(state::n_ind), mmp_(mmp), deg_(std::move(deg)), t_(static_cast<std::size_t>(n)) {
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
            compact_.reset(new (std::nothrow) T[un * un]);
            if (compact_) {
                parallel_for(n, grain_for(n), [&](std::int64_t begin, std::int64_t end) {
                    for (std::size_t a = static_cast<std::size_t>(begin); a < static_cast<std::size_t>(end); ++a) {
                        const T *col = column(a);
                        T *to = compact_.get() + a * un;
                        for (std::size_t b = 0; b < un; ++b) to[b] = col[rows_[b]];
                    }
                });
                blocked_ = true;
                first_ = 0;
                span_ = un;
            }
        }
        if (blocked_) {
            tf_.assign(span_, T(0));
            yf_.assign(span_, T(0));
        }
        // A scattered subset without its compact copy is gathered on the
        // worker threads.
        workers_ = !blocked_ || n >= worker_products_threshold();
    }

    std::int32_t size() const { return n_; }
    // Whether the products are made in single precision.
    static constexpr bool single() { return sizeof(T) == sizeof(float); }
    // Whether the products are shared out over the worker threads (else
    // each is one call on the BLAS library's threads).
    bool workers() const { return workers_; }
    const std::vector<double> &deg() const { return deg_; }
    // W(a, a), widened.
    double diagonal_weight(std::size_t a) const { return static_cast<double>(weight(a, a)); }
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
            for (std::size_t a = 0; a < un; ++a) tf_[at_(a)] = static_cast<T>(t_[a]);
            const int span = static_cast<int>(span_);
            const int lda = block_lda();
            gemv(&span, &span, block(), &lda, tf_.data(), yf_.data());
            for (std::size_t a = 0; a < un; ++a) y[a] = x[a] + deg_[a] * yf_[at_(a)];
            return;
        }
        if (blocked_) {
            // The block's columns shared out over the worker threads, each
            // a one-thread call on a fixed run of 64.
            for (std::size_t a = 0; a < un; ++a) tf_[at_(a)] = static_cast<T>(t_[a]);
            parallel_for(static_cast<std::int64_t>(span_), product_rows, [&](std::int64_t begin, std::int64_t end) {
                const int span = static_cast<int>(span_);
                const int cols = static_cast<int>(end - begin);
                const int lda = block_lda();
                const T *a = block() + static_cast<std::size_t>(begin) * static_cast<std::size_t>(lda);
                gemv(&span, &cols, a, &lda, tf_.data(), yf_.data() + begin);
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
        if (!weights_times_scaled(v, k, r)) return false;
        const std::size_t un = static_cast<std::size_t>(n_);
        const std::size_t uk = static_cast<std::size_t>(k);
        for (std::size_t j = 0; j < uk; ++j) {
            for (std::size_t a = 0; a < un; ++a) {
                const double lv = v[a + j * un] - deg_[a] * r[a + j * un];
                r[a + j * un] = lv - lambda[j] * v[a + j * un];
            }
        }
        return true;
    }

    // Y = X + D W D X for the k columns of X (leading dimension n), 2I - L
    // on a block: one pass over the weights for all k columns, the same
    // fixed runs of columns as the residuals' product; false when the
    // memory for it cannot be had.
    bool shifted_block(const double *x, std::int32_t k, double *y) const {
        if (!weights_times_scaled(x, k, y)) return false;
        const std::size_t un = static_cast<std::size_t>(n_);
        const std::size_t uk = static_cast<std::size_t>(k);
        for (std::size_t j = 0; j < uk; ++j)
            for (std::size_t a = 0; a < un; ++a) y[a + j * un] = x[a + j * un] + deg_[a] * y[a + j * un];
        return true;
    }

private:
    // W(a, b): from the compact copy when there is one, read in tiles.
    // Y = W D X for the k columns of X (leading dimension n): one pass over
    // the weights, in the fixed runs of columns of every product; false when
    // the memory for it cannot be had.
    bool weights_times_scaled(const double *x, std::int32_t k, double *y) const {
        ++products_;
        const std::size_t un = static_cast<std::size_t>(n_);
        const std::size_t uk = static_cast<std::size_t>(k);
        std::vector<double> dx;
        try {
            dx.resize(un * uk);
        } catch (const std::bad_alloc &) {
            return false;
        }
        for (std::size_t j = 0; j < uk; ++j)
            for (std::size_t a = 0; a < un; ++a) dx[a + j * un] = deg_[a] * x[a + j * un];
        if (blocked_) return block_times_block(dx.data(), k, y);
        std::atomic<bool> short_of_memory{false};
        parallel_for(n_, product_rows, [&](std::int64_t begin, std::int64_t end) {
            if (!rows_times_block(begin, end, dx.data(), k, y)) short_of_memory.store(true);
        });
        return !short_of_memory.load();
    }

    T weight(std::size_t a, std::size_t b) const {
        return compact_ ? compact_[a + b * static_cast<std::size_t>(n_)] : mmp_[rows_[a] + rows_[b] * at(n_ind_)];
    }
    const T *column(std::size_t a) const { return mmp_ + rows_[a] * at(n_ind_); }

    const T *block() const { return compact_ ? compact_.get() : mmp_ + first_ + first_ * at(n_ind_); }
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
        if constexpr (single()) {
            if (!widened_block_times_block(xf.data(), k, yf.data())) return false;
        } else if (!workers_) {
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

    // The block's product in double: each task's run of columns widened
    // into a panel, then one one-thread DGEMM, so that the certification
    // of a single-precision result is not limited by single-precision sums.
    bool widened_block_times_block(const double *xf, std::int32_t k, double *yf) const {
        std::optional<one_blas_thread> serial;
        if (!workers_) serial.emplace();
        std::atomic<bool> short_of_memory{false};
        parallel_for(static_cast<std::int64_t>(span_), product_rows, [&](std::int64_t begin, std::int64_t end) {
            const int span = static_cast<int>(span_);
            const int cols = static_cast<int>(end - begin);
            const std::size_t lda = static_cast<std::size_t>(block_lda());
            std::unique_ptr<double[]> panel(new (std::nothrow) double[span_ * static_cast<std::size_t>(cols)]);
            if (!panel) {
                short_of_memory.store(true);
                return;
            }
            for (int c = 0; c < cols; ++c) {
                const T *from = block() + (static_cast<std::size_t>(begin) + static_cast<std::size_t>(c)) * lda;
                double *to = panel.get() + static_cast<std::size_t>(c) * span_;
                for (std::size_t b = 0; b < span_; ++b) to[b] = from[b];
            }
            const double alpha = 1.0;
            const double beta = 0.0;
            dgemm_("T", "N", &cols, &k, &span, &alpha, panel.get(), &span, xf, &span, &beta, yf + begin, &span);
        });
        return !short_of_memory.load();
    }

    // y(a) = sum over b of W(b, a) t(b) for a in [begin, end).
    void rows_times_vector(std::int64_t begin, std::int64_t end, const double *t, double *y) const {
        const std::size_t un = static_cast<std::size_t>(n_);
        const std::size_t *idx = rows_.data();
        for (std::size_t a = static_cast<std::size_t>(begin); a < static_cast<std::size_t>(end); ++a) {
            const T *col = column(a);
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
            const T *col = column(static_cast<std::size_t>(begin) + static_cast<std::size_t>(c));
            double *to = panel.get() + static_cast<std::size_t>(c) * un;
            for (std::size_t b = 0; b < un; ++b) to[b] = col[rows_[b]];
        }
        dgemm_("T", "N", &cols, &k, &rows, &alpha, panel.get(), &rows, x, &rows, &beta, y + begin, &ldy);
        return true;
    }

    std::int32_t n_;
    std::int32_t n_ind_;
    const T *mmp_;
    std::vector<double> deg_;
    std::vector<std::size_t> rows_;
    std::size_t first_ = 0;  // the first member's row in mmp
    std::size_t span_ = 0;   // rows from the first member to the last
    bool blocked_ = false;
    bool workers_ = true;
    std::unique_ptr<T[]> compact_;  // the scattered subset's weights, n by n
    mutable std::vector<double> t_;
    mutable std::vector<T> tf_;  // in the precision of the weights
    mutable std::vector<T> yf_;
    mutable std::int64_t products_ = 0;
};

}  // namespace vdx::spectral::subset_detail
