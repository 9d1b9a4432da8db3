// The fast mode's partial spectrum: only the smallest eigenpairs of a
// subset's normalized Laplacian, from a restarted Lanczos solver (Spectra)
// driven by a product that applies the Laplacian straight from the weight
// matrix,
//
//     L x = x - D (W (D x)),   D = diag(deg), deg(a) = sqrt(1 / DEG(a)),
//
// so that for the whole analysis no matrix exists beside the weights (a
// group of the clustering scattered through the cohort is copied compact,
// no larger than the dense solver's Laplacian of it). The dense solver stays
// below a crossover size, where reducing the whole matrix is cheaper than
// the solver's passes over it. Where the products are shared out over the
// worker threads (from 12,000 individuals) a block Krylov solver
// (block_krylov.h) takes the Lanczos solver's place for the first attempt,
// certified the same way; VDX_PARTIAL_SOLVER names one solver outright.
//
// The eigengap count can only look at the gaps it has: the fast mode asks
// for the K + 1 smallest eigenpairs with K the smaller of max_sig_ev, m - 1
// and partial_gap_bound (100, the most eigenvectors the cluster file holds a
// scale factor for). With max_sig_ev -1 (every individual) the fast mode
// therefore finds at most 100 significant dimensions beside the trivial one,
// where the exact mode examines all m - 1 gaps. The values above the
// computed ones are not known: eval holds the largest computed value in
// their place, so the eigen_gap file lists the computed gaps followed by
// zeros (gaps not computed), which the count never takes as significant.
//
// Every partial result is checked before it is used, in one last pass with
// the real matrix: each residual ||L v - lambda v||, the orthonormality of
// the vectors, and for the eigenvalue step every decision of the count: for
// a symmetric matrix |lambda - theta| <= ||r||, so a gap is decided when it
// differs from the critical value by more than twice the largest residual.
// A result that fails is computed again with a tighter tolerance, and if it
// fails again the dense solver answers. The critical value is the count's
// own: it is read off the eigengap step itself, so the margins are those of
// the rule the count applies.
//
// With single-precision weights (engine/weight_storage.h) the solver's
// products are SGEMV over the floats, the Lanczos vectors in double, and
// the last pass is accumulated in double against the same floats, the
// matrix the dense solver would build its Laplacian from. Its residuals
// (about 1e-7) are held to a limit of their own; a count whose margins do
// not exceed twice them goes straight to the dense solver, since a tighter
// solve gives single-precision products no smaller residuals.
#pragma once

#include "base/failure.h"
#include "engine/spectral/kept_decompositions.h"
#include "base/run_events.h"

#include <cstdint>
#include <vector>

namespace vdx::spectral {

// The most gaps the fast mode's count examines.
inline constexpr std::int32_t partial_gap_bound = 100;

// The subset size from which the fast mode computes a partial spectrum:
// VDX_PARTIAL_FROM in the environment (a whole number from 1), else the
// measured crossover.
std::int32_t partial_crossover();

// The eigenpairs the eigenvalue step of a subset of n asks for: the
// trivial one and the gaps the count can examine.
std::int32_t partial_eigenpairs(std::int32_t n);

struct partial_pairs {
    std::vector<double> values;   // ascending
    std::vector<double> vectors;  // n by nev, leading dimension n
};

// Answers the eigenvalue step (decide = true: nev from partial_eigenpairs,
// every gap decision certified) or the eigenvector step (decide = false:
// nev pairs, residuals and orthonormality certified) for the subset of
// list (n entries) whose weights' column sums are in `columns`. Returns
// false, after reporting why, when the dense solver is to answer; the
// report of a certified result is made too.
bool partial_smallest_pairs(std::int32_t n, std::int32_t nev, bool decide, const subset_columns &columns,
                            partial_pairs &result, routine_name routine);

// The pairs of the last certified eigenvalue step, kept for the
// eigenvector step of the same subset (same key) asked next.
void keep_partial(const decomposition_key &key, partial_pairs pairs);
const partial_pairs *kept_partial(const decomposition_key &key);
void release_partial();

}  // namespace vdx::spectral
