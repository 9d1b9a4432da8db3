// The two LAPACK eigen-solvers of the library, each wrapped once with the
// argument values the library fixes: UPLO "L" (only the lower triangle of A
// is referenced), the documented minimum workspace and no workspace query.
//
// VDX_SOLVER=fast in the environment gives both solvers the workspace that
// LAPACK's workspace query asks for instead. With the minimum workspace of
// DSYEV the reduction to tridiagonal form runs unblocked (matrix-vector
// products); with the queried one it runs blocked (matrix-matrix products),
// several times faster on large matrices. The blocked reduction sums in a
// different order, so eigenvalues and eigenvectors differ in their last
// digits from the default ones; unset or "exact" keeps the default.
//
// The wrappers check what the solver would reject as an illegal argument and
// end the run through vdx::fail instead of reaching LAPACK's own handler,
// which reports on its own terms and may return with the outputs undefined.
//
// INFO is returned for tests and diagnostics; the spectral steps do not act
// on it (a solver that does not converge leaves what it computed).
//
// After each call that shares its work among the BLAS library's threads
// (DSYEV, DSYEVR, DSYTRD, DORMTR) the program's solver observer, if it set
// one, is told (run/solver_observer.h).
//
// Results depend on the OpenBLAS build, the CPU kernel it selects and its
// thread count (OPENBLAS_NUM_THREADS): the reductions are summed in a
// different order, so eigenvalues and eigenvectors may differ in the last
// bits between thread counts. Files compared byte for byte across machines
// or settings need the same library, kernel and thread count.
#pragma once

#include "base/failure.h"
#include "base/work_arrays.h"

#include <cstdint>

namespace vdx::lapack {

// True when VDX_SOLVER is "fast"; false when it is unset, empty or "exact".
// Any other value ends the run (status 2).
bool fast_solver();

// The thread count the BLAS library runs its solvers with (1 when it does
// not say).
std::int32_t blas_threads();

// All eigenvalues of the symmetric n-by-n matrix a (column-major, leading
// dimension n), by DSYEV with JOBZ "N" and LWORK 3n - 1 (fast: the queried
// LWORK).
//   n  [in]     order of the matrix; at least 1.
//   a  [in,out] n*n doubles; the lower triangle is read; destroyed.
//   w  [out]    n doubles: the eigenvalues in ascending order.
// Returns INFO: 0 on success, > 0 when the QL/QR iteration did not converge.
std::int32_t all_eigenvalues(std::int32_t n, double *a, double *w, routine_name routine);

// The nev smallest eigenpairs of the symmetric n-by-n matrix a, by DSYEVR
// with JOBZ "V", RANGE "I", IL 1, IU nev, VL = VU = 0, ABSTOL -1 (LAPACK's
// default tolerance), LWORK 26n, LIWORK 10n (fast: the queried LWORK and
// LIWORK), ISUPPZ of 2*nev integers.
//   n    [in]     order of the matrix; at least 1.
//   a    [in,out] n*n doubles; the lower triangle is read; destroyed.
//   nev  [in]     number of eigenpairs, 1 <= nev <= n.
//   w    [out]    n doubles (the solver needs room for n); the first nev are
//                 the eigenvalues in ascending order.
//   z    [out]    n-by-nev doubles, leading dimension n: unit eigenvectors,
//                 column j for w[j-1]; the sign of each is the solver's.
// Returns INFO: 0 on success, > 0 on an internal solver failure.
std::int32_t smallest_eigenpairs(std::int32_t n, double *a, std::int32_t nev, double *w, double *z,
                                 routine_name routine);

// The fast solvers in stages, so that the eigenvalues and then the
// eigenpairs of one matrix share its reduction to tridiagonal form, the
// stage that takes nearly all of either solver's time. The stages are those
// the two solvers above run inside, with the queried workspaces; the
// matrices they are given are Laplacians, whose norm needs none of the
// solvers' scaling.
//
// The reduction Q^T A Q = T by DSYTRD with UPLO "L" and the queried LWORK.
struct tridiagonal_reduction {
    std::int32_t n = 0;
    work_array<double> reflectors;    // A as DSYTRD leaves it: Q as Householder vectors below the subdiagonal
    work_array<double> diagonal;      // n: the diagonal of T
    work_array<double> off_diagonal;  // n - 1: the subdiagonal of T
    work_array<double> tau;           // n - 1: the scalar factors of the Householder vectors
};

// Reduces the symmetric n-by-n matrix a (lower triangle read), whose
// memory the reduction takes over.
tridiagonal_reduction reduce_to_tridiagonal(std::int32_t n, work_array<double> a, routine_name routine);

// All eigenvalues of the reduced matrix in ascending order into w (n
// doubles), by DSTERF on a copy of T, as DSYEV with JOBZ "N". Returns INFO.
std::int32_t all_eigenvalues(const tridiagonal_reduction &t, double *w, routine_name routine);

// The nev smallest eigenpairs of the reduced matrix, 1 <= nev < n, as DSYEVR
// with RANGE "I" and IL 1 computes them below the whole range: DSTEBZ
// (ABSTOL -1, ORDER "B"), DSTEIN, DORMTR to apply Q, then the pairs sorted
// ascending. w holds n doubles, z is n-by-nev. Returns the first nonzero
// INFO of the stages.
std::int32_t smallest_eigenpairs(const tridiagonal_reduction &t, std::int32_t nev, double *w, double *z,
                                 routine_name routine);

}  // namespace vdx::lapack
