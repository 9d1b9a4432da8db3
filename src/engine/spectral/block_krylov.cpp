#include "engine/spectral/block_krylov.h"
#include "engine/spectral/subset_weights.h"

#include "base/exported.h"
#include "base/failure.h"
#include "base/worker_threads.h"
#include "engine/spectral/lapack.h"

// Eigen with its products on the BLAS library comes with subset_weights.h.
#include <Eigen/Cholesky>
#include <Eigen/Eigenvalues>
#include <Spectra/DavidsonSymEigsSolver.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace vdx::spectral {

namespace {

using subset_detail::subset_weights_operator;
using Index = Eigen::Index;
using Matrix = Eigen::MatrixXd;

constexpr std::int32_t default_block = 32;

// A fixed pseudo-random sequence in [-0.5, 0.5): the starting block and any
// column that falls out of the basis, the same in every run.
class start_sequence {
public:
    double next() {
        s_ = s_ * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s_ >> 11) / 9007199254740992.0 - 0.5;
    }
    void fill(Eigen::Ref<Eigen::VectorXd> x) {
        for (Index a = 0; a < x.size(); ++a) x(a) = next();
    }

private:
    std::uint64_t s_ = 0x2545f4914f6cdd1dULL;
};

// The tall products of the basis (n rows) in fixed runs of rows, shared
// out over the worker threads when the weights' products are (the BLAS
// library then runs on one thread); else one call on the BLAS library's
// threads. A sum over the rows adds the runs' parts in their order, so the
// numbers are the same for every worker-thread count.
constexpr Index basis_rows = 2048;

class tall_products {
public:
    explicit tall_products(bool workers) : workers_(workers) {}

    // A^T B.
    Matrix inner(const Eigen::Ref<const Matrix> &a, const Eigen::Ref<const Matrix> &b) const {
        if (!workers_) return a.transpose() * b;
        const Index runs = (a.rows() + basis_rows - 1) / basis_rows;
        std::vector<Matrix> parts(static_cast<std::size_t>(runs));
        parallel_for(runs, 1, [&](std::int64_t begin, std::int64_t end) {
            for (Index r = begin; r < end; ++r) {
                const Index first = r * basis_rows;
                const Index rows = std::min(basis_rows, a.rows() - first);
                parts[static_cast<std::size_t>(r)] = a.middleRows(first, rows).transpose() * b.middleRows(first, rows);
            }
        });
        Matrix sum = Matrix::Zero(a.cols(), b.cols());
        for (const Matrix &part : parts) sum += part;
        return sum;
    }

    // out = A S, or out -= A S.
    void times(const Eigen::Ref<const Matrix> &a, const Matrix &s, Eigen::Ref<Matrix> out, bool subtract) const {
        const auto run = [&](Index first, Index rows) {
            if (subtract) out.middleRows(first, rows).noalias() -= a.middleRows(first, rows) * s;
            else out.middleRows(first, rows).noalias() = a.middleRows(first, rows) * s;
        };
        if (!workers_) return run(0, a.rows());
        const Index runs = (a.rows() + basis_rows - 1) / basis_rows;
        parallel_for(runs, 1, [&](std::int64_t begin, std::int64_t end) {
            for (Index r = begin; r < end; ++r) run(r * basis_rows, std::min(basis_rows, a.rows() - r * basis_rows));
        });
    }
    Matrix times(const Eigen::Ref<const Matrix> &a, const Matrix &s) const {
        Matrix out(a.rows(), s.cols());
        times(a, s, out, false);
        return out;
    }

private:
    bool workers_;
};

// Makes the columns of X, already orthogonal to the first p columns of V
// (project_out), orthonormal: twice a modified Gram-Schmidt within the
// block ("twice is enough"). A column that loses nearly all its length
// (it lay in the span of the others) is replaced from the sequence, which
// is then projected out of the basis too.
void orthonormalize(const Matrix &v, Index p, Matrix &x, start_sequence &seq) {
    const Index k = x.cols();
    for (Index j = 0; j < k; ++j) {
        for (int tries = 0; tries < 4; ++tries) {
            const double before = x.col(j).norm();
            for (int pass = 0; pass < 2; ++pass) {
                if (p > 0 && tries > 0)
                    x.col(j).noalias() -= v.leftCols(p) * (v.leftCols(p).transpose() * x.col(j));
                for (Index i = 0; i < j; ++i) x.col(j) -= x.col(i).dot(x.col(j)) * x.col(i);
            }
            const double after = x.col(j).norm();
            if (before > 0.0 && after > 1e-8 * before) {
                x.col(j) /= after;
                break;
            }
            seq.fill(x.col(j));
        }
    }
}

// The triangular factor R of the block's QR (x = Q R), from the Cholesky
// factor of its Gram matrix: what the residual block is in the next
// block's coordinates, for the residual norms of the Ritz pairs.
Matrix upper_factor(const Matrix &x, start_sequence &) {
    const Matrix gram = x.transpose() * x;
    Eigen::LLT<Matrix> llt(gram);
    if (llt.info() != Eigen::Success) {
        // A block of nearly dependent residuals: its norms bound R's.
        Matrix r = Matrix::Zero(x.cols(), x.cols());
        for (Index j = 0; j < x.cols(); ++j) r(j, j) = x.col(j).norm() * std::sqrt(static_cast<double>(x.cols()));
        return r;
    }
    return llt.matrixU();
}

// The block projection, one product each way: the second of the two
// passes "twice is enough" asks (the first is the subtraction of V H's
// columns), so that the column-by-column pass above only removes what
// rounding left.
void project_out(const tall_products &tall, const Matrix &v, Index p, Matrix &x) {
    const Matrix c = tall.inner(v.leftCols(p), x);
    tall.times(v.leftCols(p), c, x, true);
}

block_attempt take_pairs(const Eigen::VectorXd &theta, const Matrix &y, std::int32_t nev) {
    block_attempt result;
    const Index n = y.rows();
    const std::size_t un = static_cast<std::size_t>(n);
    result.pairs.values.resize(static_cast<std::size_t>(nev));
    result.pairs.vectors.resize(un * static_cast<std::size_t>(nev));
    // Largest of 2I - L first: the smallest of L, ascending.
    for (std::int32_t j = 0; j < nev; ++j) {
        result.pairs.values[at(j)] = 2.0 - theta(j);
        std::copy(y.col(j).data(), y.col(j).data() + n, result.pairs.vectors.data() + at(j) * un);
    }
    result.outcome = block_outcome::converged;
    return result;
}

std::int32_t whole_number_from_env(const char *name, std::int32_t otherwise) {
    const char *text = std::getenv(name);
    if (text == nullptr || *text == '\0') return otherwise;
    const char *end = text + std::strlen(text);
    std::int32_t n = 0;
    const auto [stop, error] = std::from_chars(text, end, n);
    if (error != std::errc() || stop != end || n < 1) {
        fail("partial_spectrum", std::string(name) + " is \"" + text + "\": it must be a whole number from 1");
    }
    return n;
}

}  // namespace

partial_solver partial_solver_choice() {
    const char *text = std::getenv("VDX_PARTIAL_SOLVER");
    if (text == nullptr || *text == '\0' || std::strcmp(text, "automatic") == 0) return partial_solver::automatic;
    if (std::strcmp(text, "lanczos") == 0) return partial_solver::lanczos;
    if (std::strcmp(text, "davidson") == 0) return partial_solver::davidson;
    if (std::strcmp(text, "block") == 0) return partial_solver::block;
    fail("partial_spectrum", "VDX_PARTIAL_SOLVER is \"" + std::string(text) +
                                 "\": it must be lanczos, automatic, davidson or block");
}

std::int32_t partial_block_size() { return whole_number_from_env("VDX_PARTIAL_BLOCK", default_block); }

template <class T>
block_attempt block_krylov_pairs(const subset_weights_operator<T> &w, std::int32_t nev, std::int32_t block,
                                 double tolerance, std::int32_t extra, std::int32_t steps) {
    const Index n = w.size();
    const Index b = block;
    // Room for three times the wanted pairs and six blocks (measured at
    // 10,000 and 20,000: a smaller basis restarts so often that it needs a
    // third more products; a larger one spends what it saves on the basis);
    // a restart keeps the wanted pairs and half the rest (Krylov-Schur).
    const Index cap = std::min<Index>(3 * static_cast<Index>(nev) + 6 * b + extra, n / 2);
    const Index keep = std::min<Index>(nev + (cap - nev) / 2, cap - b);
    block_attempt result;
    if (static_cast<Index>(nev) + 2 * b > cap) {
        result.outcome = block_outcome::too_large;
        return result;
    }
    Matrix v(n, cap), av(n, cap), h = Matrix::Zero(cap, cap);
    start_sequence seq;
    Matrix x(n, b);
    for (Index j = 0; j < b; ++j) seq.fill(x.col(j));
    orthonormalize(v, 0, x, seq);
    Matrix rx;  // the next block's coefficients: the residual block is x rx
    Index p = 0;
    const tall_products tall(w.workers());
    for (std::int32_t step = 0; step < steps; ++step) {
        // x: orthonormal, orthogonal to the basis. Appended with its
        // product, its column of H = V^T A V, and the next block from what
        // of A x the basis does not hold (block Lanczos, every block
        // reorthogonalized against the whole basis).
        v.middleCols(p, b) = x;
        if (!w.shifted_block(x.data(), static_cast<std::int32_t>(b), av.col(p).data())) return result;
        const Matrix c = tall.inner(v.leftCols(p + b), av.middleCols(p, b));
        h.block(0, p, p + b, b) = c;
        h.block(p, 0, b, p + b) = c.transpose();
        x = av.middleCols(p, b);
        tall.times(v.leftCols(p + b), c, x, true);
        p += b;
        project_out(tall, v, p, x);
        rx = upper_factor(x, seq);
        orthonormalize(v, p, x, seq);
        // The Ritz pairs once per cycle, when the basis is full: the small
        // eigenproblem costs as much as a product there.
        if (p + b <= cap) continue;
        // The largest q pairs of H, descending: the smallest of -H.
        const Index q = std::min<Index>(p, keep);
        Eigen::VectorXd theta(q);
        Matrix s(p, q);
        {
            Matrix minus_h = -0.5 * (h.topLeftCorner(p, p) + h.topLeftCorner(p, p).transpose());
            Eigen::VectorXd values(p);
            if (lapack::smallest_eigenpairs(static_cast<std::int32_t>(p), minus_h.data(), static_cast<std::int32_t>(q),
                                            values.data(), s.data(), "partial_spectrum") != 0)
                return result;
            theta = -values.head(q);
        }
        // The residual of the Ritz pair of s is the residual block times
        // the last rows of s.
        const Matrix estimates = rx * s.bottomRows(b).leftCols(nev);
        bool converged = true;
        for (Index j = 0; j < nev && converged; ++j) converged = estimates.col(j).norm() < tolerance;
        if (converged) {
            // Confirmed with the products the basis holds.
            const Matrix wanted = s.leftCols(nev);
            const Matrix y = tall.times(v.leftCols(p), wanted);
            const Matrix r = tall.times(av.leftCols(p), wanted) - y * theta.head(nev).asDiagonal();
            bool confirmed = true;
            for (Index j = 0; j < nev && confirmed; ++j) confirmed = r.col(j).norm() < tolerance;
            if (confirmed) return take_pairs(theta, y, nev);
        }
        {
            // Thick restart: the basis becomes the kept Ritz vectors, on
            // which 2I - L is diagonal; the next block stays orthogonal to
            // them, its coupling to them found when it is appended.
            const Matrix y = tall.times(v.leftCols(p), s);
            const Matrix ay = tall.times(av.leftCols(p), s);
            v.leftCols(q) = y;
            av.leftCols(q) = ay;
            h.setZero();
            h.topLeftCorner(q, q).diagonal() = theta;
            p = q;
        }
    }
    return result;
}

namespace {

// The operator as Spectra's Davidson solver takes it: products on blocks
// and the diagonal, 1 + deg(a)^2 W(a, a).
template <class T>
class block_shifted_laplacian {
public:
    using Scalar = double;
    explicit block_shifted_laplacian(const subset_weights_operator<T> &w)
        : w_(w), diagonal_(static_cast<std::size_t>(w.size())) {
        for (std::size_t a = 0; a < diagonal_.size(); ++a)
            diagonal_[a] = 1.0 + w.deg()[a] * w.deg()[a] * w.diagonal_weight(a);
    }
    Index rows() const { return w_.size(); }
    Index cols() const { return w_.size(); }
    double operator()(Index i, Index j) const { return i == j ? diagonal_[static_cast<std::size_t>(i)] : 0.0; }
    Matrix operator*(const Eigen::Ref<const Matrix> &x) const {
        const Matrix xc = x;
        Matrix y(xc.rows(), xc.cols());
        if (!w_.shifted_block(xc.data(), static_cast<std::int32_t>(xc.cols()), y.data())) {
            short_of_memory_ = true;
            y.setZero();
        }
        return y;
    }
    bool short_of_memory() const { return short_of_memory_; }

private:
    const subset_weights_operator<T> &w_;
    std::vector<double> diagonal_;
    mutable bool short_of_memory_ = false;
};

}  // namespace

template <class T>
block_attempt davidson_pairs(const subset_weights_operator<T> &w, std::int32_t nev, double tolerance, std::int32_t extra,
                             std::int32_t steps) {
    const Index n = w.size();
    // Its corrections come for every wanted pair at each step; the basis
    // restarts from twice the wanted pairs and holds two blocks more.
    const Index initial = 2 * static_cast<Index>(nev);
    const Index cap = std::min<Index>(initial + 2 * nev + extra, n / 2);
    block_attempt result;
    if (initial + nev > cap) {
        result.outcome = block_outcome::too_large;
        return result;
    }
    block_shifted_laplacian<T> op(w);
    Spectra::DavidsonSymEigsSolver<block_shifted_laplacian<T>> eigs(op, nev, initial, cap);
    // An orthonormal start from the fixed sequence (the solver's own start,
    // unit vectors at the largest diagonal entries, knows nothing of the
    // groups).
    start_sequence seq;
    Matrix start(n, initial);
    for (Index j = 0; j < initial; ++j) seq.fill(start.col(j));
    orthonormalize(Matrix(n, 0), 0, start, seq);
    eigs.compute_with_guess(start, Spectra::SortRule::LargestAlge, steps, tolerance);
    if (eigs.info() != Spectra::CompInfo::Successful || op.short_of_memory()) return result;
    const Eigen::VectorXd theta = eigs.eigenvalues();
    const Matrix y = eigs.eigenvectors();
    if (theta.size() != nev || y.cols() != nev) return result;
    return take_pairs(theta, y, nev);
}

template block_attempt block_krylov_pairs(const subset_weights_operator<double> &, std::int32_t, std::int32_t,
                                          double, std::int32_t, std::int32_t);
template block_attempt block_krylov_pairs(const subset_weights_operator<float> &, std::int32_t, std::int32_t,
                                          double, std::int32_t, std::int32_t);
template block_attempt davidson_pairs(const subset_weights_operator<double> &, std::int32_t, double, std::int32_t,
                                      std::int32_t);
template block_attempt davidson_pairs(const subset_weights_operator<float> &, std::int32_t, double, std::int32_t,
                                      std::int32_t);

}  // namespace vdx::spectral
