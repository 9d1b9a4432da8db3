// Block solvers for the fast mode's partial spectrum: the largest
// eigenpairs of 2I - L from products on blocks of vectors, which read the
// weights once per block (a matrix-matrix product) where the restarted
// Lanczos solver reads them once per vector.
//
// The block Krylov method (VDX_PARTIAL_SOLVER=block; by default where the
// products are shared out over the worker threads) is block Lanczos with
// every block reorthogonalized against the whole basis and a thick
// (Krylov-Schur) restart: when the basis is full, the Ritz pairs of the
// basis are taken, and it restarts from the wanted ones and half the rest.
// The residual of a Ritz pair is then the next block times the last rows
// of its coordinates, so convergence is judged without a product, and
// confirmed from the basis's products before the pairs are returned. The
// basis never grows past half the subset (block Krylov methods do not
// converge beyond it); a request that does not fit is refused. Spectra's
// Davidson solver (VDX_PARTIAL_SOLVER=davidson) is kept for comparison.
// Either result is certified by the caller exactly as the Lanczos
// solver's is. The tall products of the basis are summed in fixed runs of
// rows, so the numbers do not depend on the worker-thread count.

#pragma once

#include "engine/spectral/partial_spectrum.h"

#include <cstdint>

namespace vdx::spectral {

namespace subset_detail {
template <class T>
class subset_weights_operator;
}

enum class partial_solver : std::uint8_t { automatic, lanczos, davidson, block };

// VDX_PARTIAL_SOLVER in the environment: lanczos, davidson, block, or
// automatic (also when unset or empty: the block solver where the products
// are shared out over the worker threads, the Lanczos solver elsewhere).
partial_solver partial_solver_choice();

// VDX_PARTIAL_BLOCK in the environment: the vectors of a block (a whole
// number from 1), else 32.
std::int32_t partial_block_size();

enum class block_outcome : std::uint8_t { converged, not_converged, too_large };

struct block_attempt {
    block_outcome outcome = block_outcome::not_converged;
    partial_pairs pairs;  // the nev smallest pairs of L, ascending, when converged
};

// The nev smallest eigenpairs of L by the block Krylov method, blocks of
// `block` vectors, residual norms below `tolerance`, the basis `extra`
// vectors larger than it needs, at most `steps` block products.
// For weights of either precision (T double or float).
template <class T>
block_attempt block_krylov_pairs(const subset_detail::subset_weights_operator<T> &w, std::int32_t nev,
                                 std::int32_t block, double tolerance, std::int32_t extra, std::int32_t steps);

// The same by Spectra's Davidson solver (its corrections for all nev pairs
// at every step, so blocks of nev vectors).
template <class T>
block_attempt davidson_pairs(const subset_detail::subset_weights_operator<T> &w, std::int32_t nev, double tolerance,
                             std::int32_t extra, std::int32_t steps);

}  // namespace vdx::spectral
